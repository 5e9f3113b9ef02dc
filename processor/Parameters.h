#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ParameterIds
{
    inline constexpr const char* heat      = "heat";
    inline constexpr const char* glue      = "glue";
    inline constexpr const char* puff      = "puff";
    inline constexpr const char* input     = "input";
    inline constexpr const char* multiband = "multiband";
    inline constexpr const char* advanced  = "advanced";
    inline constexpr const char* threshold = "threshold";
    inline constexpr const char* ratio     = "ratio";
    inline constexpr const char* attack    = "attack";
    inline constexpr const char* release   = "release";
    inline constexpr const char* output    = "output";
    inline constexpr const char* bypass    = "bypass";
    inline constexpr const char* match     = "match";
}

/** The thirteen parameters in host order (index 0 "heat" .. index 12 "match"). */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** A range from start to end whose half travel lands on centre (interval 0, no symmetric skew). */
juce::NormalisableRange<float> makeRangeWithCentre (float start, float end, float centre);

/** Whole percent, halves to even ("42.7" -> "43", "2.5" -> "2"). The length limit is ignored. */
juce::String percentToString (float value, int maximumLength);

/** One decimal, never minus zero: |value| < 0.05 reads "0.0". The length limit is ignored. */
juce::String decibelsToString (float value, int maximumLength);

/** One decimal below 10 ms, whole milliseconds from 10 up. The length limit is ignored. */
juce::String millisecondsToString (float value, int maximumLength);

/** One decimal; the ":1" label completes it. The length limit is ignored. */
juce::String ratioToString (float value, int maximumLength);

/** A parameter's current raw value in its own units, loaded once from its atomic. */
float readParameter (const juce::AudioProcessorValueTreeState& state, const char* parameterId) noexcept;
