#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quorel
{
    /** The editor's on/off switch: a button bound to one switch parameter, painted as a flat box
        with a hard orange shadow and an ink outline, showing its text or a balance-scale icon.
        Every size is a proportion of the button's own bounds; it knows nothing of the editor's
        scale. */
    class InkToggle : public juce::Button
    {
    public:
        InkToggle (juce::AudioProcessorValueTreeState& state,
                   const juce::String& parameterID,
                   juce::String buttonText,
                   juce::String tooltip,
                   bool iconOnly);

        ~InkToggle() override;

        void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        /** Where paintButton puts things for a button of width x height pixels. */
        struct Geometry
        {
            float shadowOffset;              // d
            float pressShift;                // p: d / 2 while pressed, else 0
            float outline;                   // outline thickness
            juce::Rectangle<float> face;     // (p, p, fw, fh)
            juce::Rectangle<float> shadow;   // the face moved by d
            juce::Rectangle<float> icon;     // the balance scale's box inside the face
        };

        static Geometry computeGeometry (float width, float height, bool down);

        const bool iconOnly; // draws the balance-scale icon instead of the text

    private:
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InkToggle)
    };
}
