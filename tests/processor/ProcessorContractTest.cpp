/*
 * Checks the fixed answers QuorelProcessor gives a host: its identity and program queries, which
 * input and output channel layouts it accepts, its one input and one output bus, and where the
 * bypass parameter sits in the parameter list. It also checks that a block processed before any
 * preparation comes out unchanged. Each test builds its own processor, so no state carries over
 * between tests. The last test builds a fresh processor for each of its four combinations of mono
 * input and bypass.
 */
#include <gtest/gtest.h>

#include "processor/QuorelProcessor.h"

TEST (ProcessorContract, answersTheHostsQuestions)
{
    QuorelProcessor p;
    EXPECT_EQ (p.getName(), "Quorel");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    // With only one program, asking for program 5 still leaves program 0 current, and the names
    // for index 0 and for a negative index are both empty.
    p.setCurrentProgram (5);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getProgramName (-3), "");
    EXPECT_EQ (p.getLatencySamples(), 0);
}

// A one-channel set whose only channel is a discrete left channel, unlike mono(), which carries
// the centre channel. It checks that one channel of the wrong type is refused, not only a wrong
// channel count.
static juce::AudioChannelSet loneLeft()
{
    juce::AudioChannelSet set;
    set.addChannel (juce::AudioChannelSet::left);
    return set;
}

TEST (ProcessorContract, busLayoutRule)
{
    using Set = juce::AudioChannelSet;
    // Each case holds one input set and one output set. Only stereo or mono input with stereo
    // output is accepted; every other count, a disabled bus and a lone left channel are refused.
    const struct { const char* name; Set input; Set output; bool accepted; } cases[] = {
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), true },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false },
        { "mono in, mono out", Set::mono(), Set::mono(), false },
        { "disabled input", Set::disabled(), Set::stereo(), false },
        { "disabled output", Set::stereo(), Set::disabled(), false },
        { "lone left input", loneLeft(), Set::stereo(), false },
        { "LCR in", Set::createLCR(), Set::stereo(), false },
        { "5.1 in", Set::create5point1(), Set::stereo(), false },
        { "stereo in, 5.1 out", Set::stereo(), Set::create5point1(), false },
        { "quadraphonic out", Set::stereo(), Set::quadraphonic(), false },
    };

    QuorelProcessor p;
    for (const auto& c : cases)
    {
        // Every layout gets exactly one input and one output bus, the same count the processor
        // declares.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted) << c.name;
    }

    // A layout with an output bus but no input bus at all is refused as well.
    juce::AudioProcessor::BusesLayout missingInput;
    missingInput.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p.isBusesLayoutSupported (missingInput));
}

TEST (ProcessorContract, busesAndBypassParameter)
{
    QuorelProcessor p;
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    // Switching the input to mono is accepted and leaves a single input channel, the case the mono
    // half of the last test sets up again.
    EXPECT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);

    auto* bypass = p.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, p.apvts.getParameter ("bypass"));
    // Index 11 places bypass twelfth in the processor's list, and the same object must sit at that
    // position in getParameters().
    EXPECT_EQ (bypass->getParameterIndex(), 11) << "the host's bypass control is the twelfth parameter";
    EXPECT_EQ (p.getParameters()[11], bypass);
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
}

TEST (ProcessorContract, blockBeforePreparationPassesAsItCame)
{
    // Stereo input stays untouched; a mono input leaves on both channels, as after preparation,
    // not with whatever the host left in the second one.
    for (const bool mono : { false, true })
    {
        for (const bool bypassed : { false, true })
        {
            QuorelProcessor p;
            if (mono)
            {
                ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
            }

            // Two channels of 64 samples, each set to 0.01·(i+ch) so the channels differ: sample 3
            // is 0.03 on channel 0 and 0.04 on channel 1.
            juce::AudioBuffer<float> buffer (2, 64);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    buffer.setSample (ch, i, 0.01f * static_cast<float> (i + ch));

            juce::AudioBuffer<float> expected (buffer);
            // With mono input the expected second channel is a copy of the first, so the
            // 0.01·(i+1) values left in channel 1 must be overwritten.
            if (mono)
                expected.copyFrom (1, 0, expected, 0, 0, 64);

            juce::MidiBuffer midi;
            if (bypassed)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < 64; ++i)
                {
                    // Exact float equality, so no gain, smoothing or filtering may touch an
                    // unprepared block.
                    ASSERT_EQ (buffer.getSample (ch, i), expected.getSample (ch, i))
                        << (mono ? "mono" : "stereo") << (bypassed ? ", processBlockBypassed" : ", processBlock")
                        << ", channel " << ch << ", sample " << i;
                }
            }
        }
    }
}
