#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace quorel
{
    /** Horizontal gain-reduction meter: the label "GR", a bar filling from the left over a 24 dB
        full scale, a peak-hold mark, ticks at 6, 12 and 18 dB and the value as text. It rises at
        once and falls at most 0.6 dB per reading; the peak holds for 45 readings. */
    class GrBar : public juce::Component
    {
    public:
        GrBar();
        ~GrBar() override;

        /** Takes one reading (dB of gain reduction, 0 or more) and repaints when the shown value
            or the hold changed. */
        void pushReading (float gainReductionDb);

        void paint (juce::Graphics& g) override;

        /** The value as shown: "0.0 dB" below 0.05, else the negated reduction with one decimal. */
        juce::String valueText() const;

        /** Where paint() puts things for a meter of width x height pixels at a scale. */
        struct Geometry
        {
            juce::Rectangle<float> band;     // top strip holding label, bar and value
            juce::Rectangle<float> label;    // "GR"
            juce::Rectangle<float> value;    // value text, right-aligned
            juce::Rectangle<float> bar;      // the bar's outline rectangle
            std::array<float, 3> tickX;      // 6, 12 and 18 dB along the bar
            float tickTop, tickBottom;       // vertical extent of the ticks
            std::array<juce::Rectangle<float>, 3> tickLabels;
        };

        static Geometry computeGeometry (float width, float height, float scale);

        float grDb = 0.0f;   // shown gain reduction in dB (positive is a reduction)
        float holdDb = 0.0f; // peak hold in dB, never below grDb after a reading
        float scale = 1.0f;  // window width / 640
        int holdTicks = 0;   // readings since the hold was last raised or met

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrBar)
    };
}
