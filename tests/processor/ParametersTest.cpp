/*
 * Tests the parameter layout that QuorelProcessor exposes through its apvts member: the order the
 * host sees, version hints, float ranges and skews, defaults, labels, on/off switches, and the
 * functions that turn values into text and back. Most tests loop over tables of expected rows, and
 * each test that needs a processor builds a fresh one, so the default checks never see values
 * changed elsewhere. Every lookup by ID goes through the parameter helper below.
 */
#include <gtest/gtest.h>

#include "processor/Parameters.h"
#include "processor/QuorelProcessor.h"

namespace
{
    // One expected float parameter. An interval of 0 means the range is continuous, a skew of 1
    // means linear travel, and defaultText is how the default value should read.
    struct FloatRow
    {
        const char* id;
        const char* name;
        float start, end, interval, skew, defaultValue;
        const char* label;
        const char* defaultText;
    };

    // Switches carry only ID and name, because every switch is expected to have no label and to
    // start off.
    struct SwitchRow
    {
        const char* id;
        const char* name;
    };

    // Host order: index 0 is "heat", index 12 is "match".
    const char* const hostOrder[] = { "heat", "glue", "puff", "input", "multiband", "advanced", "threshold",
                                      "ratio", "attack", "release", "output", "bypass", "match" };

    // Rows are in no set order because each is looked up by ID. The three fractional skews are the
    // same values that makeRangeWithCentreSkews expects.
    const FloatRow floatRows[] = {
        { "heat", "Heat", 0.0f, 100.0f, 0.0f, 1.0f, 0.0f, "%", "0" },
        { "glue", "Glue", 0.0f, 100.0f, 0.0f, 1.0f, 0.0f, "%", "0" },
        { "puff", "Puff", 0.0f, 100.0f, 0.0f, 1.0f, 0.0f, "%", "0" },
        { "input", "Input", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", "0.0" },
        { "threshold", "Threshold", -48.0f, 0.0f, 0.1f, 1.0f, -30.0f, "dB", "-30.0" },
        { "ratio", "Ratio", 1.0f, 20.0f, 0.0f, 0.3755213f, 2.0f, ":1", "2.0" },
        { "attack", "Attack", 0.1f, 200.0f, 0.0f, 0.3004412f, 80.0f, "ms", "80" },
        { "release", "Release", 2.0f, 1000.0f, 0.0f, 0.2986692f, 10.0f, "ms", "10" },
        { "output", "Output", -12.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB", "0.0" },
    };

    const SwitchRow switchRows[] = {
        { "multiband", "Multiband" },
        { "advanced", "Advanced" },
        { "bypass", "Bypass" },
        { "match", "Match Input Level" },
    };

    // Uses EXPECT_NE rather than ASSERT_NE because gtest's fatal assertions only compile in
    // functions returning void. The ID is streamed into the failure message.
    juce::RangedAudioParameter& parameter (QuorelProcessor& p, const char* id)
    {
        auto* param = p.apvts.getParameter (id);
        EXPECT_NE (param, nullptr) << id;
        return *param;
    }
}

TEST (Parameters, hostOrderAndVersionHints)
{
    QuorelProcessor p;
    const auto& params = p.getParameters();
    // Fatal here so that the loop's params[i] never indexes past a shorter list.
    ASSERT_EQ (params.size(), 13);

    for (int i = 0; i < 13; ++i)
    {
        // getParameters yields base-class pointers, and paramID only exists on the WithID
        // subclass.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, hostOrder[i]) << "index " << i;
        EXPECT_EQ (withId->getVersionHint(), 1) << hostOrder[i];
        EXPECT_EQ (params[i]->getParameterIndex(), i);
    }
}

TEST (Parameters, floatRangesDefaultsAndLabels)
{
    QuorelProcessor p;

    for (const auto& row : floatRows)
    {
        SCOPED_TRACE (row.id);
        auto* param = dynamic_cast<juce::AudioParameterFloat*> (&parameter (p, row.id));
        ASSERT_NE (param, nullptr);

        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), row.label);
        EXPECT_FLOAT_EQ (param->range.start, row.start);
        EXPECT_FLOAT_EQ (param->range.end, row.end);
        EXPECT_FLOAT_EQ (param->range.interval, row.interval);
        // The tolerance is half a unit in the seventh decimal place, the precision of the table's
        // skews.
        EXPECT_NEAR (param->range.skew, row.skew, 0.5e-6);
        // False means the skew is measured from the range start, not mirrored about the midpoint.
        EXPECT_FALSE (param->range.symmetricSkew);
        EXPECT_FLOAT_EQ (param->get(), row.defaultValue);
        // The default is stored normalised to 0..1. Mapping it back through the range must give
        // the default in its own units.
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (param)->getDefaultValue()), row.defaultValue);
        // For example threshold must read "-30.0" and attack "80", matching each function's
        // formatting.
        EXPECT_EQ (param->getCurrentValueAsText(), row.defaultText);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_FALSE (param->isOrientationInverted());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}

TEST (Parameters, switchesAreBoolsDefaultingOff)
{
    QuorelProcessor p;

    for (const auto& row : switchRows)
    {
        SCOPED_TRACE (row.id);
        auto* param = dynamic_cast<juce::AudioParameterBool*> (&parameter (p, row.id));
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), "");
        EXPECT_FALSE (param->get());
        EXPECT_EQ (param->getCurrentValueAsText(), "Off");
        // Normalised 1.0 is the on position.
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (param)->getText (1.0f, 10), "On");
    }
}

// Each skewed range puts its chosen centre at half travel. Ratio shows one decimal, while attack
// and release at 10 ms or more show whole numbers.
TEST (Parameters, halfTravelOfSkewedRangesReadsTheCentre)
{
    QuorelProcessor p;
    const struct { const char* id; float centre; const char* text; } cases[] = {
        { "ratio", 4.0f, "4.0" }, { "attack", 20.0f, "20" }, { "release", 100.0f, "100" },
    };

    for (const auto& c : cases)
    {
        auto& param = parameter (p, c.id);
        // The tolerance scales with the centre, e.g. 4.0 × 1e-5 = 4e-5 for ratio.
        EXPECT_NEAR (param.convertFrom0to1 (0.5f), c.centre, c.centre * 1.0e-5f) << c.id;
        EXPECT_EQ (param.getText (0.5f, 100), c.text) << c.id;
    }
}

// The expected skews equal log(0.5) / log((centre − start) / (end − start)). For ratio that is (4
// − 1) / 19 ≈ 0.158, which gives about 0.3755.
TEST (Parameters, makeRangeWithCentreSkews)
{
    EXPECT_NEAR (makeRangeWithCentre (1.0f, 20.0f, 4.0f).skew, 0.3755213f, 0.5e-6);
    EXPECT_NEAR (makeRangeWithCentre (0.1f, 200.0f, 20.0f).skew, 0.3004412f, 0.5e-6);
    EXPECT_NEAR (makeRangeWithCentre (2.0f, 1000.0f, 100.0f).skew, 0.2986692f, 0.5e-6);
    EXPECT_EQ (makeRangeWithCentre (2.0f, 1000.0f, 100.0f).interval, 0.0f);
}

TEST (Parameters, valueTextTable)
{
    using Fn = juce::String (*) (float, int);
    // The percent rows round halves to even: 0.5→0, 2.5→2, 3.5→4, 98.5→98. Decibels keep one
    // decimal, and -0.04 reads "0.0" with no minus sign. Milliseconds show one decimal below 10,
    // so 9.97 reads "10.0". From 10 up they show whole numbers, again halves to even: 10.5→10,
    // 11.5→12.
    const struct { Fn fn; const char* fnName; float value; const char* text; } rows[] = {
        { percentToString, "percent", 0.0f, "0" },
        { percentToString, "percent", 0.5f, "0" },
        { percentToString, "percent", 1.5f, "2" },
        { percentToString, "percent", 2.5f, "2" },
        { percentToString, "percent", 3.5f, "4" },
        { percentToString, "percent", 42.7f, "43" },
        { percentToString, "percent", 98.5f, "98" },
        { percentToString, "percent", 99.5f, "100" },
        { percentToString, "percent", 100.0f, "100" },
        { decibelsToString, "decibels", 0.04f, "0.0" },
        { decibelsToString, "decibels", -0.04f, "0.0" },
        { decibelsToString, "decibels", -0.05f, "-0.1" },
        { decibelsToString, "decibels", -0.1f, "-0.1" },
        { decibelsToString, "decibels", -3.5f, "-3.5" },
        { decibelsToString, "decibels", 12.0f, "12.0" },
        { decibelsToString, "decibels", -48.0f, "-48.0" },
        { millisecondsToString, "milliseconds", 0.1f, "0.1" },
        { millisecondsToString, "milliseconds", 9.9f, "9.9" },
        { millisecondsToString, "milliseconds", 9.97f, "10.0" },
        { millisecondsToString, "milliseconds", 10.0f, "10" },
        { millisecondsToString, "milliseconds", 10.5f, "10" },
        { millisecondsToString, "milliseconds", 11.5f, "12" },
        { millisecondsToString, "milliseconds", 1000.0f, "1000" },
        { ratioToString, "ratio", 1.0f, "1.0" },
        { ratioToString, "ratio", 2.0f, "2.0" },
        { ratioToString, "ratio", 4.0f, "4.0" },
        { ratioToString, "ratio", 19.99f, "20.0" },
        { ratioToString, "ratio", 20.0f, "20.0" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (row.fn (row.value, 100), row.text) << row.fnName << " (" << row.value << ")";
}

TEST (Parameters, valueTextsIgnoreTheLengthLimit)
{
    // Both functions ignore the second argument, the maximum length, so 1000 with a limit of 2
    // still reads "1000".
    EXPECT_EQ (millisecondsToString (1000.0f, 2), "1000");
    EXPECT_EQ (decibelsToString (-48.0f, 1), "-48.0");

    QuorelProcessor p;
    auto& release = parameter (p, "release");
    // Normalised 1.0 is the top of release's range, 1000 ms.
    EXPECT_EQ (release.getText (1.0f, 2), "1000");
}

TEST (Parameters, typedValues)
{
    QuorelProcessor p;
    // getValueForText returns a normalised value, so each case maps it back to units. A trailing
    // unit is ignored, "-60" clamps to input's lowest value of -12, text with no number gives 0,
    // and the switches accept yes or TRUE as on, off as off, and any other nonzero number as on.
    const struct { const char* id; const char* text; float expected; } cases[] = {
        { "input", "3.5", 3.5f },
        { "input", "3.5 dB", 3.5f },
        { "input", "-60", -12.0f },
        { "attack", "12.5 ms", 12.5f },
        { "heat", "no number", 0.0f },
        { "multiband", "yes", 1.0f },
        { "multiband", "TRUE", 1.0f },
        { "multiband", "off", 0.0f },
        { "bypass", "2", 1.0f },
    };

    for (const auto& c : cases)
    {
        auto& param = parameter (p, c.id);
        EXPECT_NEAR (param.convertFrom0to1 (param.getValueForText (c.text)), c.expected, 1.0e-4f)
            << c.id << " typed \"" << c.text << "\"";
    }
}

TEST (Parameters, readParameterGivesRawValuesInTheirUnits)
{
    QuorelProcessor p;
    // readParameter returns values in the parameter's own units, not normalised 0..1.
    EXPECT_FLOAT_EQ (readParameter (p.apvts, ParameterIds::attack), 80.0f);
    EXPECT_FLOAT_EQ (readParameter (p.apvts, ParameterIds::threshold), -30.0f);

    // Half travel on ratio's skewed range should read back as its centre, 4.0.
    parameter (p, "ratio").setValueNotifyingHost (0.5f);
    EXPECT_NEAR (readParameter (p.apvts, ParameterIds::ratio), 4.0f, 1.0e-4f);
    parameter (p, "match").setValueNotifyingHost (1.0f);
    EXPECT_FLOAT_EQ (readParameter (p.apvts, ParameterIds::match), 1.0f);
}
