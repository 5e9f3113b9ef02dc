// The plug-in's editor in a real window on the (virtual) display, opened through JUCE's VST3 hosting
// as a DAW would: its size, a mode switch from the host's side, closing and reopening, and a
// screenshot of each layout written into the build tree for people to look at.

#include "JuceHostFormats.h"
#include "Vst3Module.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
    /** Runs this thread's message loop for a while, as a DAW's user-interface thread does (the
        program is built with modal loops permitted, which this needs). */
    void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** Pumps messages until the condition holds or the time is up; returns the milliseconds taken,
        or -1 on timeout. */
    template <typename Condition>
    int pumpUntil (Condition condition, int timeoutMs)
    {
        const auto start = juce::Time::getMillisecondCounter();

        while (! condition())
        {
            const auto elapsed = static_cast<int> (juce::Time::getMillisecondCounter() - start);
            if (elapsed > timeoutMs)
                return -1;
            pumpMessages (5);
        }

        return static_cast<int> (juce::Time::getMillisecondCounter() - start);
    }

    /** A reading of the display's pixels through Xlib, loaded at run time so that the host program
        needs no extra link dependency. Captures a top-level window with everything embedded in it
        (the plug-in's own window is a child window of the host's). */
    class ScreenCapture
    {
    public:
        static inline int xErrors = 0; // X protocol errors seen (and forgiven) so far

        ScreenCapture()
        {
            lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
            if (lib == nullptr)
                return;

            openDisplay = reinterpret_cast<decltype (openDisplay)> (dlsym (lib, "XOpenDisplay"));
            closeDisplay = reinterpret_cast<decltype (closeDisplay)> (dlsym (lib, "XCloseDisplay"));
            getImage = reinterpret_cast<decltype (getImage)> (dlsym (lib, "XGetImage"));
            sync = reinterpret_cast<decltype (sync)> (dlsym (lib, "XSync"));

            // Without a window manager some window-manager atoms do not exist, and JUCE's window
            // code asks for them; JUCE installs a forgiving error handler only in its own
            // applications, so a host does it here, as a DAW would (Xlib's default one exits).
            if (auto setErrorHandler = reinterpret_cast<int (*(*) (int (*) (::Display*, ::XErrorEvent*))) (::Display*, ::XErrorEvent*)> (
                    dlsym (lib, "XSetErrorHandler")))
                setErrorHandler ([] (::Display*, ::XErrorEvent*) { ++xErrors; return 0; });

            if (openDisplay != nullptr && closeDisplay != nullptr && getImage != nullptr && sync != nullptr)
                display = openDisplay (nullptr);
        }

        ~ScreenCapture()
        {
            if (display != nullptr)
                closeDisplay (display);
            if (lib != nullptr)
                dlclose (lib);
        }

        bool isAvailable() const noexcept { return display != nullptr; }

        juce::Image capture (void* nativeWindow, int width, int height)
        {
            if (display == nullptr || nativeWindow == nullptr)
                return {};

            sync (display, False);
            auto* xImage = getImage (display, static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (nativeWindow)),
                                     0, 0, static_cast<unsigned int> (width), static_cast<unsigned int> (height),
                                     AllPlanes, ZPixmap);
            if (xImage == nullptr)
                return {};

            juce::Image image (juce::Image::RGB, width, height, false);

            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const auto pixel = xImage->f.get_pixel (xImage, x, y);
                    image.setPixelAt (x, y, juce::Colour (static_cast<juce::uint8> ((pixel & xImage->red_mask) >> 16),
                                                          static_cast<juce::uint8> ((pixel & xImage->green_mask) >> 8),
                                                          static_cast<juce::uint8> (pixel & xImage->blue_mask)));
                }

            xImage->f.destroy_image (xImage);
            return image;
        }

    private:
        void* lib = nullptr;
        ::Display* (*openDisplay) (const char*) = nullptr;
        int (*closeDisplay) (::Display*) = nullptr;
        ::XImage* (*getImage) (::Display*, ::Drawable, int, int, unsigned int, unsigned int, unsigned long, int) = nullptr;
        int (*sync) (::Display*, int) = nullptr;
        ::Display* display = nullptr;
    };

    juce::File screenshotFolder()
    {
        auto dir = juce::File::getCurrentWorkingDirectory().getChildFile ("editor-snapshots");
        dir.createDirectory();
        return dir;
    }

    /** A plain top-level window that holds the host's editor component and follows its size. */
    struct HostWindow : public juce::DocumentWindow
    {
        explicit HostWindow (juce::AudioProcessorEditor& editor)
            : DocumentWindow ("Quorel", juce::Colours::black, 0, false)
        {
            setUsingNativeTitleBar (false);
            setTitleBarHeight (0);
            setResizable (false, false);
            setContentNonOwned (&editor, true);
            setTopLeftPosition (0, 0);
            addToDesktop (0);
            setVisible (true);
        }

        void closeButtonPressed() override {}

        // No frame of its own: the window is exactly the editor. JUCE 8 made both functions const.
       #if JUCE_MAJOR_VERSION >= 8
        juce::BorderSize<int> getBorderThickness() const override { return {}; }
        juce::BorderSize<int> getContentComponentBorder() const override { return {}; }
       #else
        juce::BorderSize<int> getBorderThickness() override { return {}; }
        juce::BorderSize<int> getContentComponentBorder() override { return {}; }
       #endif
    };

    struct EditorWindow : public ::testing::Test
    {
        void SetUp() override
        {
            ASSERT_TRUE (screen.isAvailable()) << "no X display";

            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> types;
            format.findAllTypesForFile (types, juce::String (Vst3Module::bundlePath()));
            ASSERT_EQ (types.size(), 1) << "scanning " << Vst3Module::bundlePath();

            juce::AudioPluginFormatManager formats;
            addVst3Format (formats);
            juce::String error;
            instance = formats.createPluginInstance (*types[0], 44100.0, 512, error);
            ASSERT_NE (instance, nullptr) << error;

            for (auto* p : instance->getParameters())
                if (p->getName (1024) == "Advanced")
                    advanced = p;
            ASSERT_NE (advanced, nullptr);
        }

        void TearDown() override
        {
            closeEditor();
            instance.reset();
        }

        juce::AudioProcessorEditor& openEditor()
        {
            editor.reset (instance->createEditorIfNeeded());
            EXPECT_NE (editor, nullptr);
            window = std::make_unique<HostWindow> (*editor);
            pumpMessages (100);
            return *editor;
        }

        void closeEditor()
        {
            // Let the window settle first: JUCE 7's host-side embedding answers a resize of the
            // plug-in's window with an asynchronous call into itself, which must not outlive it.
            if (window != nullptr)
                pumpMessages (200);

            window.reset();
            if (editor != nullptr)
                instance->editorBeingDeleted (editor.get());
            editor.reset();
            pumpMessages (50);
        }

        void saveScreenshot (const juce::String& name)
        {
            // The plug-in paints its own window, asynchronously: wait until the background shows at
            // the top left and at the left end of the bottom row, the last area a growing window
            // exposes (the host's black is there until then).
            const juce::Colour paper (0xFFF2EDE4);
            juce::Image image;
            const int took = pumpUntil ([&]
            {
                image = screen.capture (window->getWindowHandle(), editor->getWidth(), editor->getHeight());
                return image.isValid() && image.getPixelAt (4, 4) == paper
                    && image.getPixelAt (4, image.getHeight() - 4) == paper;
            }, 5000);

            ASSERT_TRUE (image.isValid());
            EXPECT_GE (took, 0) << name << ": the plug-in did not paint its whole window; top left "
                                << image.getPixelAt (4, 4).toDisplayString (true) << ", bottom left "
                                << image.getPixelAt (4, image.getHeight() - 4).toDisplayString (true);

            const auto file = screenshotFolder().getChildFile (name + ".png");
            file.deleteFile();
            {
                juce::FileOutputStream out (file);
                juce::PNGImageFormat png;
                ASSERT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
            }
            std::cout << "[ screenshot ] " << file.getFullPathName() << " (painted after " << took << " ms)" << std::endl;
        }

        ScreenCapture screen; // first: its error handler must be in place before any window
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::AudioProcessorParameter* advanced = nullptr;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<HostWindow> window;
    };
}

TEST_F (EditorWindow, OpensAtItsDefaultSizeAndFollowsTheAdvancedParameter)
{
    ASSERT_TRUE (instance->hasEditor());
    auto& e = openEditor();
    ASSERT_TRUE (window->isOnDesktop());

    EXPECT_EQ (e.getWidth(), 640);
    EXPECT_EQ (e.getHeight(), 420);
    EXPECT_EQ (window->getWidth(), 640);
    EXPECT_EQ (window->getHeight(), 420);
    saveScreenshot ("window-640-basic");

    // The host switches the mode through the plug-in's parameter; the editor follows within a few
    // of its 33 ms ticks and asks the host for the new size.
    advanced->setValueNotifyingHost (1.0f);
    const int took = pumpUntil ([&] { return e.getHeight() == 596; }, 2000);
    EXPECT_GE (took, 0) << "the window did not become 640 x 596; it is " << e.getWidth() << " x " << e.getHeight();
    std::cout << "[ mode switch ] window resized after " << took << " ms" << std::endl;
    EXPECT_EQ (e.getWidth(), 640);
    EXPECT_EQ (window->getHeight(), 596);
    saveScreenshot ("window-640-advanced");

    // Closed and opened again: the new editor opens in the advanced layout at the stored width.
    closeEditor();
    auto& reopened = openEditor();
    EXPECT_EQ (reopened.getWidth(), 640);
    EXPECT_EQ (reopened.getHeight(), 596);

    // And back to the basic layout.
    advanced->setValueNotifyingHost (0.0f);
    EXPECT_GE (pumpUntil ([&] { return reopened.getHeight() == 420; }, 2000), 0)
        << "expected 640 x 420, got " << reopened.getWidth() << " x " << reopened.getHeight();
}

TEST_F (EditorWindow, KeepsTheWidthTheHostGaveItAcrossReopeningAndSavedState)
{
    auto& e = openEditor();

    // The host resizes the window (as a DAW does when the user drags its frame); the plug-in keeps
    // the width in its state.
    e.setSize (900, 591);
    EXPECT_GE (pumpUntil ([&] { return e.getWidth() == 900; }, 1000), 0) << "width " << e.getWidth();
    pumpMessages (100);
    EXPECT_EQ (e.getWidth(), 900);
    EXPECT_EQ (e.getHeight(), 591);
    closeEditor();

    auto& reopened = openEditor();
    EXPECT_EQ (reopened.getWidth(), 900);
    EXPECT_EQ (reopened.getHeight(), 591);
    closeEditor();

    // The width travels with the saved state into another instance.
    juce::MemoryBlock state;
    instance->getStateInformation (state);

    auto saved = std::move (instance);
    SetUp();
    ASSERT_NE (instance, nullptr);
    instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    auto& restored = openEditor();
    EXPECT_EQ (restored.getWidth(), 900);
    EXPECT_EQ (restored.getHeight(), 591);
    closeEditor();
    saved.reset();
}
