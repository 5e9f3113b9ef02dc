#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/ExactFloat.h"

namespace
{
    // The engine is large (the limiter's rings); keep it on the heap.
    std::unique_ptr<Engine> makeEngine (double sampleRate, float glue, bool advanced = false,
                                        float ratio = 2.0f, float thresholdDb = -30.0f)
    {
        auto engine = std::make_unique<Engine>();
        engine->glueTarget = glue;
        engine->advancedSettings.enabled = advanced;
        engine->advancedSettings.ratio = ratio;
        engine->advancedSettings.thresholdDb = thresholdDb;
        engine->prepare (sampleRate, 64);
        return engine;
    }

    // Runs the GLUE step as the engine does, on a steady level for a number of base-rate samples.
    void runSteady (Engine& e, float level, int baseSamples)
    {
        for (int i = 0; i < baseSamples; ++i)
            for (int k = 0; k < e.controlInterval; ++k)
            {
                float L = level, R = -level;
                e.processGlue (L, R, level, -level);
                e.controlCounter = (e.controlCounter + 1) & (e.controlInterval - 1);
            }
    }

    float dbToGain (float dB) { return std::pow (10.0f, dB / 20.0f); }
}

TEST (Glue, BasicModeTableAtASteadyFullScalePeak)
{
    struct Row { float glue; float reductionDb; float makeupDb; };
    const Row rows[] = { { 0.0f, 0.0f, 0.0f }, { 0.5f, 1.50f, 0.75f }, { 1.0f, 2.9997f, 1.5f } };

    for (const auto& row : rows)
    {
        auto e = makeEngine (48000.0, row.glue);
        runSteady (*e, 1.0f, 48000);

        SCOPED_TRACE ("GLUE " + std::to_string (row.glue));
        EXPECT_NEAR (e->grDb, row.reductionDb, 0.0005f);
        EXPECT_NEAR (e->gain, dbToGain (row.makeupDb - e->grDb), 1e-6f);
    }
}

TEST (Glue, BasicModeNeverReducesMoreThanThreeDecibels)
{
    auto e = makeEngine (44100.0, 1.0f);
    float largest = 0.0f;

    for (int i = 0; i < 8000; ++i)
    {
        runSteady (*e, 1000.0f, 10);
        largest = std::max (largest, e->grDb);
    }

    EXPECT_LE (largest, 3.0f) << "a peak of +60 dBFS";
    EXPECT_GT (largest, 2.999f);
}

TEST (Glue, KneeFollowsTheThresholdOfTheGlueAmount)
{
    // The threshold is -18 - 12 g dB and the limit 3 g dB: at GLUE 50 % -24 dB and 1.5 dB, so a
    // peak right at the threshold sits in the middle of the knee, r = 3 x 0.5 x 3 / 12 = 0.375,
    // and gives 1.5 tanh(0.25); 3 dB over it the straight part starts, 1.5 tanh(1.5 / 1.5).
    struct Row { float glue; float peakDb; float reductionDb; };
    const Row rows[] = {
        { 1.0f, -30.0f, 0.373f }, { 1.0f, -27.0f, 1.386f }, { 1.0f, -33.0f, 0.0f }, { 1.0f, -40.0f, 0.0f },
        { 0.5f, -24.0f, 1.5f * std::tanh (0.25f) }, { 0.5f, -21.0f, 1.5f * std::tanh (1.0f) }, { 0.5f, -30.0f, 0.0f },
    };

    EXPECT_NEAR (1.5f * std::tanh (0.25f), 0.367f, 0.0005f);

    for (const auto& row : rows)
    {
        auto e = makeEngine (48000.0, row.glue);
        runSteady (*e, dbToGain (row.peakDb), 48000);
        EXPECT_NEAR (e->grDb, row.reductionDb, 0.0005f) << "GLUE " << row.glue << ", peak " << row.peakDb << " dBFS";
    }
}

TEST (Glue, AttackAndReleaseTimes)
{
    // A step 10 dB over the threshold (GLUE 100 %, basic mode: -30 dB) aims at 3 tanh(5 / 3) =
    // 2.79 dB. With the 80 ms attack grDb covers 1 - e^(-10 / 80) = 12 % of that in 10 ms and
    // 1 - e^-1 = 63 % in 80 ms. After the step back to silence the peak is held for 20 ms, and
    // once the target has fallen to 0 (the peak 13 dB down, 15 ms later) every 10 ms takes grDb
    // down by e^-1: the 10 ms release. The per-sample step at 48 kHz, and the engine's block path
    // at 192 kHz (no oversampling, so the step reaches GLUE as it is).
    for (const bool throughEngine : { false, true })
    {
        SCOPED_TRACE (throughEngine ? "engine at 192 kHz" : "GLUE step at 48 kHz");
        const double rate = throughEngine ? 192000.0 : 48000.0;
        auto e = makeEngine (rate, 1.0f);
        const auto ms = [rate] (double t) { return static_cast<int> (std::lround (t * 0.001 * rate)); };
        const auto run = [&] (float level, int baseSamples)
        {
            if (! throughEngine)
            {
                runSteady (*e, level, baseSamples);
                return;
            }

            float left[64], right[64];
            for (int done = 0; done < baseSamples; done += 64)
            {
                const int n = std::min (64, baseSamples - done);
                std::fill (left, left + n, level);
                std::fill (right, right + n, -level);
                e->process (left, right, n);
            }
        };

        const float target = 3.0f * std::tanh (5.0f / 3.0f);
        const float level = dbToGain (-20.0f);

        run (level, ms (10.0));
        EXPECT_LT (e->grDb, 0.2f * target) << "after 10 ms";
        EXPECT_NEAR (e->grDb / target, 1.0 - std::exp (-10.0 / 80.0), 0.005) << "after 10 ms";
        run (level, ms (70.0));
        EXPECT_NEAR (e->grDb / target, 1.0 - std::exp (-1.0), 0.005) << "after 80 ms";
        run (level, ms (920.0));
        // In float, grDb stops moving once a step toward the target is below half its ulp.
        const float deadBand = 0.5f * (std::nextafter (target, 4.0f) - target) / (1.0f - e->attackCoeff);
        EXPECT_NEAR (e->grDb, target, deadBand + 1e-5f) << "after 1 s";

        const float steady = e->grDb;
        run (0.0f, ms (20.0));
        EXPECT_NEAR (e->grDb, steady, 0.0001f) << "at the end of the hold";
        run (0.0f, ms (20.0));
        const float released = e->grDb;
        EXPECT_LT (released, steady);
        run (0.0f, ms (10.0));
        EXPECT_NEAR (e->grDb / released, std::exp (-1.0), 0.001) << "10 ms of release";
        run (0.0f, ms (10.0));
        EXPECT_NEAR (e->grDb / released, std::exp (-2.0), 0.001) << "20 ms of release";
    }
}

TEST (Glue, AdvancedModeDepthRatioAndThreshold)
{
    struct Row { float glue; float ratio; float reductionDb; };
    // 24 tanh(15 / 24) at ratio 4, 20 dB over a -30 dB threshold; GLUE scales it.
    const float full = 24.0f * std::tanh (15.0f / 24.0f);
    const Row rows[] = { { 1.0f, 4.0f, full }, { 0.5f, 4.0f, 0.5f * full }, { 0.0f, 4.0f, 0.0f },
                         { 1.0f, 1.0f, 0.0f }, { 1.0f, 0.5f, 0.0f } };

    EXPECT_NEAR (full, 13.31f, 0.005f);

    for (const auto& row : rows)
    {
        auto e = makeEngine (48000.0, row.glue, true, row.ratio, -30.0f);
        runSteady (*e, dbToGain (-10.0f), 48000);

        SCOPED_TRACE ("GLUE " + std::to_string (row.glue) + ", ratio " + std::to_string (row.ratio));
        EXPECT_NEAR (e->grDb, row.reductionDb, 0.002f);
        // No makeup in the advanced mode; exactly unity once nothing is reduced.
        if (ExactFloat::sameValue (row.reductionDb, 0.0f))
        {
            EXPECT_EQ (e->gain, 1.0f);
        }
        else
        {
            EXPECT_NEAR (e->gain, dbToGain (-e->grDb), 1e-6f);
        }
    }
}

TEST (Glue, CoefficientsFollowTheRateAndTheMode)
{
    auto e = makeEngine (48000.0, 0.5f);
    EXPECT_NEAR (e->attackCoeff, 0.99973965f, 1e-8f);
    EXPECT_NEAR (e->releaseCoeff, 0.99791884f, 1e-8f);
    EXPECT_NEAR (e->peakReleaseCoeff, 0.99947929f, 1e-8f);
    EXPECT_EQ (e->holdSamples, 3840);
    EXPECT_EQ (e->cachedAttackMs, 80.0f);
    EXPECT_EQ (e->cachedReleaseMs, 10.0f);

    for (bool advanced : { false, true })
    {
        auto f = makeEngine (48000.0, 0.5f, advanced);
        f->prepare (96000.0, 64);
        SCOPED_TRACE (advanced ? "advanced" : "basic");
        EXPECT_EQ (f->attackCoeff, static_cast<float> (std::exp (-1.0 / (0.08 * 96000.0))));
        EXPECT_EQ (f->releaseCoeff, static_cast<float> (std::exp (-1.0 / (0.01 * 96000.0))));
        EXPECT_EQ (f->peakReleaseCoeff, static_cast<float> (std::exp (-1.0 / (0.01 * 192000.0))));
        EXPECT_EQ (f->holdSamples, 3840);
    }

    // Advanced times act at the next control tick, floored at 0.1 ms; the peak follower's
    // release follows the release time at the oversampled rate.
    e->advancedSettings.enabled = true;
    e->advancedSettings.attackMs = 0.01f;
    e->advancedSettings.releaseMs = 200.0f;
    runSteady (*e, 0.1f, 1);
    EXPECT_EQ (e->attackCoeff, static_cast<float> (std::exp (-1.0 / (static_cast<double> (0.1f) * 0.001 * 48000.0))));
    EXPECT_EQ (e->releaseCoeff, static_cast<float> (std::exp (-1.0 / (0.2 * 48000.0))));
    EXPECT_EQ (e->peakReleaseCoeff, static_cast<float> (std::exp (-1.0 / (0.2 * 192000.0))));

    // Back in the basic mode, its own times return at the next tick.
    e->advancedSettings.enabled = false;
    runSteady (*e, 0.1f, 1);
    EXPECT_NEAR (e->attackCoeff, 0.99973965f, 1e-8f);
    EXPECT_NEAR (e->releaseCoeff, 0.99791884f, 1e-8f);
    EXPECT_NEAR (e->peakReleaseCoeff, 0.99947929f, 1e-8f);
}

TEST (Glue, PeakHoldsForHoldSamplesThenDecays)
{
    auto e = makeEngine (48000.0, 0.0f);
    const int hold = e->holdSamples;

    float L = 0.5f, R = -0.25f;
    e->processGlue (L, R, 0.0f, 0.0f);
    EXPECT_EQ (e->peak, 0.5f);

    for (int i = 1; i <= hold; ++i)
    {
        float l = 0.0f, r = 0.0f;
        e->processGlue (l, r, 0.0f, 0.0f);
        ASSERT_EQ (e->peak, 0.5f) << "held for " << hold << " samples, dropped after " << i;
    }

    float l = 0.0f, r = 0.0f;
    e->processGlue (l, r, 0.0f, 0.0f);
    EXPECT_EQ (e->peak, 0.5f * e->peakReleaseCoeff);
}

TEST (Glue, GainReachesItsTargetInEqualSteps)
{
    for (double rate : { 48000.0, 96000.0, 192000.0 })
    {
        auto e = makeEngine (rate, 1.0f);
        const int n = e->controlInterval;
        std::vector<float> gains;

        for (int k = 0; k < n; ++k)
        {
            float L = 1.0f, R = 1.0f;
            e->processGlue (L, R, 1.0f, 1.0f);
            gains.push_back (e->gain);
            e->controlCounter = (e->controlCounter + 1) & (n - 1);
        }

        // The target of this control period: makeup 1.5 dB less the reduction after one tick.
        const float G = std::exp ((1.5f - e->grDb) * 0.115129254758358f);
        const float step = (G - 1.0f) / static_cast<float> (n);

        SCOPED_TRACE ("rate " + std::to_string (rate));
        EXPECT_NE (step, 0.0f);
        for (int k = 0; k < n; ++k)
            EXPECT_NEAR (gains[static_cast<size_t> (k)], 1.0f + step * static_cast<float> (k + 1), 5e-7f) << "sample " << k;
        EXPECT_NEAR (gains.back(), G, 5e-7f);
    }
}

TEST (Glue, LoudnessCompensationIsClampedAndHoldsInSilence)
{
    struct Row { bool advanced; float inputLevel; float outputLevel; float expected; };
    const Row rows[] = {
        { false, 0.001f, 1.0f, 0.25118864f },  // much louder after HEAT: -12 dB at most
        { false, 1.0f, 0.001f, 1.5848932f },   // much quieter: +4 dB at most in the basic mode
        { true, 1.0f, 0.001f, 15.848932f },    // +24 dB in the advanced mode
        { true, 0.5f, 0.25f, 2.0f },           // in between: the level ratio
    };

    for (const auto& row : rows)
    {
        // GLUE 0 keeps the compressor gain at exactly 1 in the basic mode; in the advanced mode
        // ratio 1 does.
        auto e = makeEngine (48000.0, 0.0f, row.advanced, 1.0f);

        const int n = e->controlInterval;
        for (int i = 0; i < 3 * 48000; ++i)
        {
            const float s = std::sin (2.0f * 3.14159265f * 1000.0f * static_cast<float> (i) / 48000.0f);
            for (int k = 0; k < n; ++k)
            {
                float L = row.outputLevel * s, R = row.outputLevel * s;
                e->processGlue (L, R, row.inputLevel * s, row.inputLevel * s);
                e->controlCounter = (e->controlCounter + 1) & (n - 1);
            }
        }

        SCOPED_TRACE ((row.advanced ? "advanced, in " : "basic, in ") + std::to_string (row.inputLevel)
                      + ", out " + std::to_string (row.outputLevel));
        EXPECT_EQ (e->gain, 1.0f);
        EXPECT_NEAR (e->autoGain, row.expected, row.expected * 2e-3f);

        const float held = e->autoGain;
        runSteady (*e, 0.0f, 48000);
        EXPECT_EQ (e->autoGain, held) << "silence must leave the compensation where it was";
    }
}
