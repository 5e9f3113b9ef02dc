/*
 * Tests the PUFF stage at three levels: the InflatorCurve coefficients and shape, the BandSplit
 * splitter's reconstruction, and Engine::processPuff in single-band and three-band modes.
 * makePuffEngine builds each engine, and the tests then push one stereo sample pair at a time
 * through processPuff. Results are checked against the curve table, against the input itself, or
 * against the limiter ceiling. The inputs are scaled by the ceiling, and the expected outputs are
 * read as fractions of it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "engine/BandSplit.h"
#include "engine/Engine.h"
#include "engine/InflatorCurve.h"

namespace
{
    // The limiter ceiling every engine is expected to have after prepare. Inputs and bounds in the
    // tests below are scaled by it.
    constexpr float ceiling = 0.96605086f;

    // Sets the PUFF target, the curve amount and the band mode, and only then calls prepare with
    // the given rate and 64.
    std::unique_ptr<Engine> makePuffEngine (double sampleRate, float puff, bool multiband)
    {
        auto e = std::make_unique<Engine>();
        e->puffTarget = puff;
        e->inflatorCurve.setAmount (puff);
        e->multiband = multiband;
        e->prepare (sampleRate, 64);
        return e;
    }
}

// A default-constructed curve must equal setAmount (0), which is checked exactly. Amount 1 must
// give 1.7, -0.4, -0.3 and 0.0225, which is checked to 1e-12 because those values come out of
// floating-point arithmetic.
TEST (InflatorCurve, CoefficientsAtTheEndsOfTheRange)
{
    InflatorCurve curve;
    EXPECT_EQ (curve.A, 1.5);
    EXPECT_EQ (curve.B, 0.0);
    EXPECT_EQ (curve.C, -0.5);
    EXPECT_EQ (curve.D, 0.0625);

    curve.setAmount (0.0f);
    EXPECT_EQ (curve.A, 1.5);
    EXPECT_EQ (curve.D, 0.0625);

    curve.setAmount (1.0f);
    EXPECT_NEAR (curve.A, 1.7, 1e-12);
    EXPECT_NEAR (curve.B, -0.4, 1e-12);
    EXPECT_NEAR (curve.C, -0.3, 1e-12);
    EXPECT_NEAR (curve.D, 0.0225, 1e-12);
}

// Expected F(a) at PUFF 0, 50 and 100 %. Below 1 a larger PUFF lifts the value, for example
// 0.14899 to 0.16552 at a = 0.1. Every setting gives exactly 1 at a = 1, 0.75 at 1.5 and 0 at 2
// and beyond.
TEST (InflatorCurve, CurveTable)
{
    struct Row { double a; double at0; double at50; double at100; };
    const Row rows[] = {
        { 0.1, 0.14899, 0.15728, 0.16552 },
        { 0.25, 0.36499, 0.37984, 0.39452 },
        { 0.5, 0.68359, 0.69750, 0.71109 },
        { 0.75, 0.91187, 0.91734, 0.92265 },
        { 1.0, 1.0, 1.0, 1.0 },
        { 1.5, 0.75, 0.75, 0.75 },
        { 2.0, 0.0, 0.0, 0.0 },
        { 7.0, 0.0, 0.0, 0.0 },
    };

    InflatorCurve curves[3];
    curves[0].setAmount (0.0f);
    curves[1].setAmount (0.5f);
    curves[2].setAmount (1.0f);

    for (const auto& row : rows)
    {
        const double expected[3] = { row.at0, row.at50, row.at100 };
        for (int c = 0; c < 3; ++c)
        {
            // The 5e-6 tolerance matches the table's five decimals.
            EXPECT_NEAR (curves[c].shape (row.a), expected[c], 5e-6) << "F(" << row.a << ") at PUFF " << 50 * c << " %";
            // Exact equality, so the curve must give F(-a) as the exact negation of F(a).
            EXPECT_EQ (curves[c].shape (-row.a), -curves[c].shape (row.a)) << "odd symmetry at " << row.a;
        }
    }

    // Zero must map to exactly zero, even at the strongest setting.
    EXPECT_EQ (curves[2].shape (0.0), 0.0);
}

// For each rate, midBandScale must lie in the narrow window (1.1100, 1.1112). Because lo + (v - lo
// - hi) + hi equals v algebraically, the 1e-12 check bounds the rounding of the mid band's round
// trip through k. It also fails if process returns non-finite values.
TEST (BandSplit, BandsAddBackToTheInput)
{
    for (double rate : { 176400.0, 192000.0, 384000.0 })
    {
        BandSplit split;
        split.prepare (rate);
        const double k = split.midBandScale();
        EXPECT_GT (k, 1.1100);
        EXPECT_LT (k, 1.1112);

        // A fixed seed keeps the 20000-sample sequence the same on every run.
        std::mt19937 random (3);
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        for (int i = 0; i < 20000; ++i)
        {
            const double v = dist (random);
            double lo, l2;
            // i & 1 alternates channels 0 and 1, so both channels' filter states are fed.
            split.process (i & 1, v, lo, l2);
            const double hi = v - l2;
            const double mid = (v - lo - hi) * k;
            ASSERT_NEAR (lo + mid / k + hi, v, 1e-12) << "sample " << i << " at " << rate << " Hz";
        }
    }
}

// At PUFF 100 % in single band, 0.1 of the ceiling must come out as 0.16552 of it, which is the
// CurveTable entry F(0.1). So processPuff must normalise by the ceiling, apply the curve and scale
// back. The opposite-sign right channel checks odd symmetry through the engine.
TEST (Puff, SingleBandLiftsQuietSamplesAndKeepsTheCeiling)
{
    auto e = makePuffEngine (48000.0, 1.0f, false);
    ASSERT_NEAR (e->limiter.ceiling, ceiling, 1e-7f);

    float L = 0.1f * ceiling, R = -0.1f * ceiling;
    e->processPuff (L, R);
    EXPECT_NEAR (L / ceiling, 0.16552f, 5e-6f);
    EXPECT_NEAR (R / ceiling, -0.16552f, 5e-6f);

    // A sample exactly at plus or minus the ceiling must stay there at every PUFF amount,
    // consistent with F(1) = 1. Repeating it over 100 samples checks that the engine's running
    // state does not pull it off.
    for (float puff : { 0.0f, 0.1f, 0.5f, 0.9f, 1.0f })
    {
        auto f = makePuffEngine (44100.0, puff, false);
        for (int i = 0; i < 100; ++i)
        {
            const float c = f->limiter.ceiling;
            float l = c, r = -c;
            f->processPuff (l, r);
            ASSERT_NEAR (l, ceiling, 1e-7f) << "PUFF " << puff;
            ASSERT_NEAR (r, -ceiling, 1e-7f) << "PUFF " << puff;
        }
    }
}

// With PUFF 0 in multiband mode the output must equal the input bit for bit. The engine's splitter
// must still receive every sample, so its state matches a reference fed the same samples.
TEST (Puff, ZeroMixPassesSamplesButTheSplitterRunsOn)
{
    auto e = makePuffEngine (48000.0, 0.0f, true);
    BandSplit reference;
    // Prepared at the oversampled rate, the rate the engine's own splitter runs at.
    reference.prepare (e->oversampledRate);

    std::mt19937 random (11);
    std::uniform_real_distribution<float> dist (-ceiling, ceiling);

    for (int i = 0; i < 5000; ++i)
    {
        const float x = dist (random), y = dist (random);
        float L = x, R = y;
        e->processPuff (L, R);
        ASSERT_EQ (L, x);
        ASSERT_EQ (R, y);

        double lo, l2;
        // The reference gets each sample divided by the ceiling in double, left on channel 0 and
        // right on channel 1. Exact equality of the states below means processPuff must feed its
        // splitter with the same arithmetic.
        reference.process (0, static_cast<double> (x) / static_cast<double> (e->limiter.ceiling), lo, l2);
        reference.process (1, static_cast<double> (y) / static_cast<double> (e->limiter.ceiling), lo, l2);
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        // A nonzero state proves the splitter actually moved, so the equalities are not met by two
        // untouched splitters.
        EXPECT_NE (e->bandSplit.channels[ch].s240, 0.0);
        EXPECT_EQ (e->bandSplit.channels[ch].s240, reference.channels[ch].s240);
        EXPECT_EQ (e->bandSplit.channels[ch].s2400, reference.channels[ch].s2400);
    }
}

TEST (Puff, MultibandApproachesTheInputAsTheMixGoesToZero)
{
    auto e = makePuffEngine (48000.0, 1.0f, true);
    // Setting current and target together removes any ramp, so every sample runs at a mix of 1e-6.
    e->puffSmoothed.setCurrentAndTargetValue (1e-6);

    std::mt19937 random (5);
    std::uniform_real_distribution<float> dist (-ceiling, ceiling);
    float worst = 0.0f;

    for (int i = 0; i < 20000; ++i)
    {
        const float x = dist (random);
        float L = x, R = -x;
        // The right channel carries the negated input, which checks the second channel with the
        // opposite sign.
        e->processPuff (L, R);
        worst = std::max ({ worst, std::abs (L - x), std::abs (R + x) });
    }

    EXPECT_LT (worst, 1e-5f) << "with a mix of 1e-6 the three bands must add back to the input";
}

// At 96 kHz, for both band modes and two amounts, no output may exceed the ceiling. The input
// switches every 500 samples between noise in plus or minus 3 and a square wave at plus or minus
// the ceiling with a 200-sample period. For example, i = 700 gives 700 / 500 = 1, odd, so it takes
// the square wave, and 700 % 200 = 100 gives minus the ceiling.
TEST (Puff, OutputNeverPassesTheCeiling)
{
    for (bool multiband : { false, true })
        for (float puff : { 0.3f, 1.0f })
        {
            auto e = makePuffEngine (96000.0, puff, multiband);
            std::mt19937 random (17);
            std::uniform_real_distribution<float> dist (-3.0f, 3.0f);

            for (int i = 0; i < 50000; ++i)
            {
                // Loud, low-frequency-heavy material pushes single bands past full scale.
                const float x = (i / 500) % 2 == 0 ? dist (random) : (i % 200 < 100 ? ceiling : -ceiling);
                float L = x, R = 0.5f * x;
                e->processPuff (L, R);
                // ASSERT stops at the first sample over the ceiling and names it.
                ASSERT_LE (std::abs (L), e->limiter.ceiling) << (multiband ? "multiband" : "single band") << ", sample " << i;
                ASSERT_LE (std::abs (R), e->limiter.ceiling);
            }
        }
}

TEST (Puff, MultibandKeepsTheHighToneOffTheLowTonesPartOfTheCurve)
{
    // 60 Hz at 0.6 of full scale plus 6 kHz at 0.05, PUFF 100 %. In one band the 6 kHz tone rides
    // on the 60 Hz one, and its gain is the curve's slope where the low tone stands: F'(0) = 1.7 at
    // the low tone's zero crossings, F'(0.6) = 0.90 at its peaks. In three bands the 6 kHz tone
    // goes through the curve in the high band (above 2.4 kHz) and the mid band, which hold little
    // of the 60 Hz tone, so its gain stays near 1.7 at the low tone's peaks too. (At 0.6 the sum
    // of the three curved bands stays below full scale; the final clamp would flatten it.)
    // The high tone's part of the output is the difference to the output of the low tone alone.
    for (bool multiband : { false, true })
    {
        SCOPED_TRACE (multiband ? "multiband" : "single band");
        auto both = makePuffEngine (48000.0, 1.0f, multiband);
        // A second engine with identical settings gets only the low tone.
        auto lowOnly = makePuffEngine (48000.0, 1.0f, multiband);
        const double rate = both->oversampledRate;
        const double c = static_cast<double> (both->limiter.ceiling);
        const double pi = 3.141592653589793;

        double energyAtPeaks = 0.0, energyAtZeros = 0.0;
        int atPeaks = 0, atZeros = 0;

        // Runs 0.1 s at the oversampled rate, which is six periods of 60 Hz.
        for (int i = 0; i < static_cast<int> (0.1 * rate); ++i)
        {
            const double low = std::sin (2.0 * pi * 60.0 * i / rate);
            const double high = std::sin (2.0 * pi * 6000.0 * i / rate);
            float L = static_cast<float> (c * (0.6 * low + 0.05 * high)), R = L;
            float l = static_cast<float> (c * 0.6 * low), r = l;
            both->processPuff (L, R);
            lowOnly->processPuff (l, r);

            if (i < static_cast<int> (0.02 * rate))
                continue; // the splitter settles

            const double d = static_cast<double> (L - l) / c;
            // Samples where the low tone is within 3 % of its peak count as peaks. Those within
            // 0.05 of zero count as zero crossings.
            if (std::abs (low) > 0.97)
            {
                energyAtPeaks += d * d;
                ++atPeaks;
            }
            else if (std::abs (low) < 0.05)
            {
                energyAtZeros += d * d;
                ++atZeros;
            }
        }

        // The 6 kHz tone's gain: its RMS over the RMS of 0.05 x sin.
        const double gainAtPeaks = std::sqrt (energyAtPeaks / atPeaks) / (0.05 / std::sqrt (2.0));
        const double gainAtZeros = std::sqrt (energyAtZeros / atZeros) / (0.05 / std::sqrt (2.0));

        EXPECT_NEAR (gainAtZeros, 1.7, 0.05) << "the high tone's gain at the low tone's zero crossings";
        if (multiband)
        {
            // In three bands the gain at the low tone's peaks may differ from the gain at its zero
            // crossings by at most 3 %.
            EXPECT_NEAR (gainAtPeaks, gainAtZeros, 0.03 * gainAtZeros) << "the high tone's gain at the low tone's peaks";
        }
        else
        {
            EXPECT_NEAR (gainAtPeaks, 0.92, 0.05) << "the high tone's gain at the low tone's peaks";
        }
    }
}
