#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "common/AllocationCounter.h"
#include "engine/ExactFloat.h"
#include "common/ParameterSetting.h"
#include "processor/Parameters.h"
#include "processor/QuorelProcessor.h"

namespace
{
    /** The processor with its engine call observed, and optionally replaced by a known wet signal,
        so that the block path around the engine can be checked to the sample. */
    class ProbeProcessor : public QuorelProcessor
    {
    public:
        enum class Wet
        {
            engine,   // the real engine
            identity, // the engine's output is its input
            scaled,   // the engine's output is its input times wetScale
            silent    // the engine's output is zero
        };

        Wet wet = Wet::engine;
        float wetScale = 1.0f;

        int calls = 0;
        std::array<int, 64> lengths {};
        float largestChannelDifference = 0.0f; // |left - right| seen by the engine

        using QuorelProcessor::appliedGain;
        using QuorelProcessor::bypassMix;
        using QuorelProcessor::outputGain;

        void resetProbe()
        {
            calls = 0;
            lengths.fill (0);
            largestChannelDifference = 0.0f;
        }

    protected:
        void processEngine (float* left, float* right, int numSamples) noexcept override
        {
            if (calls < static_cast<int> (lengths.size()))
                lengths[static_cast<size_t> (calls)] = numSamples;

            ++calls;

            for (int i = 0; i < numSamples; ++i)
                largestChannelDifference = std::max (largestChannelDifference, std::abs (left[i] - right[i]));

            switch (wet)
            {
                case Wet::engine:   QuorelProcessor::processEngine (left, right, numSamples); break;
                case Wet::identity: break;
                case Wet::scaled:
                    for (int i = 0; i < numSamples; ++i)
                    {
                        left[i] *= wetScale;
                        right[i] *= wetScale;
                    }
                    break;
                case Wet::silent:
                    std::fill (left, left + numSamples, 0.0f);
                    std::fill (right, right + numSamples, 0.0f);
                    break;
            }
        }
    };

    void setParameter (QuorelProcessor& p, const char* id, float value)
    {
        ASSERT_NE (p.apvts.getParameter (id), nullptr) << id;
        setParameterValue (p, id, value);
    }

    /** A stereo signal held as two vectors. */
    struct Signal
    {
        std::vector<float> left, right;

        explicit Signal (int numSamples = 0) : left ((size_t) numSamples), right ((size_t) numSamples) {}
        int size() const { return static_cast<int> (left.size()); }
    };

    Signal noise (int numSamples, float amplitude, juce::int64 seed)
    {
        juce::Random random (seed);
        Signal s (numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            s.left[(size_t) i] = amplitude * (2.0f * random.nextFloat() - 1.0f);
            s.right[(size_t) i] = amplitude * (2.0f * random.nextFloat() - 1.0f);
        }

        return s;
    }

    Signal constant (int numSamples, float value)
    {
        Signal s (numSamples);
        std::fill (s.left.begin(), s.left.end(), value);
        std::fill (s.right.begin(), s.right.end(), value);
        return s;
    }

    /** Runs a signal through the processor in place, in host blocks of blockSize samples. */
    void run (QuorelProcessor& p, Signal& s, int blockSize, bool bypassed = false)
    {
        juce::MidiBuffer midi;

        for (int start = 0; start < s.size(); start += blockSize)
        {
            const auto n = std::min (blockSize, s.size() - start);
            float* channels[] = { s.left.data() + start, s.right.data() + start };
            juce::AudioBuffer<float> block (channels, 2, n);

            if (bypassed)
                p.processBlockBypassed (block, midi);
            else
                p.processBlock (block, midi);
        }
    }

    Signal processed (QuorelProcessor& p, Signal s, int blockSize, bool bypassed = false)
    {
        run (p, s, blockSize, bypassed);
        return s;
    }

    /** Expects out to be in delayed by exactly `latency` samples, zeros first (fresh delay line). */
    void expectDelayedCopy (const Signal& in, const Signal& out, int latency, const char* what)
    {
        for (int i = 0; i < out.size(); ++i)
        {
            const auto expectedL = i >= latency ? in.left[(size_t) (i - latency)] : 0.0f;
            const auto expectedR = i >= latency ? in.right[(size_t) (i - latency)] : 0.0f;

            // A delay passes samples on unchanged: the same bits, whatever they hold.
            if (! ExactFloat::sameBits (out.left[(size_t) i], expectedL) || ! ExactFloat::sameBits (out.right[(size_t) i], expectedR))
            {
                ADD_FAILURE() << what << ": sample " << i << " is (" << out.left[(size_t) i] << ", "
                              << out.right[(size_t) i] << "), expected the input " << latency
                              << " samples earlier (" << expectedL << ", " << expectedR << ")";
                return;
            }
        }
    }

    bool allFinite (const Signal& s, int from = 0)
    {
        for (int i = from; i < s.size(); ++i)
            if (! std::isfinite (s.left[(size_t) i]) || ! std::isfinite (s.right[(size_t) i]))
                return false;

        return true;
    }

    struct LatencyCounter : juce::AudioProcessorListener
    {
        int latencyChanges = 0;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                ++latencyChanges;
        }
    };

    float gainDbOf (const QuorelProcessor& p) { return p.gainDb.load(); }
}

//==============================================================================
TEST (BlockPath, walksLongHostBlocksInSubBlocksOfThePreparedSize)
{
    struct Case
    {
        int preparedSize, hostBlock;
        std::vector<int> expected;
    };

    const Case cases[] = {
        { 512, 1300, { 512, 512, 276 } },
        { 512, 512, { 512 } },
        { 512, 100, { 100 } },
        { 64, 129, { 64, 64, 1 } },
        { 1, 3, { 1, 1, 1 } },
        { 0, 2, { 1, 1 } }, // a non-positive size still walks one sample at a time
    };

    for (const auto& c : cases)
    {
        ProbeProcessor p;
        p.wet = ProbeProcessor::Wet::identity;
        p.prepareToPlay (48000.0, c.preparedSize);

        auto s = noise (c.hostBlock, 0.1f, 1);
        run (p, s, c.hostBlock);

        ASSERT_EQ (p.calls, static_cast<int> (c.expected.size()))
            << "prepared " << c.preparedSize << ", host block " << c.hostBlock;

        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ (p.lengths[i], c.expected[i])
                << "sub-block " << i << ", prepared " << c.preparedSize << ", host block " << c.hostBlock;
    }
}

TEST (BlockPath, sameOutputWhateverTheHostBlockLengths)
{
    // The same signal as one long host block (walked in prepared-size sub-blocks), sample by
    // sample, and in uneven chunks must come out identical: no state is lost at block boundaries.
    const auto input = noise (3000, 0.3f, 7);

    auto makeProcessor = [] (QuorelProcessor& p)
    {
        setParameter (p, ParameterIds::heat, 40.0f);
        setParameter (p, ParameterIds::glue, 60.0f);
        setParameter (p, ParameterIds::puff, 30.0f);
        setParameter (p, ParameterIds::match, 1.0f);
        p.prepareToPlay (48000.0, 512);
    };

    QuorelProcessor whole, single, uneven;
    makeProcessor (whole);
    makeProcessor (single);
    makeProcessor (uneven);

    const auto a = processed (whole, input, 3000);
    const auto b = processed (single, input, 1);

    auto c = input;
    {
        juce::MidiBuffer midi;
        const int chunks[] = { 7, 511, 1, 1300, 64, 3 };
        int start = 0;

        for (size_t k = 0; start < c.size(); ++k)
        {
            const auto n = std::min (chunks[k % std::size (chunks)], c.size() - start);
            float* channels[] = { c.left.data() + start, c.right.data() + start };
            juce::AudioBuffer<float> block (channels, 2, n);
            uneven.processBlock (block, midi);
            start += n;
        }
    }

    for (int i = 0; i < input.size(); ++i)
    {
        ASSERT_EQ (a.left[(size_t) i], b.left[(size_t) i]) << "one-sample blocks differ at sample " << i;
        ASSERT_EQ (a.right[(size_t) i], b.right[(size_t) i]) << "one-sample blocks differ at sample " << i;
        ASSERT_EQ (a.left[(size_t) i], c.left[(size_t) i]) << "uneven blocks differ at sample " << i;
        ASSERT_EQ (a.right[(size_t) i], c.right[(size_t) i]) << "uneven blocks differ at sample " << i;
    }
}

TEST (BlockPath, blockBeforePreparationIsLeftUntouched)
{
    ProbeProcessor p;
    const auto input = noise (300, 0.5f, 3);

    const auto out = processed (p, input, 300);
    const auto outBypassed = processed (p, input, 300, true);

    EXPECT_EQ (p.calls, 0) << "the engine must not run before preparation";
    EXPECT_EQ (out.left, input.left);
    EXPECT_EQ (out.right, input.right);
    EXPECT_EQ (outBypassed.left, input.left);
    EXPECT_EQ (outBypassed.right, input.right);
}

TEST (BlockPath, emptyBlockStillReadsTheParameters)
{
    ProbeProcessor p;
    p.prepareToPlay (48000.0, 256);

    setParameter (p, ParameterIds::bypass, 1.0f);
    setParameter (p, ParameterIds::output, 6.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);

    EXPECT_EQ (p.calls, 0);
    EXPECT_FLOAT_EQ (p.bypassMix.getTargetValue(), 1.0f);
    EXPECT_TRUE (p.bypassMix.isSmoothing());
    EXPECT_NEAR (p.outputGain.getTargetValue(), 1.9952623f, 1e-6f);
    EXPECT_TRUE (p.outputGain.isSmoothing());
}

TEST (BlockPath, monoInputIsCopiedToBothChannelsFirst)
{
    ProbeProcessor p;
    p.wet = ProbeProcessor::Wet::identity;

    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (p.setBusesLayout (layout));
    ASSERT_EQ (p.getTotalNumInputChannels(), 1);

    p.prepareToPlay (48000.0, 128);
    const auto latency = p.getLatencySamples();

    auto in = noise (1000, 0.5f, 11);
    auto s = in;
    std::fill (s.right.begin(), s.right.end(), 0.75f); // whatever the host leaves in the second channel
    const auto out = processed (p, s, 128);

    EXPECT_EQ (p.largestChannelDifference, 0.0f) << "the engine must see the mono input on both channels";

    in.right = in.left;
    // Identity engine at unity gain: the output is the input, and the dry path (checked through
    // bypass below) carries the mono signal on both channels too.
    EXPECT_EQ (out.left, out.right);

    setParameter (p, ParameterIds::bypass, 1.0f);
    p.prepareToPlay (48000.0, 128);
    auto s2 = in;
    std::fill (s2.right.begin(), s2.right.end(), -0.25f);
    expectDelayedCopy (in, processed (p, s2, 128), latency, "mono, full bypass");
}

//==============================================================================
TEST (BlockPath, fullBypassIsTheInputDelayedByTheReportedLatency)
{
    // Including rates above 256 kHz, where the engine's latency (fs / 1000) passes 256 samples.
    struct Case
    {
        double rate;
        int latency;
    };

    const Case cases[] = { { 44100.0, 105 }, { 48000.0, 108 }, { 96000.0, 145 },
                           { 192000.0, 192 }, { 352800.0, 353 }, { 384000.0, 384 } };

    for (const auto& c : cases)
    {
        ProbeProcessor p;
        setParameter (p, ParameterIds::bypass, 1.0f);
        setParameter (p, ParameterIds::heat, 100.0f);
        p.prepareToPlay (c.rate, 512);

        const auto latency = p.getLatencySamples();
        EXPECT_EQ (latency, c.latency) << "reported latency at " << c.rate << " Hz";
        EXPECT_EQ (latency, p.engine.latencySamples);

        const auto input = noise (4096, 0.8f, 5);
        const auto out = processed (p, input, 300);

        expectDelayedCopy (input, out, latency, ("full bypass at " + std::to_string ((int) c.rate) + " Hz").c_str());
        EXPECT_EQ (p.calls, 0) << "the engine runs in full bypass at " << c.rate << " Hz";
    }
}

TEST (BlockPath, neutralEngineOutputLinesUpWithTheDryPath)
{
    // At neutral settings the engine only delays (oversampling filters, look-ahead), so the
    // processed signal must equal the dry path's copy: the crossfade and the level measurement
    // compare samples that belong together, at every rate.
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 })
    {
        QuorelProcessor p;
        p.prepareToPlay (rate, 512);
        const auto latency = p.getLatencySamples();

        Signal s ((int) (rate * 0.1));

        for (int i = 0; i < s.size(); ++i)
        {
            s.left[(size_t) i] = (float) (0.1 * std::sin (2 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
            s.right[(size_t) i] = (float) (0.1 * std::sin (2 * juce::MathConstants<double>::pi * 3000.0 * i / rate));
        }

        const auto out = processed (p, s, 512);
        float largest = 0.0f;

        for (int i = latency + (int) (rate * 0.02); i < s.size(); ++i)
        {
            largest = std::max (largest, std::abs (out.left[(size_t) i] - s.left[(size_t) (i - latency)]));
            largest = std::max (largest, std::abs (out.right[(size_t) i] - s.right[(size_t) (i - latency)]));
        }

        // The half-band filters' ripple leaves about 3e-5; one sample of misalignment would leave
        // about 0.04 at 3 kHz.
        EXPECT_LT (largest, 2e-4f) << "processed vs. input delayed by " << latency << " samples at " << rate << " Hz";
    }
}

TEST (BlockPath, processBlockBypassedDelaysByTheLatency)
{
    struct Case
    {
        double rate;
        bool mono; // mono input bus: channel 0 goes out on both channels
    };

    const Case cases[] = { { 44100.0, false }, { 48000.0, false }, { 96000.0, false }, { 192000.0, false },
                           { 384000.0, false }, { 48000.0, true }, { 384000.0, true } };

    for (const auto& c : cases)
    {
        ProbeProcessor p;

        if (c.mono)
        {
            auto layout = p.getBusesLayout();
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
            ASSERT_TRUE (p.setBusesLayout (layout));
        }

        p.prepareToPlay (c.rate, 256);
        const auto before = gainDbOf (p);

        auto input = noise (2000, 0.8f, 9);
        auto out = processed (p, input, 256, true);

        if (c.mono)
            input.right = input.left; // what the host left in the second channel must not come out

        expectDelayedCopy (input, out, p.getLatencySamples(),
                           ("processBlockBypassed at " + std::to_string ((int) c.rate) + " Hz" + (c.mono ? ", mono" : "")).c_str());
        EXPECT_EQ (p.calls, 0);
        EXPECT_EQ (gainDbOf (p), before);
    }
}

TEST (BlockPath, delayLineCarriesOverBetweenProcessedAndBypassedBlocks)
{
    ProbeProcessor p;
    setParameter (p, ParameterIds::bypass, 1.0f);
    p.prepareToPlay (48000.0, 256);

    const auto input = noise (1024, 0.5f, 13);
    auto s = input;
    juce::MidiBuffer midi;

    for (int start = 0, k = 0; start < s.size(); start += 256, ++k)
    {
        float* channels[] = { s.left.data() + start, s.right.data() + start };
        juce::AudioBuffer<float> block (channels, 2, 256);

        if (k % 2 == 0)
            p.processBlock (block, midi);
        else
            p.processBlockBypassed (block, midi);
    }

    expectDelayedCopy (input, s, p.getLatencySamples(), "alternating processBlock and processBlockBypassed");
}

TEST (BlockPath, bypassCrossfadeIsLinearOverThirtyMilliseconds)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto steps = static_cast<int> (std::floor (0.03 * rate));

        // A silent engine and a constant input of 1 make the output the crossfade amount itself.
        ProbeProcessor p;
        p.wet = ProbeProcessor::Wet::silent;
        p.prepareToPlay (rate, 512);

        const auto settle = p.getLatencySamples() + 512;
        auto warmUp = constant (settle, 1.0f);
        run (p, warmUp, 512);

        setParameter (p, ParameterIds::bypass, 1.0f);
        p.resetProbe();
        const auto fadeIn = processed (p, constant (steps + 1024, 1.0f), 512);

        // The ramp adds a float step each sample, so it drifts from k / steps by float rounding;
        // 1e-4 stays below a third of a step at these rates, so a fade one sample early or late fails.
        for (int k = 0; k < steps; ++k)
        {
            const auto expected = static_cast<float> (k + 1) / static_cast<float> (steps);
            ASSERT_NEAR (fadeIn.left[(size_t) k], expected, 1e-4f)
                << "fade-in sample " << k << " of " << steps << " at " << rate << " Hz";
            ASSERT_EQ (fadeIn.left[(size_t) k], fadeIn.right[(size_t) k]);
        }

        for (int k = steps; k < fadeIn.size(); ++k)
            ASSERT_EQ (fadeIn.left[(size_t) k], 1.0f) << "after the fade, sample " << k << " at " << rate << " Hz";

        // The engine runs while the ramp lasts and stops at the first sub-block after its end.
        EXPECT_EQ (p.calls, (steps + 511) / 512) << rate << " Hz";

        setParameter (p, ParameterIds::bypass, 0.0f);
        p.resetProbe();
        const auto fadeOut = processed (p, constant (steps + 512, 1.0f), 512);

        EXPECT_EQ (p.lengths[0], 512) << "the engine runs again from the first sub-block of the fade";

        for (int k = 0; k < steps; ++k)
            ASSERT_NEAR (fadeOut.left[(size_t) k], 1.0f - static_cast<float> (k + 1) / static_cast<float> (steps), 1e-4f)
                << "fade-out sample " << k << " of " << steps << " at " << rate << " Hz";

        EXPECT_EQ (fadeOut.left.back(), 0.0f);
    }
}

TEST (BlockPath, preparationWhileBypassedStartsFullyBypassed)
{
    ProbeProcessor p;
    setParameter (p, ParameterIds::bypass, 1.0f);
    p.prepareToPlay (48000.0, 64);

    EXPECT_FALSE (p.bypassMix.isSmoothing());
    EXPECT_EQ (p.bypassMix.getCurrentValue(), 1.0f);
}

//==============================================================================
TEST (BlockPath, outputGainReachesTheSignalThroughItsRampAndSmoothing)
{
    // MATCH off, unity engine, constant input: the output is the applied gain itself. OUTPUT
    // +6 dB ramps multiplicatively over floor(0.02 fs) samples and appliedGain follows it with a
    // 50 ms one-pole.
    const double rate = 48000.0;
    const int rampSteps = 960;

    ProbeProcessor p;
    p.wet = ProbeProcessor::Wet::identity;
    p.prepareToPlay (rate, 512);

    auto warmUp = constant (1024, 1.0f);
    run (p, warmUp, 512);
    EXPECT_EQ (warmUp.left.back(), 1.0f);

    setParameter (p, ParameterIds::output, 6.0f);
    const auto out = processed (p, constant (24000, 1.0f), 512);

    const double target = std::pow (10.0, 6.0 / 20.0);
    const double c = std::exp (-1.0 / (0.05 * rate));
    double applied = 1.0;

    for (int k = 0; k < out.size(); ++k)
    {
        const double ramp = std::pow (target, std::min (k + 1, rampSteps) / static_cast<double> (rampSteps));
        applied = applied * c + ramp * (1.0 - c);

        // The float one-pole stops moving once a step falls below half a float step: about 7e-5
        // (relative) short of the target.
        ASSERT_NEAR (out.left[(size_t) k], applied, 1e-4 * applied) << "sample " << k << " after OUTPUT +6 dB";
    }

    EXPECT_NEAR (gainDbOf (p), 6.0f, 0.001f);
}

TEST (BlockPath, matchBringsTheProcessedLoudnessToTheInputs)
{
    struct Case
    {
        const char* what;
        float wetScale;
        float expectedDb, toleranceDb;
    };

    const Case cases[] = {
        { "engine 6 dB louder", 2.0f, -6.0206f, 0.1f },
        { "engine 6 dB quieter", 0.5f, 6.0206f, 0.1f },
        { "engine 30 dB quieter (stops at 3.98)", 0.031622777f, 20.0f * std::log10 (3.98f), 0.002f },
        { "engine 40 dB louder (stops at 0.0631)", 100.0f, 20.0f * std::log10 (0.0631f), 0.002f },
    };

    for (const auto& c : cases)
    {
        ProbeProcessor p;
        p.wet = ProbeProcessor::Wet::scaled;
        p.wetScale = c.wetScale;
        setParameter (p, ParameterIds::match, 1.0f);
        p.prepareToPlay (48000.0, 512);

        auto s = noise (48000 * 5, 0.1f, 17);
        run (p, s, 512);

        EXPECT_NEAR (gainDbOf (p), c.expectedDb, c.toleranceDb) << c.what << ", after 5 s";

        // The output is then as loud as the input: RMS over the last second.
        double in = 0, out = 0;
        const auto reference = noise (48000 * 5, 0.1f, 17);

        for (int i = 48000 * 4; i < s.size(); ++i)
        {
            in += (double) reference.left[(size_t) i] * reference.left[(size_t) i];
            out += (double) s.left[(size_t) i] * s.left[(size_t) i];
        }

        const auto levelDb = 10.0 * std::log10 (out / in);
        const auto expectedLevelDb = 20.0 * std::log10 ((double) c.wetScale) + c.expectedDb;
        EXPECT_NEAR (levelDb, expectedLevelDb, 0.15) << c.what;
    }
}

TEST (BlockPath, matchSettlesWithinAFewSecondsAndHoldsInSilenceAndIgnoresOutput)
{
    ProbeProcessor p;
    p.wet = ProbeProcessor::Wet::scaled;
    p.wetScale = 2.0f;
    setParameter (p, ParameterIds::match, 1.0f);
    p.prepareToPlay (48000.0, 512);

    auto first = noise (48000 * 3, 0.1f, 21);
    run (p, first, 512);
    EXPECT_NEAR (gainDbOf (p), -6.02f, 0.3f) << "within 3 s";

    auto more = noise (48000 * 3, 0.1f, 22);
    run (p, more, 512);
    const auto settled = gainDbOf (p);
    EXPECT_NEAR (settled, -6.02f, 0.1f);

    // Digital silence on both paths: the measurement holds, and so does the gain.
    auto silence = constant (48000 * 2, 0.0f);
    run (p, silence, 512);
    EXPECT_NEAR (gainDbOf (p), settled, 0.01f) << "after 2 s of silence";

    // OUTPUT has no effect while MATCH is on.
    setParameter (p, ParameterIds::output, 12.0f);
    auto after = noise (48000, 0.1f, 23);
    run (p, after, 512);
    EXPECT_NEAR (gainDbOf (p), -6.02f, 0.15f) << "OUTPUT moved to +12 dB under MATCH";
}

TEST (BlockPath, matchUndoesTheInputGainOfTheRealEngine)
{
    // All stages at 0 and INPUT at +6 dB: the engine's output is the input 6 dB louder (delayed by
    // the latency, which the dry path matches), so MATCH settles near -6 dB; at -12 dB, near +12.
    // The signal keeps below the half-band filters' transition band (white noise would lose its
    // top 2 kHz in the engine and read 0.16 dB quieter after the K-weighting's treble boost).
    struct Case
    {
        float inputDb, expectedDb;
    };

    for (const auto c : { Case { 6.0f, -6.0f }, Case { -12.0f, 12.0f } })
    {
        QuorelProcessor p;
        setParameter (p, ParameterIds::input, c.inputDb);
        setParameter (p, ParameterIds::match, 1.0f);
        p.prepareToPlay (48000.0, 512);

        Signal s (48000 * 5);

        for (int i = 0; i < s.size(); ++i)
        {
            const auto t = i / 48000.0;
            s.left[(size_t) i] = (float) (0.03 * (std::sin (2 * juce::MathConstants<double>::pi * 100 * t)
                                                  + std::sin (2 * juce::MathConstants<double>::pi * 1000 * t)
                                                  + std::sin (2 * juce::MathConstants<double>::pi * 5000 * t)));
            s.right[(size_t) i] = (float) (0.05 * std::sin (2 * juce::MathConstants<double>::pi * 440 * t));
        }

        run (p, s, 512);

        EXPECT_NEAR (gainDbOf (p), c.expectedDb, 0.1f) << "INPUT " << c.inputDb << " dB, after 5 s";
    }
}

TEST (BlockPath, gainDbIsFlooredAtMinusSixty)
{
    // appliedGain 0 with MATCH off rises by (1 - c) on the next sample: 20 log10(1 - e^(-1/2400))
    // is -67.6 dB, shown as -60. With MATCH on and nothing measured yet, the gain holds at 0.
    for (const bool match : { false, true })
    {
        ProbeProcessor p;
        p.wet = ProbeProcessor::Wet::identity;
        setParameter (p, ParameterIds::match, match ? 1.0f : 0.0f);
        p.prepareToPlay (48000.0, 64);
        p.appliedGain = 0.0f;

        auto one = constant (1, 0.0f);
        run (p, one, 1);

        EXPECT_EQ (gainDbOf (p), -60.0f) << (match ? "MATCH on" : "MATCH off");

        if (match)
            EXPECT_EQ (p.appliedGain, 0.0f);
        else
            EXPECT_NEAR (20.0f * std::log10 (p.appliedGain), -67.6f, 0.05f);
    }
}

TEST (BlockPath, gainDbKeepsItsValueWhileBypassed)
{
    ProbeProcessor p;
    p.wet = ProbeProcessor::Wet::identity;
    setParameter (p, ParameterIds::output, 6.0f);
    p.prepareToPlay (48000.0, 256);

    setParameter (p, ParameterIds::output, -12.0f);
    auto s = noise (4800, 0.1f, 2);
    run (p, s, 256);
    const auto during = gainDbOf (p);
    EXPECT_LT (during, 6.0f);

    setParameter (p, ParameterIds::bypass, 1.0f);
    auto fade = noise (2000, 0.1f, 3);
    run (p, fade, 256); // the fade (1440 samples) is over within this signal
    const auto bypassed = gainDbOf (p);

    auto more = noise (4800, 0.1f, 4);
    run (p, more, 256);
    EXPECT_EQ (gainDbOf (p), bypassed) << "fully bypassed";

    run (p, more, 256, true);
    EXPECT_EQ (gainDbOf (p), bypassed) << "processBlockBypassed";
}

//==============================================================================
TEST (BlockPath, latencyIsReportedOnlyWhenItChanges)
{
    QuorelProcessor p;
    LatencyCounter counter;
    p.addListener (&counter);

    p.prepareToPlay (44100.0, 512);
    const auto latency44 = p.getLatencySamples();
    p.prepareToPlay (44100.0, 256);
    EXPECT_EQ (latency44, 105);
    EXPECT_EQ (counter.latencyChanges, 1) << "two preparations at 44.1 kHz";

    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p.getLatencySamples(), 108);
    EXPECT_EQ (counter.latencyChanges, 2) << "then 48 kHz";

    p.removeListener (&counter);
}

//==============================================================================
TEST (BlockPath, audioPathAllocatesNothing)
{
    for (const bool mono : { false, true })
    {
        QuorelProcessor p;

        if (mono)
        {
            auto layout = p.getBusesLayout();
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
            ASSERT_TRUE (p.setBusesLayout (layout));
        }

        p.prepareToPlay (48000.0, 256);

        juce::AudioBuffer<float> buffer (2, 1024);
        juce::MidiBuffer midi;
        juce::Random random (31);

        const int lengths[] = { 256, 1, 17, 1024, 0, 255, 700 };
        const char* ids[] = { ParameterIds::heat, ParameterIds::glue, ParameterIds::puff, ParameterIds::input,
                              ParameterIds::multiband, ParameterIds::advanced, ParameterIds::threshold,
                              ParameterIds::ratio, ParameterIds::attack, ParameterIds::release,
                              ParameterIds::output, ParameterIds::bypass, ParameterIds::match };

        std::size_t allocations = 0;

        for (int k = 0; k < 300; ++k)
        {
            // Parameter changes come from other threads in a host; they happen outside the count.
            auto* parameter = p.apvts.getParameter (ids[static_cast<size_t> (k) % std::size (ids)]);
            parameter->setValueNotifyingHost (random.nextFloat());

            if (k % 7 == 0)
                setParameter (p, ParameterIds::bypass, (k / 7) % 2 == 0 ? 1.0f : 0.0f);

            if (k % 11 == 0)
                setParameter (p, ParameterIds::match, (k / 11) % 2 == 0 ? 1.0f : 0.0f);

            const auto n = lengths[static_cast<size_t> (k) % std::size (lengths)];

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));

            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);

            AllocationCounter::Scope scope;

            if (k % 13 == 5)
                p.processBlockBypassed (block, midi);
            else
                p.processBlock (block, midi);

            allocations += scope.allocations();
        }

        EXPECT_EQ (allocations, 0u) << (mono ? "mono" : "stereo") << " input";
    }
}

//==============================================================================
TEST (BlockPath, recoversFromNonFiniteInput)
{
    // A burst of NaN or infinity: within a fifth of a second after it the output is finite again,
    // at the real engine's settings and with MATCH on or off.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (const auto value : bad)
    {
        for (const bool match : { false, true })
        {
            QuorelProcessor p;
            setParameter (p, ParameterIds::match, match ? 1.0f : 0.0f);
            setParameter (p, ParameterIds::heat, 50.0f);
            setParameter (p, ParameterIds::glue, 50.0f);
            setParameter (p, ParameterIds::puff, 50.0f);
            p.prepareToPlay (48000.0, 512);

            auto s = noise (48000, 0.2f, 41);

            for (int i = 12000; i < 12100; ++i)
                s.left[(size_t) i] = value;

            s.right[12050] = value;
            run (p, s, 512);

            EXPECT_TRUE (allFinite (s, 12100 + 9600))
                << "value " << value << (match ? ", MATCH on" : ", MATCH off");
            EXPECT_TRUE (std::isfinite (gainDbOf (p)));
        }
    }
}

TEST (BlockPath, nonFiniteInputNeverLeavesWhileTheProcessedSignalIsHeard)
{
    // NaN and infinities from the host reach the dry copy unchanged. As long as the processed signal
    // is part of the output (BYPASS off, or either crossfade), no output sample may be non-finite,
    // from the first bad one on; fully bypassed, the plug-in stays transparent and passes them on,
    // delayed like everything else.
    enum class Bypass { off, switchedOn, switchedOff, full };
    constexpr int blockSize = 512;
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const bool match : { false, true })
        {
            for (const auto bypass : { Bypass::off, Bypass::switchedOn, Bypass::switchedOff, Bypass::full })
            {
                ProbeProcessor p;
                setParameter (p, ParameterIds::match, match ? 1.0f : 0.0f);
                setParameter (p, ParameterIds::heat, 50.0f);
                setParameter (p, ParameterIds::glue, 50.0f);
                setParameter (p, ParameterIds::puff, 50.0f);
                setParameter (p, ParameterIds::bypass, bypass == Bypass::switchedOff || bypass == Bypass::full ? 1.0f : 0.0f);
                p.prepareToPlay (rate, blockSize);

                const auto latency = p.getLatencySamples();
                const auto bad = static_cast<int> (rate * 0.25);
                auto s = noise (static_cast<int> (rate * 0.5), 0.2f, 61);
                s.left[(size_t) bad] = nan;
                s.right[(size_t) bad + 37] = inf;
                s.left[(size_t) bad + 80] = -inf;

                // A crossfade switched one block before the bad samples reach the output is still
                // under way when the last of them leaves.
                const auto switchAt = ((bad + latency) / blockSize - 1) * blockSize;
                ASSERT_LT (bad + 80 + latency - switchAt, static_cast<int> (std::floor (0.03 * rate)));

                juce::MidiBuffer midi;

                for (int start = 0; start < s.size(); start += blockSize)
                {
                    if (start == switchAt && (bypass == Bypass::switchedOn || bypass == Bypass::switchedOff))
                        setParameter (p, ParameterIds::bypass, bypass == Bypass::switchedOn ? 1.0f : 0.0f);

                    float* channels[] = { s.left.data() + start, s.right.data() + start };
                    juce::AudioBuffer<float> block (channels, 2, std::min (blockSize, s.size() - start));
                    p.processBlock (block, midi);
                }

                const auto what = std::to_string ((int) rate) + " Hz, MATCH " + (match ? "on" : "off")
                                + ", bypass case " + std::to_string (static_cast<int> (bypass));

                if (bypass == Bypass::full)
                {
                    EXPECT_TRUE (std::isnan (s.left[(size_t) (bad + latency)])) << what;
                    EXPECT_EQ (s.right[(size_t) (bad + 37 + latency)], inf) << what;
                    EXPECT_EQ (s.left[(size_t) (bad + 80 + latency)], -inf) << what;
                    EXPECT_EQ (p.calls, 0) << what;
                }
                else
                {
                    EXPECT_TRUE (allFinite (s, bad)) << what;
                }

                EXPECT_TRUE (std::isfinite (gainDbOf (p))) << what;
            }
        }
    }
}

TEST (BlockPath, matchStillMeasuresAfterNonFiniteInput)
{
    // A NaN in the weighting filters would make every later energy NaN, which no gate lets through:
    // the measurement would freeze at its last ratio. The largest float gets there too: weighted, it
    // overflows to infinity, and the energies' next step is inf - inf. After the burst the engine
    // turns 12 dB quieter, and the gain must follow from -6 dB to +6 dB.
    for (const auto value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::max() })
    {
        ProbeProcessor p;
        p.wet = ProbeProcessor::Wet::scaled;
        p.wetScale = 2.0f;
        setParameter (p, ParameterIds::match, 1.0f);
        p.prepareToPlay (48000.0, 512);

        auto s = noise (48000 * 2, 0.1f, 51);
        s.left[48000] = value;
        s.right[60000] = value;
        run (p, s, 512);
        EXPECT_NEAR (gainDbOf (p), -6.02f, 0.3f) << "before the change, value " << value;

        p.wetScale = 0.5f;
        auto after = noise (48000 * 5, 0.1f, 52);
        run (p, after, 512);

        EXPECT_TRUE (allFinite (after));
        EXPECT_NEAR (gainDbOf (p), 6.02f, 0.15f) << "after a burst of " << value;
    }
}
