#pragma once

// Shared helpers for the widget tests: a processor whose value-tree state the widgets bind to,
// snapshots written as PNG files for a person to look at, pixel checks with readable failures,
// and a component put on the desktop so that mouse events travel JUCE's real input path.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "common/ParameterSetting.h"
#include "engine/ExactFloat.h"
#include "processor/QuorelProcessor.h"

#include <cmath>
#include <cstdlib>
#include <string>

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

namespace widgettest
{
    /** Renders a component (it need not be on screen) and writes it to snapshots/NAME.png under
        the working directory, which ctest sets to the build tree. */
    inline juce::Image snapshot (juce::Component& c, const juce::String& name)
    {
        auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);

        auto dir = juce::File::getCurrentWorkingDirectory().getChildFile ("snapshots");
        dir.createDirectory();
        auto file = dir.getChildFile (name + ".png");
        file.deleteFile();

        if (auto stream = file.createOutputStream())
            juce::PNGImageFormat().writeImageToStream (image, *stream);

        return image;
    }

    inline std::string describe (juce::Colour c)
    {
        return "(r " + std::to_string (c.getRed()) + ", g " + std::to_string (c.getGreen()) + ", b "
             + std::to_string (c.getBlue()) + ", a " + std::to_string (c.getAlpha()) + ")";
    }

    /** Two float rectangles hold equal values, edge by edge (-0 equals 0, a NaN equals nothing).
        For geometry that is exact by construction: sums and products of design units that floats
        hold exactly. */
    inline ::testing::AssertionResult sameValues (const juce::Rectangle<float>& actual, const juce::Rectangle<float>& expected)
    {
        using ExactFloat::sameValue;

        if (sameValue (actual.getX(), expected.getX()) && sameValue (actual.getY(), expected.getY())
            && sameValue (actual.getWidth(), expected.getWidth()) && sameValue (actual.getHeight(), expected.getHeight()))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "(" << actual.toString() << ") is not (" << expected.toString() << ")";
    }

    /** The pixel at (x, y) matches the colour within a tolerance per channel (alpha included). */
    inline ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 2)
    {
        if (! image.getBounds().contains (x, y))
            return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") lies outside the "
                                                 << image.getWidth() << " x " << image.getHeight() << " image";

        const auto actual = image.getPixelAt (x, y);
        const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

        if (near (actual.getRed(), expected.getRed()) && near (actual.getGreen(), expected.getGreen())
            && near (actual.getBlue(), expected.getBlue()) && near (actual.getAlpha(), expected.getAlpha()))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << describe (actual)
                                             << ", expected " << describe (expected) << " within " << tolerance;
    }

    /** The pixel at (x, y) received no paint. */
    inline ::testing::AssertionResult pixelIsBlank (const juce::Image& image, int x, int y)
    {
        const auto actual = image.getPixelAt (x, y);

        if (actual.getAlpha() == 0)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << describe (actual)
                                             << ", expected no paint (alpha 0)";
    }

    /** JUCE installs an X error handler only in standalone applications; a plug-in relies on its
        host's. Without one, Xlib's default handler ends the process on the first harmless error
        (a bare virtual display lacks the window-manager atoms JUCE sets on new windows). Install
        one that ignores errors, as JUCE's own does. */
    inline void ignoreXErrors()
    {
       #if JUCE_LINUX
        [[maybe_unused]] static const bool installed = []
        {
            using Handler = int (*) (void*, void*);
            using SetHandler = Handler (*) (Handler);

            if (auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
                if (auto* set = reinterpret_cast<SetHandler> (dlsym (lib, "XSetErrorHandler")))
                    set ([] (void*, void*) { return 0; });

            return true;
        }();
       #endif
    }

    /** Puts a component on the desktop, away from the pointer, and feeds mouse events straight
        into its peer: the same path the windowing system's events take. */
    class OnDesktop
    {
    public:
        explicit OnDesktop (juce::Component& c) : component (c)
        {
            ignoreXErrors();
            component.setTopLeftPosition (0, 0);
            component.addToDesktop (0);
            component.setVisible (true);
        }

        ~OnDesktop()
        {
            // Move the mouse away first so that the desktop's mouse source lets go of the component.
            send ({ -100.0f, -100.0f }, {});
            component.removeFromDesktop();
        }

        void send (juce::Point<float> position, juce::ModifierKeys mods)
        {
            // The native layer updates the global modifier state before it hands an event on;
            // JUCE takes the keyboard modifiers from there.
            juce::ModifierKeys::currentModifiers = mods;

            if (auto* peer = component.getPeer())
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                                        juce::MouseInputSource::defaultPressure,
                                        juce::MouseInputSource::defaultOrientation, time);
            time += 30;
        }

        void move (juce::Point<float> p)  { send (p, {}); }
        void press (juce::Point<float> p, juce::ModifierKeys extra = {})
        {
            send (p, extra);
            send (p, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
        }
        void drag (juce::Point<float> p, juce::ModifierKeys extra = {})  { send (p, extra.withFlags (juce::ModifierKeys::leftButtonModifier)); }
        void release (juce::Point<float> p) { send (p, {}); }
        void click (juce::Point<float> p, juce::ModifierKeys extra = {}) { press (p, extra); release (p); }

        /** Lets more than the double-click interval pass before the next event. */
        void pause() { time += 2000; }

    private:
        juce::Component& component;
        juce::int64 time = juce::Time::currentTimeMillis();
    };

    /** Sets a parameter from outside the editor, as a host does, in the parameter's own units. */
    inline void setParameter (QuorelProcessor& processor, const char* id, float value)
    {
        setParameterValue (processor, id, value);
    }

    inline float parameterValue (QuorelProcessor& processor, const char* id)
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }
}
