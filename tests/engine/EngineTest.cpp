/*
 * Tests for the Engine. Most tests drive it through a Rig that owns a QuorelProcessor, so
 * parameter values reach the engine only through updateParameters, which runs before every prepare
 * and process call. Shared helpers supply a seeded synthetic program signal and a check that
 * rejects non-finite and subnormal samples. The cases cover several areas: the rate-dependent
 * oversampling order and latency table, exact transparency at neutral settings, the output
 * ceiling, parameter ramps, independence from block boundaries, allocation-free processing,
 * recovery from non-finite input and state, the unprepared engine, and the published
 * gain-reduction meter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "common/ParameterSetting.h"
#include "common/AllocationCounter.h"
#include "engine/Engine.h"
#include "engine/ExactFloat.h"
#include "processor/Parameters.h"
#include "processor/QuorelProcessor.h"

namespace
{
    // Largest absolute output sample any test accepts. AbsurdFiniteInputStaysBoundedAndFinite
    // expects spikes with the tone stages off to leave at exactly this value, so it must equal the
    // engine's own ceiling bit for bit.
    constexpr float ceiling = 0.96605086f;

    /** The engine inside a processor, set through its parameters and driven as the block path
        drives it: updateParameters once per block, then the engine on the block. */
    struct Rig
    {
        // The processor is declared before the engine reference so that it already exists when the
        // reference is bound to its engine member. Swapping these two members would bind the
        // reference to an unconstructed object.
        std::unique_ptr<QuorelProcessor> processor = std::make_unique<QuorelProcessor>();
        Engine& engine = processor->engine;

        // Writes only the processor's parameter. The engine sees the value after the next
        // updateParameters call, which prepare and process make, or which a test calls directly.
        void set (const char* id, float value) { setParameterValue (*processor, id, value); }

        void prepare (double sampleRate, int maximumBlockSize)
        {
            // Updating before prepare lets prepare start from the current targets rather than
            // ramping to them. For example, with INPUT at +12 dB, inputGain reads 3.981
            // (10^(12/20)) right after prepare.
            processor->updateParameters();
            engine.prepare (sampleRate, maximumBlockSize);
        }

        void process (float* left, float* right, int n)
        {
            // Runs once per call, as on the block path. BlockBoundariesDoNotChangeTheOutput calls
            // engine.process directly instead, so its three runs differ only in how the samples
            // are split.
            processor->updateParameters();
            engine.process (left, right, n);
        }

        // Every tone stage at 100 %, multiband on and a +12 dB input boost. The advanced branch
        // adds the harshest compressor settings: a -48 dB threshold, a 20:1 ratio, 0.1 ms attack
        // and 2 ms release.
        void setAllLoud (bool advanced = false)
        {
            set (ParameterIds::heat, 100.0f);
            set (ParameterIds::glue, 100.0f);
            set (ParameterIds::puff, 100.0f);
            set (ParameterIds::multiband, 1.0f);
            set (ParameterIds::input, 12.0f);
            if (advanced)
            {
                set (ParameterIds::advanced, 1.0f);
                set (ParameterIds::threshold, -48.0f);
                set (ParameterIds::ratio, 20.0f);
                set (ParameterIds::attack, 0.1f);
                set (ParameterIds::release, 2.0f);
            }
        }
    };

    /** Loud program material: alternating noise bursts, sines, a low square and near-silence. */
    std::vector<float> programMaterial (double sampleRate, int length, unsigned seed, float gain = 1.0f)
    {
        // A fixed seed makes every call with the same arguments return the same samples. The tests
        // that compare two runs bit for bit depend on this.
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 0.5f);
        std::vector<float> out (static_cast<size_t> (length));
        // Each section lasts 0.125 s, truncated to whole samples: 6000 at 48 kHz and 5512 at 44.1
        // kHz. The five kinds of material repeat every 0.625 s.
        const int section = static_cast<int> (sampleRate * 0.125);

        for (int i = 0; i < length; ++i)
        {
            const double t = static_cast<double> (i) / sampleRate;
            float x = 0.0f;
            // The five sections are: noise with standard deviation 0.5; a 60 Hz plus 3 kHz sum
            // peaking near 1.5; an 80 Hz square of +-1; noise at one thousandth of that level; and
            // a 9 kHz sine with noise added.
            switch ((i / section) % 5)
            {
                case 0: x = noise (random); break;
                case 1: x = static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t) + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 3000.0 * t)); break;
                // The phase of 80 Hz in cycles. The first half of each 12.5 ms period is +1 and
                // the second half is -1.
                case 2: x = std::fmod (t * 80.0, 1.0) < 0.5 ? 1.0f : -1.0f; break;
                case 3: x = 0.001f * noise (random); break;
                default: x = static_cast<float> (0.9 * std::sin (2.0 * juce::MathConstants<double>::pi * 9000.0 * t)) + 0.3f * noise (random); break;
            }
            // The gain scales every section. A gain of 1.5 drives the engine harder, while 0.003
            // gives a program that stays far below the ceiling.
            out[static_cast<size_t> (i)] = gain * x;
        }
        return out;
    }

    // Zero passes because it classifies as FP_ZERO. NaN, the infinities and subnormals all fail.
    bool isNormalOrZero (float x) { return std::isfinite (x) && std::fpclassify (x) != FP_SUBNORMAL; }
}

// The same Engine is prepared for every row in turn, so prepare must derive everything from the
// new rate, whatever rate came before. Order is 2 below 60 kHz, 1 below 120 kHz and 0 from there
// up, and the boundary rows check both sides. The control interval is 2^order, and the oversampled
// rate is rate x 2^order: 176400 at 44.1 kHz. holdSamples is 20 ms at the oversampled rate: 0.02 x
// 192000 = 3840 at 48 kHz.
TEST (Engine, LatencyAndOrderFollowTheSampleRate)
{
    struct Row { double rate; int order; int latency; int alignDelay; int window; };
    const Row rows[] = {
        { 44100.0, 2, 105, 2, 180 }, { 48000.0, 2, 108, 2, 192 }, { 88200.0, 1, 138, 0, 178 },
        { 96000.0, 1, 145, 0, 192 }, { 176400.0, 0, 177, 0, 177 }, { 192000.0, 0, 192, 0, 192 },
        { 59999.0, 2, 120, 2, 240 }, { 60000.0, 1, 109, 0, 120 }, { 119999.0, 1, 169, 0, 240 },
        { 120000.0, 0, 120, 0, 120 },
    };

    auto e = std::make_unique<Engine>();
    for (const auto& row : rows)
    {
        e->prepare (row.rate, 256);
        SCOPED_TRACE ("sample rate " + std::to_string (row.rate));
        EXPECT_EQ (e->order, row.order);
        EXPECT_EQ (e->latencySamples, row.latency);
        EXPECT_EQ (e->alignDelay, row.alignDelay);
        EXPECT_EQ (e->limiter.windowLength, row.window);
        EXPECT_EQ (e->controlInterval, 1 << row.order);
        EXPECT_EQ (e->oversampledRate, row.rate * (1 << row.order));
        EXPECT_EQ (e->controlRate, row.rate);
        EXPECT_EQ (static_cast<int> (e->oversampler.stages.size()), row.order);
        EXPECT_EQ (e->holdSamples, static_cast<int> (std::lround (0.02 * row.rate * (1 << row.order))));
    }
}

// With default parameters the engine must pass the signal through delayed by exactly
// latencySamples. The input is a 0.1-amplitude sine.
TEST (Engine, NeutralSettingsGiveTheInputDelayedByTheLatency)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Rig rig;
        rig.prepare (rate, 512);
        const int latency = rig.engine.latencySamples;

        // A -20 dBFS sine at 997 Hz, two seconds in blocks of 512.
        const int length = static_cast<int> (rate);
        std::vector<float> input (static_cast<size_t> (length));
        for (int i = 0; i < length; ++i)
            input[static_cast<size_t> (i)] = static_cast<float> (0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate));

        std::vector<float> left = input, right = input;
        for (int start = 0; start < length; start += 512)
            rig.process (left.data() + start, right.data() + start, std::min (512, length - start));

        float worst = 0.0f;
        // Starting at twice the latency skips the filters' start-up from zero history and keeps i
        // - latency in range.
        for (int i = 2 * latency; i < length; ++i)
        {
            const float expected = input[static_cast<size_t> (i - latency)];
            worst = std::max ({ worst, std::abs (left[static_cast<size_t> (i)] - expected),
                                std::abs (right[static_cast<size_t> (i)] - expected) });
        }

        SCOPED_TRACE ("rate " + std::to_string (rate) + ", latency " + std::to_string (latency));
        // Without oversampling nothing touches the samples at all; otherwise only the half-band
        // filters' passband ripple (within 0.003 dB) remains.
        if (rig.engine.order == 0)
        {
            EXPECT_EQ (worst, 0.0f);
        }
        else
        {
            // The limit is 3e-5 absolute, which is 3e-4 of the 0.1 amplitude.
            EXPECT_LT (worst, 0.1f * 3e-4f) << "largest deviation from the delayed input";
        }

        // At neutral settings no gain stage may have moved: unity gains, a limiter state of 0 dB,
        // both tube mixes at zero and no reported reduction.
        EXPECT_EQ (rig.engine.gain, 1.0f);
        EXPECT_EQ (rig.engine.autoGain, 1.0f);
        EXPECT_EQ (rig.engine.limiter.stateDb, 0.0f);
        EXPECT_EQ (rig.engine.tubeStages[0].mix, 0.0f);
        EXPECT_EQ (rig.engine.tubeStages[1].mix, 0.0f);
        EXPECT_EQ (rig.engine.maxGainReductionDb.load(), 0.0f);
    }
}

// A +-1 square boosted by 12 dB reaches +-3.98 before the limiter, so only the limiter keeps the
// output under the ceiling.
TEST (Engine, FullScaleSquareWithInputBoostStaysWithinTheCeiling)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        Rig rig;
        rig.set (ParameterIds::input, 12.0f);
        rig.prepare (rate, 480);
        // The boost is in place at once after prepare. It is not ramping up from unity.
        EXPECT_NEAR (rig.engine.inputGain.getCurrentValue(), 3.981f, 0.001f);

        std::vector<float> left (480), right (480);
        float largest = 0.0f;
        // About one second of 480-sample blocks. The left square has a period of 74 samples, and
        // the right one has a period of 202 samples and starts inverted, so the two channels
        // differ.
        for (int block = 0; block < static_cast<int> (rate / 480.0); ++block)
        {
            for (int i = 0; i < 480; ++i)
            {
                const int n = block * 480 + i;
                left[static_cast<size_t> (i)] = (n / 37) % 2 == 0 ? 1.0f : -1.0f;
                right[static_cast<size_t> (i)] = (n / 101) % 2 == 0 ? -1.0f : 1.0f;
            }
            rig.process (left.data(), right.data(), 480);
            for (int i = 0; i < 480; ++i)
                largest = std::max ({ largest, std::abs (left[static_cast<size_t> (i)]), std::abs (right[static_cast<size_t> (i)]) });
        }

        EXPECT_LE (largest, ceiling) << "at " << rate << " Hz";
        // The square must also reach close to the ceiling, so a limiter that pulls down too far
        // fails as well.
        EXPECT_GT (largest, 0.9f) << "the square should reach the ceiling";
    }
}

// The target 10^(-12/20) = 0.25119 is set after prepare, so it arrives through updateParameters in
// the first process call. Twenty milliseconds at 48 kHz is 960 base-rate samples: after 959
// samples the gain is still above the target, and the 960th sample lands on it.
TEST (Engine, InputGainRampsOverTwentyMilliseconds)
{
    Rig rig;
    rig.prepare (48000.0, 960);
    rig.set (ParameterIds::input, -12.0f);

    std::vector<float> left (960, 0.0f), right (960, 0.0f);
    rig.process (left.data(), right.data(), 959);
    EXPECT_GT (rig.engine.inputGain.getCurrentValue(), 0.2512f);
    // This call runs updateParameters again with an unchanged target, and the ramp carries on
    // rather than starting over.
    rig.process (left.data(), right.data(), 1);
    EXPECT_NEAR (rig.engine.inputGain.getCurrentValue(), 0.2512f, 0.0001f);
    EXPECT_FALSE (rig.engine.inputGain.isSmoothing());
}

TEST (Engine, HeatRampsOverFiftyMillisecondsThenStays)
{
    Rig rig;
    rig.prepare (48000.0, 100);
    rig.set (ParameterIds::heat, 100.0f);

    // A standalone stage set to HEAT 100 % (amount 0.8) gives the mix and drive the engine's first
    // stage must reach.
    TubeStage expected;
    expected.setAmount (0.8f);

    std::vector<float> left (100, 0.0f), right (100, 0.0f);
    // Twenty-four blocks of 100 samples is 2400 samples, or 50 ms at 48 kHz. The mix must still be
    // below its target after each of the first 23 blocks.
    for (int block = 0; block < 24; ++block)
    {
        rig.process (left.data(), right.data(), 100);
        if (block < 23)
        {
            EXPECT_LT (rig.engine.tubeStages[0].mix, expected.mix) << "still ramping after block " << block;
        }
    }

    // 2400 base-rate samples = 9600 oversampled samples = floor(0.05 x 192000): the ramp is over.
    EXPECT_FALSE (rig.engine.heatSmoothed.isSmoothing());
    EXPECT_EQ (rig.engine.tubeStages[0].mix, expected.mix);
    EXPECT_EQ (rig.engine.tubeStages[0].drive, expected.drive);
    // The second stage's expected mix comes from a stage set to secondStageAmount(0.8), built
    // inside the lambda.
    EXPECT_EQ (rig.engine.tubeStages[1].mix, [] { TubeStage s; s.setAmount (TubeStage::secondStageAmount (0.8f)); return s.mix; }());
}

TEST (Engine, ParametersReachTheEngine)
{
    Rig rig;
    rig.set (ParameterIds::heat, 50.0f);
    rig.set (ParameterIds::glue, 25.0f);
    rig.set (ParameterIds::puff, 100.0f);
    rig.set (ParameterIds::advanced, 1.0f);
    rig.set (ParameterIds::threshold, -12.0f);
    rig.set (ParameterIds::ratio, 8.0f);
    rig.set (ParameterIds::attack, 5.0f);
    rig.set (ParameterIds::release, 300.0f);
    rig.set (ParameterIds::multiband, 1.0f);
    // Called without prepare, so only the targets and the immediate settings are checked here.
    // HEAT 50 % maps to 0.3 x 0.0625 + 0.25 = 0.26875, GLUE 25 % maps to 0.25, and PUFF 100 % sets
    // the curve to A = 1.7 and D = 0.0225.
    rig.processor->updateParameters();

    const auto& e = rig.engine;
    EXPECT_FLOAT_EQ (e.heatTarget, 0.3f * 0.0625f + 0.25f);
    EXPECT_FLOAT_EQ (e.glueTarget, 0.25f);
    EXPECT_EQ (e.puffTarget, 1.0f);
    EXPECT_NEAR (e.inflatorCurve.A, 1.7, 1e-12);
    EXPECT_NEAR (e.inflatorCurve.D, 0.0225, 1e-12);
    EXPECT_TRUE (e.advancedSettings.enabled);
    EXPECT_NEAR (e.advancedSettings.thresholdDb, -12.0f, 1e-4f);
    EXPECT_NEAR (e.advancedSettings.ratio, 8.0f, 1e-4f);
    EXPECT_NEAR (e.advancedSettings.attackMs, 5.0f, 1e-3f);
    EXPECT_NEAR (e.advancedSettings.releaseMs, 300.0f, 1e-2f);
    EXPECT_TRUE (e.multiband);

    // PUFF's curve takes its new shape at once while its mix ramps over 50 ms; the switches and
    // the advanced settings act without a ramp.
    rig.set (ParameterIds::puff, 0.0f);
    rig.prepare (48000.0, 480);
    // PUFF 0 % gives A = 1.5. Preparing with PUFF at 0 % means the mix ramp that follows starts
    // from zero.
    EXPECT_EQ (e.inflatorCurve.A, 1.5);
    rig.set (ParameterIds::puff, 100.0f);
    rig.set (ParameterIds::multiband, 0.0f);
    std::vector<float> left (480, 0.0f), right (480, 0.0f);
    rig.process (left.data(), right.data(), 480);
    EXPECT_NEAR (e.inflatorCurve.A, 1.7, 1e-12);
    EXPECT_FALSE (e.multiband);
    EXPECT_TRUE (e.puffSmoothed.isSmoothing());
    // 480 samples is 10 ms at 48 kHz, so a 50 ms ramp from 0 to 1 stands at 10/50 = 0.2.
    EXPECT_NEAR (e.puffSmoothed.getCurrentValue(), 0.2, 1e-9) << "10 ms of a 50 ms ramp";
    // Four more blocks make 50 ms in all, and the ramp ends exactly on 1.0.
    for (int block = 0; block < 4; ++block)
        rig.process (left.data(), right.data(), 480);
    EXPECT_FALSE (e.puffSmoothed.isSmoothing());
    EXPECT_EQ (e.puffSmoothed.getCurrentValue(), 1.0);

    // HEAT 100 % is h = 0.8; the second stage starts near 77.9 %.
    rig.set (ParameterIds::heat, 100.0f);
    rig.processor->updateParameters();
    EXPECT_FLOAT_EQ (e.heatTarget, 0.8f);
    // The settings 77.8 % and 78.0 % bracket the point the comment above names, and heatTarget
    // crosses 0.5 between them.
    rig.set (ParameterIds::heat, 77.8f);
    rig.processor->updateParameters();
    EXPECT_LT (e.heatTarget, 0.5f);
    rig.set (ParameterIds::heat, 78.0f);
    rig.processor->updateParameters();
    EXPECT_GT (e.heatTarget, 0.5f);
}

// At 48 kHz, attackCoeff is exp(-1/(0.08 x 48000)) = exp(-1/3840), about 0.99973965. After one
// block at 48 kHz, preparing at 96 kHz must give the 96 kHz latency and coefficient, and the
// gain-reduction and auto-gain state must be back at neutral, in both modes.
TEST (Engine, ReparationPicksUpTheNewRateInBothModes)
{
    for (bool advanced : { false, true })
    {
        Rig rig;
        rig.set (ParameterIds::advanced, advanced ? 1.0f : 0.0f);
        rig.prepare (48000.0, 256);
        EXPECT_EQ (rig.engine.latencySamples, 108);
        EXPECT_NEAR (rig.engine.attackCoeff, 0.99973965f, 1e-8f);

        std::vector<float> left (256, 0.1f), right (256, 0.1f);
        rig.process (left.data(), right.data(), 256);

        rig.prepare (96000.0, 256);
        SCOPED_TRACE (advanced ? "advanced" : "basic");
        EXPECT_EQ (rig.engine.latencySamples, 145);
        EXPECT_EQ (rig.engine.attackCoeff, static_cast<float> (std::exp (-1.0 / (0.08 * 96000.0))));
        EXPECT_EQ (rig.engine.grDb, 0.0f);
        EXPECT_EQ (rig.engine.autoGain, 1.0f);
    }
}

// The lengths 1, 3, 7, 33 and 63 are not multiples of the control interval (4 at 48 kHz, 2 at 96
// kHz). The counter must still be back at zero after each call, so every call finishes its last
// control tick.
TEST (Engine, EveryCallEndsOnAControlTick)
{
    for (double rate : { 48000.0, 96000.0, 192000.0 })
    {
        Rig rig;
        rig.setAllLoud();
        rig.prepare (rate, 64);
        const auto material = programMaterial (rate, 4000, 1);
        std::vector<float> left (material), right (material);

        int start = 0;
        for (int length : { 1, 3, 7, 64, 1, 2, 33, 63 })
        {
            rig.process (left.data() + start, right.data() + start, length);
            start += length;
            ASSERT_EQ (rig.engine.controlCounter, 0) << "after a call of " << length << " at " << rate << " Hz";
        }
    }
}

TEST (Engine, BlockBoundariesDoNotChangeTheOutput)
{
    // The same signal as one block per call, sample by sample, and in uneven chunks.
    const double rate = 48000.0;
    const int length = 6000;
    const auto material = programMaterial (rate, length, 9);

    std::vector<float> outputs[3];
    for (int way = 0; way < 3; ++way)
    {
        Rig rig;
        rig.setAllLoud();
        rig.prepare (rate, length);
        std::vector<float> left (material), right (material);
        // Reversing the right channel gives it different content from the left, so each channel's
        // path is checked separately.
        std::reverse (right.begin(), right.end());

        if (way == 0)
        {
            rig.engine.process (left.data(), right.data(), length);
        }
        else
        {
            const int chunks[] = { 1, 17, 256, 5, 999, 2 };
            int start = 0;
            for (int c = 0; start < length; ++c)
            {
                // Way 1 feeds one sample per call. Way 2 cycles through the six chunk sizes, and
                // the last chunk is cut to what remains.
                const int n = std::min (way == 1 ? 1 : chunks[c % 6], length - start);
                rig.engine.process (left.data() + start, right.data() + start, n);
                start += n;
            }
        }

        outputs[way] = left;
        outputs[way].insert (outputs[way].end(), right.begin(), right.end());
    }

    // Vector equality is exact, so the outputs must match bit for bit and not just closely.
    EXPECT_EQ (outputs[0], outputs[1]) << "whole block against sample by sample";
    EXPECT_EQ (outputs[0], outputs[2]) << "whole block against uneven chunks";
}

TEST (Engine, LoudProgramAtEverySettingStaysBoundedFiniteAndAllocationFree)
{
    struct Mode { bool advanced; float glue; float maxReduction; };
    // Each mode lists the largest reduction allowed in dB: 3 for basic GLUE 100 %, 24 for advanced
    // and 0 for GLUE 0 % in basic.
    const Mode modes[] = { { false, 100.0f, 3.0f }, { true, 100.0f, 24.0f }, { false, 0.0f, 0.0f } };

    for (const auto& mode : modes)
        for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            Rig rig;
            rig.setAllLoud (mode.advanced);
            rig.set (ParameterIds::glue, mode.glue);
            rig.prepare (rate, 512);

            const int length = static_cast<int> (rate * 1.5);
            // The left channel is 1.5 times hotter and the right uses another seed, so the
            // channels differ. Block sizes come from their own seeded generator, which makes runs
            // repeatable.
            auto left = programMaterial (rate, length, 21, 1.5f);
            auto right = programMaterial (rate, length, 22);

            std::mt19937 random (4);
            std::uniform_int_distribution<int> blockSize (1, 512);
            float largest = 0.0f, largestReduction = 0.0f;
            bool allFinite = true;
            std::size_t allocations = 0;

            for (int start = 0; start < length;)
            {
                const int n = std::min (blockSize (random), length - start);
                {
                    juce::ScopedNoDenormals noDenormals;
                    // The counting scope and flush-to-zero cover only the process call and close
                    // before the checks, so allocations made by the test framework are never
                    // counted.
                    AllocationCounter::Scope scope;
                    rig.process (left.data() + start, right.data() + start, n);
                    allocations += scope.allocations();
                }

                const float reduction = rig.engine.maxGainReductionDb.load();
                largestReduction = std::max (largestReduction, reduction);
                ASSERT_GE (reduction, 0.0f);
                if (ExactFloat::sameValue (mode.glue, 0.0f) && ! mode.advanced)
                {
                    ASSERT_EQ (reduction, 0.0f) << "GLUE 0 in the basic mode reduces nothing";
                }

                for (int i = start; i < start + n; ++i)
                {
                    const float l = left[static_cast<size_t> (i)], r = right[static_cast<size_t> (i)];
                    allFinite = allFinite && std::isfinite (l) && std::isfinite (r);
                    largest = std::max ({ largest, std::abs (l), std::abs (r) });
                }
                start += n;
            }

            SCOPED_TRACE ((mode.advanced ? "advanced, " : "basic, ") + std::to_string (mode.glue) + " % GLUE, "
                          + std::to_string (rate) + " Hz");
            EXPECT_TRUE (allFinite);
            EXPECT_LE (largest, ceiling);
            EXPECT_GT (largest, 0.9f);
            EXPECT_EQ (allocations, 0u);
            EXPECT_LE (largestReduction, mode.maxReduction);
            if (mode.glue > 0.0f)
            {
                // The reduction must also exceed half its cap (1.5 dB basic, 12 dB advanced)
                // whenever GLUE is on, so a compressor that does nothing fails.
                EXPECT_GT (largestReduction, 0.5f * mode.maxReduction);
            }
        }
}

TEST (Engine, NonFiniteInputNeverReachesTheOutput)
{
    const double rate = 48000.0;
    const int length = 24000;
    const auto material = programMaterial (rate, length, 31, 0.7f);

    // NaN and infinities in the middle of the program (3e38 overflows with the INPUT gain). They
    // must count as silence: the output equals that of the same program with zeros there.
    auto poisoned = material, zeroed = material;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3e38f };
    for (int i = 0; i < 200; ++i)
    {
        poisoned[static_cast<size_t> (5000 + 7 * i)] = bad[i % 4];
        zeroed[static_cast<size_t> (5000 + 7 * i)] = 0.0f;
    }

    std::vector<float> outputs[2];
    for (int run = 0; run < 2; ++run)
    {
        Rig rig;
        rig.setAllLoud();
        rig.prepare (rate, 256);

        std::vector<float> left (run == 0 ? poisoned : zeroed), right (left);
        std::reverse (right.begin(), right.end());
        for (int start = 0; start < length; start += 256)
        {
            juce::ScopedNoDenormals noDenormals;
            rig.process (left.data() + start, right.data() + start, std::min (256, length - start));
        }

        outputs[run] = left;
        outputs[run].insert (outputs[run].end(), right.begin(), right.end());
        EXPECT_TRUE (std::isfinite (rig.engine.maxGainReductionDb.load()));
    }

    for (size_t i = 0; i < outputs[0].size(); ++i)
    {
        const float y = outputs[0][i];
        ASSERT_TRUE (isNormalOrZero (y)) << "sample " << i << ": " << y;
        ASSERT_LE (std::abs (y), ceiling) << "sample " << i;
        // Run 1 has zeros where run 0 has bad values, and the two outputs must be equal bit for
        // bit.
        ASSERT_EQ (y, outputs[1][i]) << "sample " << i << " differs from the run with zeros in place of the bad samples";
    }

    float level = 0.0f;
    // Index 6400 is just past the last bad sample, and 4800 samples is 0.1 s at 48 kHz. Both
    // indices fall in the left half of the concatenated output.
    for (int i = 6400 + 4800; i < 6400 + 6000; ++i)
        level = std::max (level, std::abs (outputs[0][static_cast<size_t> (i)]));
    EXPECT_GT (level, 0.1f) << "0.1 s after the bad samples the output should carry the program again";
}

TEST (Engine, AbsurdFiniteInputStaysBoundedAndFinite)
{
    // Huge finite samples, up to the largest float, in a quiet program. The input guard limits
    // them to +-2^20, so each still leaves as a peak with its sign where the program stays far
    // below the ceiling: at the ceiling itself with the tone stages off, close to it with all of
    // them on. Nothing leaves non-finite, subnormal or beyond the ceiling. (INPUT stays at 0 dB:
    // with a boost the largest floats overflow to infinity, which counts as silence.)
    for (const bool allStages : { false, true })
    {
        SCOPED_TRACE (allStages ? "all stages on" : "tone stages off");
        Rig rig;
        if (allStages)
            rig.setAllLoud();
        rig.set (ParameterIds::input, 0.0f);
        rig.prepare (44100.0, 128);
        const int latency = rig.engine.latencySamples;

        const int length = 44100;
        auto left = programMaterial (44100.0, length, 77, 0.003f);
        auto right = left;
        std::reverse (right.begin(), right.end());

        struct Spike { int at; bool onLeft; float value; };
        std::vector<Spike> spikes;
        // Ten spikes land every 4000 samples from sample 3000, alternating between the channels
        // and cycling through these six values. The spikes are written after the right channel is
        // reversed, so they land where stated.
        const float huge[] = { 1e30f, -1e30f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 2e6f, -1e6f };
        for (int i = 0; i < 10; ++i)
        {
            spikes.push_back ({ 3000 + 4000 * i, i % 2 == 0, huge[i % 6] });
            (spikes.back().onLeft ? left : right)[static_cast<size_t> (spikes.back().at)] = spikes.back().value;
        }

        for (int start = 0; start < length; start += 128)
        {
            juce::ScopedNoDenormals noDenormals;
            rig.process (left.data() + start, right.data() + start, std::min (128, length - start));
        }

        for (int i = 0; i < length; ++i)
        {
            ASSERT_TRUE (isNormalOrZero (left[static_cast<size_t> (i)]) && isNormalOrZero (right[static_cast<size_t> (i)])) << "sample " << i;
            ASSERT_LE (std::max (std::abs (left[static_cast<size_t> (i)]), std::abs (right[static_cast<size_t> (i)])), ceiling) << "sample " << i;
        }

        // The program alone, before the first spike's look-ahead.
        float quiet = 0.0f;
        for (int i = 0; i < spikes[0].at; ++i)
            quiet = std::max ({ quiet, std::abs (left[static_cast<size_t> (i)]), std::abs (right[static_cast<size_t> (i)]) });
        EXPECT_LT (quiet, 0.1f) << "the quiet program";

        for (const auto& spike : spikes)
        {
            const auto& out = spike.onLeft ? left : right;
            float extreme = 0.0f;
            // Multiplying by the spike's sign makes a negative spike that leaves negative count as
            // a positive extreme. The window spans four samples either side of the spike's arrival
            // after the latency.
            for (int i = spike.at + latency - 4; i <= spike.at + latency + 4; ++i)
                extreme = std::max (extreme, std::copysign (1.0f, spike.value) * out[static_cast<size_t> (i)]);

            if (allStages)
            {
                EXPECT_GT (extreme, 0.9f) << "a spike of " << spike.value << " at " << spike.at;
            }
            else
            {
                EXPECT_EQ (extreme, ceiling) << "a spike of " << spike.value << " at " << spike.at;
            }
        }
    }
}

TEST (Engine, NonFiniteStateIsClearedWithinOneCall)
{
    // Whatever gets into a recursive state, the call that finds it is silent and the engine goes
    // on as if freshly prepared.
    const double rate = 44100.0;
    const auto material = programMaterial (rate, 8192, 41, 0.5f);

    using Poison = void (*) (Engine&);
    // Each poison writes NaN or infinity into one piece of recursive or running state: a tube
    // high-pass, the band split, the peak, an auto-gain weighting filter, the limiter state or the
    // auto-gain energy.
    const Poison poisons[] = {
        [] (Engine& e) { e.tubeStages[0].highPass[0].s1 = std::numeric_limits<double>::quiet_NaN(); },
        [] (Engine& e) { e.bandSplit.channels[1].s240 = std::numeric_limits<double>::infinity(); },
        [] (Engine& e) { e.peak = std::numeric_limits<float>::quiet_NaN(); },
        [] (Engine& e) { e.autoGainOutWeighting[0].shelf.s2 = std::numeric_limits<double>::quiet_NaN(); },
        [] (Engine& e) { e.limiter.stateDb = std::numeric_limits<float>::quiet_NaN(); },
        [] (Engine& e) { e.autoGainEnergy[1][1] = std::numeric_limits<double>::quiet_NaN(); },
    };

    for (size_t p = 0; p < std::size (poisons); ++p)
    {
        // The fresh rig is not prepared until the poisoned one has recovered. Its preparation then
        // gives the reference state the poisoned engine must match from sample 4352 on.
        Rig poisoned, fresh;
        poisoned.setAllLoud();
        fresh.setAllLoud();
        poisoned.prepare (rate, 256);

        std::vector<float> left (material), right (material);
        // Sixteen blocks (4096 samples) run before the poison, so the engine holds real state when
        // the poison is written.
        for (int start = 0; start < 4096; start += 256)
            poisoned.process (left.data() + start, right.data() + start, 256);

        poisons[p] (poisoned.engine);
        poisoned.process (left.data() + 4096, right.data() + 4096, 256);
        SCOPED_TRACE ("poison " + std::to_string (p));
        // Only the left channel of the call that finds the bad state is checked for silence.
        for (int i = 4096; i < 4096 + 256; ++i)
            ASSERT_EQ (left[static_cast<size_t> (i)], 0.0f) << "the call that found the bad state must be silent";

        // From here on the poisoned engine matches one prepared at this point.
        fresh.prepare (rate, 256);
        std::vector<float> freshLeft (material), freshRight (material);
        for (int start = 4352; start < 8192; start += 256)
        {
            poisoned.process (left.data() + start, right.data() + start, 256);
            fresh.process (freshLeft.data() + start, freshRight.data() + start, 256);
        }

        // Both channels must match the fresh engine bit for bit for the remaining 3840 samples.
        // The fresh engine's first 4352 samples are never processed or compared.
        for (int i = 4352; i < 8192; ++i)
        {
            ASSERT_EQ (left[static_cast<size_t> (i)], freshLeft[static_cast<size_t> (i)]) << "sample " << i;
            ASSERT_EQ (right[static_cast<size_t> (i)], freshRight[static_cast<size_t> (i)]) << "sample " << i;
        }
    }
}

TEST (Engine, UnpreparedOrZeroSizedPreparationIsSafe)
{
    auto e = std::make_unique<Engine>();
    float left[16], right[16];
    for (int i = 0; i < 16; ++i)
        left[i] = right[i] = 2.0f * static_cast<float> (i);

    // The samples run up to 30, far above the ceiling, yet an unprepared engine must return them
    // unchanged and report no reduction.
    e->process (left, right, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (left[i], 2.0f * static_cast<float> (i)) << "an unprepared engine leaves the samples alone";
    EXPECT_EQ (e->maxGainReductionDb.load(), 0.0f);

    // A host that prepares with no block size still gets one-sample calls processed.
    e->prepare (48000.0, 0);
    ASSERT_GE (e->oversampler.stages[0].buffers[0].size(), 2u);
    ASSERT_GE (e->oversampler.stages[1].buffers[0].size(), 4u);
    for (int i = 0; i < 16; ++i)
    {
        e->process (left + i, right + i, 1);
        EXPECT_TRUE (std::isfinite (left[i]));
        EXPECT_LE (std::abs (left[i]), ceiling);
    }
}

TEST (Engine, MaxGainReductionIsPublishedPerCallAndSurvivesPreparation)
{
    Rig rig;
    rig.set (ParameterIds::glue, 100.0f);
    rig.prepare (48000.0, 512);

    // The input is a full-scale sine at 0.05 rad per sample, about 382 Hz at 48 kHz. After 40
    // blocks (about 0.43 s), basic GLUE 100 % must show between 2 and 3 dB of reduction.
    std::vector<float> left (512), right (512);
    float last = 0.0f;
    for (int block = 0; block < 40; ++block)
    {
        for (int i = 0; i < 512; ++i)
            left[static_cast<size_t> (i)] = right[static_cast<size_t> (i)] = std::sin (0.05f * static_cast<float> (block * 512 + i));
        rig.process (left.data(), right.data(), 512);
        last = rig.engine.maxGainReductionDb.load();
    }

    EXPECT_GT (last, 2.0f);
    EXPECT_LE (last, 3.0f);

    // In silence, from the end of the 20 ms hold, grDb only falls. Each call then publishes the
    // largest grDb of that call, which is its first tick's: below the value the call started from
    // and above the one it ends with, so neither the last value nor the largest of an earlier call.
    for (int block = 0; block < 20; ++block)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        const float before = rig.engine.grDb;
        rig.process (left.data(), right.data(), 512);
        const float after = rig.engine.grDb;
        last = rig.engine.maxGainReductionDb.load();

        if (block >= 3) // 32 ms of silence: the hold is over
        {
            EXPECT_LE (last, before) << "silent call " << block;
            EXPECT_GT (last, after) << "silent call " << block;
        }
    }

    // After 20 silent blocks (10240 samples, about 213 ms), the value has decayed below 0.01 dB
    // but has not reached zero.
    EXPECT_LT (last, 0.01f) << "after 200 ms of silence";
    EXPECT_GT (last, 0.0f);

    // Preparing again does not reset the meter, so it still shows the value from the last call.
    rig.prepare (48000.0, 512);
    EXPECT_EQ (rig.engine.maxGainReductionDb.load(), last) << "preparation keeps the last published value";
}
