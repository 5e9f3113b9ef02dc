#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/ParameterSetting.h"
#include "editor/QuorelEditor.h"
#include "processor/QuorelProcessor.h"

namespace editortest
{
    /** A processor with its editor, driven on the message thread as a host would. */
    struct EditorFixture : public ::testing::Test
    {
        QuorelProcessor processor;
        std::unique_ptr<QuorelEditor> editor;

        void TearDown() override { editor.reset(); }

        /** Sets a parameter in its own units, as host automation would. */
        void setParameter (const juce::String& id, float value)
        {
            ASSERT_NE (processor.apvts.getParameter (id), nullptr) << id;
            setParameterValue (processor, id, value);
        }

        void setStoredWidth (const juce::var& width)
        {
            processor.apvts.state.setProperty (QuorelEditor::uiWidthId, width, nullptr);
        }

        juce::var storedWidth() const { return processor.apvts.state.getProperty (QuorelEditor::uiWidthId); }

        QuorelEditor& open()
        {
            editor = std::make_unique<QuorelEditor> (processor);
            editor->setVisible (true); // hosts show the editor; repaints only travel in visible components
            return *editor;
        }
    };

    /** A mouse event at a position in the component's own coordinates. */
    inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &c, &c, now, pos, now, 1, false);
    }

    /** Records every repaint that reaches a component (its own, or one of its children's), without
        a window: a component's cached image is told of every invalidated area. The component owns
        the probe and deletes it with itself. */
    struct RepaintProbe : public juce::CachedComponentImage
    {
        static RepaintProbe& attach (juce::Component& c)
        {
            auto* probe = new RepaintProbe (c);
            c.setCachedComponentImage (probe);
            probe->areas.clear(); // installing it repaints once
            return *probe;
        }

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { areas.push_back (component.getLocalBounds()); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
        void releaseResources() override {}

        juce::Component& component;
        std::vector<juce::Rectangle<int>> areas;

    private:
        explicit RepaintProbe (juce::Component& c) : component (c) {}
    };

    inline juce::String describe (juce::Rectangle<int> r) { return r.toString(); }

    /** Where the snapshots for people to look at go: a folder in the build tree (the tests run
        with the build directory as their working directory). */
    inline juce::File snapshotFolder()
    {
        auto dir = juce::File::getCurrentWorkingDirectory().getChildFile ("editor-snapshots");
        dir.createDirectory();
        return dir;
    }

    inline bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        return out.openedOk() && png.writeImageToStream (image, out);
    }

    /** Whether two colours match within a tolerance per channel. */
    inline bool near (juce::Colour a, juce::Colour b, int tolerance = 0)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
    }
}
