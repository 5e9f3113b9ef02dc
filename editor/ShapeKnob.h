#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace quorel
{
    /** The editor's rotary control: a slider bound to one parameter, painted as a flat shape
        with a hard orange shadow and an ink outline, an ink pointer with its own shadow, and a
        caption band underneath with the caption, the value text and its unit. */
    class ShapeKnob : public juce::Slider
    {
    public:
        enum Shape
        {
            circle        = 0,
            roundedSquare = 1,
            blob          = 2
        };

        ShapeKnob (juce::AudioProcessorValueTreeState& state,
                   const juce::String& parameterID,
                   juce::String caption,
                   int shape,
                   juce::String tooltip);

        ~ShapeKnob() override;

        void paint (juce::Graphics& g) override;

        /** The body outline of a shape in a box of 100 x 100 units (empty for an unknown shape). */
        static juce::Path makeShape (int shape);

        /** Everything paint() places, in pixels of this component, for the current size, scale,
            font height and value. */
        struct Geometry
        {
            float bandHeight;      // caption band at the bottom
            float areaHeight;      // knob area above it
            float bodySize;        // side of the body's 100-unit box
            float bodyX, bodyY;    // its top left
            float unit;            // one body unit (bodySize / 100)
            float outline;         // outline stroke thickness
            float angle;           // pointer angle, radians clockwise from twelve o'clock
            juce::Point<float> centre, tip;
            float pointerLength;
            float pointerThickness;
            float centreDot;       // diameter of the centre dot
        };

        Geometry computeGeometry();

        /** The value part of the caption band: the value text followed by its unit. */
        juce::String valueText() const;

        /** The caption band's text: the caption and two spaces, then the value text with its unit
            in a smaller, slightly spaced font at 80 % alpha; centred. */
        juce::AttributedString captionText() const;

        juce::RangedAudioParameter* param;  // borrowed from the state: value text, unit and default
        juce::String label;                 // caption drawn before the value
        int shape;                          // a Shape value
        std::optional<float> valueOverride; // shown instead of the parameter's value while set
        float scale = 1.0f;                 // window width / 640
        float fontHeight = 19.0f;           // caption font height in design units

    private:
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShapeKnob)
    };
}
