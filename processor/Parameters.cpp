/*
 * Builds the plug-in's thirteen host parameters and the functions that turn their values into
 * display text. Each float parameter gets a range, a default and attributes that pair a unit label
 * with one of the formatters below. createParameterLayout must run before readParameter, since
 * readParameter looks parameters up in the state built from this layout.
 */
#include "processor/Parameters.h"

#include <cmath>

namespace
{
    juce::String oneDecimal (float value)
    {
        return juce::String (static_cast<double> (value), 1);
    }

    std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name,
                                                          juce::NormalisableRange<float> range, float defaultValue,
                                                          const juce::AudioParameterFloatAttributes& attributes)
    {
        // Every parameter ID carries version hint 1.
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue, attributes);
    }

    std::unique_ptr<juce::AudioParameterBool> makeSwitch (const char* id, const char* name)
    {
        return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false);
    }
}

juce::NormalisableRange<float> makeRangeWithCentre (float start, float end, float centre)
{
    // With value = start + (end - start) * p^(1/skew), p = 0.5 must give the centre:
    // skew = ln 0.5 / ln f, where f is the centre's fraction of the span.
    const float f = (centre - start) / (end - start);
    // f must lie strictly between 0 and 1 for a finite positive skew. For example, ratio 1 .. 20
    // with centre 4 gives f = 3/19 ≈ 0.158 and skew ≈ 0.693 / 1.846 ≈ 0.376.
    const float skew = std::log (0.5f) / std::log (f);
    return { start, end, 0.0f, skew, false };
}

juce::String percentToString (float value, int)
{
    // roundToInt rounds halves to even under the default rounding mode (0.5 -> 0, 2.5 -> 2).
    return juce::String (juce::roundToInt (static_cast<double> (value)));
}

juce::String decibelsToString (float value, int)
{
    // Small negative values such as -0.04 would otherwise print as "-0.0".
    if (std::abs (value) < 0.05f)
        value = 0.0f;

    return oneDecimal (value);
}

juce::String millisecondsToString (float value, int)
{
    // The test uses the unrounded value, so 9.96 prints "10.0" while 10.4 prints "10".
    if (value < 10.0f)
        return oneDecimal (value);

    return juce::String (juce::roundToInt (static_cast<double> (value)));
}

juce::String ratioToString (float value, int)
{
    return oneDecimal (value);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Attributes = juce::AudioParameterFloatAttributes;
    const auto percent = Attributes().withLabel ("%").withStringFromValueFunction (percentToString);
    const auto decibels = Attributes().withLabel ("dB").withStringFromValueFunction (decibelsToString);
    const auto milliseconds = Attributes().withLabel ("ms").withStringFromValueFunction (millisecondsToString);
    const auto ratio = Attributes().withLabel (":1").withStringFromValueFunction (ratioToString);

    // Interval 0 makes the amounts continuous; gains snap to 0.1 dB steps.
    const juce::NormalisableRange<float> amountRange { 0.0f, 100.0f, 0.0f, 1.0f };
    const juce::NormalisableRange<float> gainRange { -12.0f, 12.0f, 0.1f, 1.0f };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The order of arguments sets the host index of each parameter, so reordering them changes the
    // indices. The ratio, attack and release defaults are given in their own units and are
    // unaffected by the skew.
    layout.add (makeFloat (ParameterIds::heat, "Heat", amountRange, 0.0f, percent),
                makeFloat (ParameterIds::glue, "Glue", amountRange, 0.0f, percent),
                makeFloat (ParameterIds::puff, "Puff", amountRange, 0.0f, percent),
                makeFloat (ParameterIds::input, "Input", gainRange, 0.0f, decibels),
                makeSwitch (ParameterIds::multiband, "Multiband"),
                makeSwitch (ParameterIds::advanced, "Advanced"),
                makeFloat (ParameterIds::threshold, "Threshold", { -48.0f, 0.0f, 0.1f, 1.0f }, -30.0f, decibels),
                makeFloat (ParameterIds::ratio, "Ratio", makeRangeWithCentre (1.0f, 20.0f, 4.0f), 2.0f, ratio),
                makeFloat (ParameterIds::attack, "Attack", makeRangeWithCentre (0.1f, 200.0f, 20.0f), 80.0f, milliseconds),
                makeFloat (ParameterIds::release, "Release", makeRangeWithCentre (2.0f, 1000.0f, 100.0f), 10.0f, milliseconds),
                makeFloat (ParameterIds::output, "Output", gainRange, 0.0f, decibels),
                makeSwitch (ParameterIds::bypass, "Bypass"),
                makeSwitch (ParameterIds::match, "Match Input Level"));
    return layout;
}

float readParameter (const juce::AudioProcessorValueTreeState& state, const char* parameterId) noexcept
{
    // parameterId must name a parameter in this layout, because the returned pointer is
    // dereferenced without a check.
    return state.getRawParameterValue (parameterId)->load();
}
