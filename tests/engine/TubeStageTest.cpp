/*
 * Tests the HEAT tube stage: tubeShape against the exact biased tanh, and the mapping from an
 * amount to drive, mix and makeup for both stages. It also covers exact bypass with frozen state,
 * silence and decay, the positive-only envelope, and prepare. The last test runs the per-sample
 * and block forms of the two-stage cascade against ReferenceStage, a double-precision restatement
 * of the stage. ReferenceStage drives the sample and tracks an envelope of its positive part, then
 * biases the curve by a quarter of that envelope. It keeps only what the curve adds to the dry
 * sample, filters that, mixes it back and applies makeup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "engine/TubeStage.h"

namespace
{
    // tanh shifted by 0.35, offset so that f(0) = 0, and divided by tanh's slope at 0.35 so that
    // the slope at the origin is 1. For example, tanh(0.35) ≈ 0.3364 and 1 - 0.3364² ≈ 0.8868, so
    // f(1) = (tanh(1.35) - 0.3364) / 0.8868 ≈ (0.8741 - 0.3364) / 0.8868 ≈ 0.6063.
    double referenceShape (double x)
    {
        const double t0 = std::tanh (0.35);
        return (std::tanh (x + 0.35) - t0) / (1.0 - t0 * t0);
    }

    // A gain of 1 gives 0 dB.
    float toDb (float gain) { return 20.0f * std::log10 (gain); }
}

TEST (TubeShape, FixedPointsAndAsymptotes)
{
    struct Case { float x; float expected; float tolerance; };
    // The asymptotes follow from tanh's limits: (1 - 0.3364) / 0.8868 ≈ 0.7483 and (-1 - 0.3364) /
    // 0.8868 ≈ -1.5069. Inputs of ±1e30 must land on them too, with no overflow.
    const Case cases[] = {
        { 0.0f, 0.0f, 1e-6f },
        { 1.0f, 0.6062771f, 1e-6f },
        { -1.0f, -1.0238980f, 1e-6f },
        { 50.0f, 0.7482926f, 1e-6f },
        { 1e30f, 0.7482926f, 1e-6f },
        { -50.0f, -1.5068762f, 1e-6f },
        { -1e30f, -1.5068762f, 1e-6f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (tubeShape (c.x), c.expected, c.tolerance) << "tubeShape(" << c.x << ")";
}

TEST (TubeShape, FollowsTheBiasedTanhAcrossTheBranchPoints)
{
    // The three branches meet at x + 0.35 = +-5 and +-9; each must agree with the exact curve on
    // both sides of every branch point, so no step appears where the approximation changes.
    const float branchPoints[] = { 5.0f, -5.0f, 9.0f, -9.0f };

    for (float u : branchPoints)
    {
        // Places x + 0.35 on the branch point u, up to float rounding.
        const float x = u - 0.35f;
        for (float dx : { -1e-3f, 0.0f, 1e-3f })
        {
            const float y = tubeShape (x + dx);
            EXPECT_NEAR (y, referenceShape (static_cast<double> (x + dx)), 2e-6)
                << "near the branch point x + 0.35 = " << u << ", dx " << dx;
        }

        // Near plus or minus 5 and 9 the curve's slope is tiny, so over a 1e-4 step the true
        // change is far below 1e-5. Any larger jump would come from a branch switch.
        EXPECT_NEAR (tubeShape (x - 1e-4f), tubeShape (x), 1e-5f) << "step at the branch point " << u;
    }

    // And everywhere in between, at the level of single precision.
    double worst = 0.0;
    // 8001 points from -10 to 10 in steps of 0.0025.
    for (int i = -4000; i <= 4000; ++i)
    {
        const float x = static_cast<float> (i) * 0.0025f;
        worst = std::max (worst, std::abs (tubeShape (x) - referenceShape (x)));
    }
    EXPECT_LT (worst, 3e-6) << "largest deviation from (tanh(x + 0.35) - tanh(0.35)) / (1 - tanh^2(0.35)) on -10 .. 10";

    // Slope 1 through the origin.
    EXPECT_NEAR ((tubeShape (1e-3f) - tubeShape (-1e-3f)) / 2e-3f, 1.0f, 1e-3f);
}

// Each row gives h, then stage one's drive in dB, mix and makeup in dB, then the second stage's
// amount and its three values. ReferenceStage's formulas agree, for example at h = 0.5: drive
// 8·0.25 + 4 + 4 = 10 dB, mix 0.85 / 1.85 ≈ 0.4595, makeup 1.5·0.25 = 0.375 dB. At h = 0.8 the
// second amount is the smoothstep of 2·0.8 - 1 = 0.6, which is 0.36·1.8 = 0.648.
TEST (TubeStage, StageValuesFollowTheHeatTable)
{
    struct Row
    {
        float h;
        float drive1Db, mix1, makeup1Db;
        float amount2, drive2Db, mix2, makeup2Db;
    };

    const Row rows[] = {
        { 0.0f,  4.00f, 0.0f,    0.0f,   0.0f,   4.00f,  0.0f,    0.0f },
        { 0.25f, 6.50f, 0.1919f, 0.094f, 0.0f,   4.00f,  0.0f,    0.0f },
        { 0.5f, 10.00f, 0.4595f, 0.375f, 0.0f,   4.00f,  0.0f,    0.0f },
        { 0.8f, 15.52f, 0.7228f, 0.960f, 0.648f, 12.54f, 0.6066f, 0.630f },
    };

    for (const auto& row : rows)
    {
        TubeStage one, two;
        const float amount2 = TubeStage::secondStageAmount (row.h);
        one.setAmount (row.h);
        two.setAmount (amount2);

        SCOPED_TRACE ("h = " + std::to_string (row.h));
        EXPECT_NEAR (toDb (one.drive), row.drive1Db, 0.005f);
        EXPECT_NEAR (one.mix, row.mix1, 0.00005f);
        EXPECT_NEAR (toDb (one.makeup), row.makeup1Db, 0.0005f);
        EXPECT_NEAR (amount2, row.amount2, 0.0005f);
        EXPECT_NEAR (toDb (two.drive), row.drive2Db, 0.005f);
        EXPECT_NEAR (two.mix, row.mix2, 0.00005f);
        EXPECT_NEAR (toDb (two.makeup), row.makeup2Db, 0.0005f);
    }
}

// clamp (2h - 1, 0, 1) is 0 for every h up to 0.5, so the second amount must be exactly 0. At
// amount 0 the mix fraction is 0 / 1, which is exactly 0.
TEST (TubeStage, SecondStageIsExactlyOffUpToHalfHeat)
{
    for (float h : { 0.0f, 0.1f, 0.25f, 0.4f, 0.4999f, 0.5f })
    {
        EXPECT_EQ (TubeStage::secondStageAmount (h), 0.0f) << "h = " << h;
        TubeStage stage;
        stage.setAmount (TubeStage::secondStageAmount (h));
        EXPECT_EQ (stage.mix, 0.0f) << "h = " << h;
    }

    EXPECT_GT (TubeStage::secondStageAmount (0.5001f), 0.0f);
    // h = 1 gives s = 1, and the smoothstep of 1 is exactly 1.
    EXPECT_EQ (TubeStage::secondStageAmount (1.0f), 1.0f);
}

// Once mix is 0 the stage must return each sample's exact bits and leave the envelope and filter
// states as they were, matching ReferenceStage's early return. memcmp compares the bit patterns
// directly rather than float values.
TEST (TubeStage, SkippedStagePassesSamplesBitForBitAndKeepsItsState)
{
    TubeStage stage;
    stage.prepare (192000.0);
    stage.setAmount (0.6f);

    for (int i = 0; i < 1000; ++i)
        stage.processSample (i & 1, 0.5f * std::sin (0.01f * static_cast<float> (i)));

    // A copy of the whole stage, taken to compare the states afterwards.
    const TubeStage before = stage;
    stage.setAmount (0.0f);
    ASSERT_EQ (stage.mix, 0.0f);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> dist (-4.0f, 4.0f);

    for (int i = 0; i < 1000; ++i)
    {
        const float x = dist (random);
        const float y = stage.processSample (i & 1, x);
        ASSERT_EQ (std::memcmp (&x, &y, sizeof (float)), 0) << "sample " << i << ": " << x << " became " << y;
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (stage.envelope[ch].level, before.envelope[ch].level);
        EXPECT_EQ (stage.highPass[ch].s1, before.highPass[ch].s1);
        EXPECT_EQ (stage.lowPass[ch].s2, before.lowPass[ch].s2);
    }
}

// With the envelope at 0 the bias is 0, and curve(0) minus curve(0) leaves no residue, so pure
// silence must stay exactly 0. 19200 samples is 0.1 s at 192 kHz, or ten periods of the 100 Hz
// burst.
TEST (TubeStage, SilenceGivesSilenceAndTheTailDiesAway)
{
    const double rate = 192000.0;
    TubeStage stage;
    stage.prepare (rate);
    stage.setAmount (0.8f);

    // Silence from the start: the residue is exactly 0 whatever the bias.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (stage.processSample (0, 0.0f), 0.0f);

    // A loud burst, then silence: the bias decays and leaves no offset, only the filters' tail.
    for (int i = 0; i < 19200; ++i)
        stage.processSample (0, 0.9f * std::sin (2.0f * 3.14159265f * 100.0f * static_cast<float> (i) / 192000.0f));

    float tailEarly = 0.0f, tailLate = 0.0f;
    for (int i = 0; i < 192000; ++i)
    {
        const float y = std::abs (stage.processSample (0, 0.0f));
        if (i < 19200)
            tailEarly = std::max (tailEarly, y);
        if (i >= 192000 - 19200)
            tailLate = std::max (tailLate, y);
    }

    EXPECT_GT (tailEarly, 1e-4f) << "the burst should leave a filter tail";
    // The 60 ms release decays the level by exp(-1 / 0.06) ≈ 5.8e-8 per second. A level near 0.9
    // times a drive of 15.52 dB (about 5.97) therefore ends near 3e-7, below the 1e-6 bound.
    EXPECT_LT (tailLate, 1e-9f) << "one second after the burst the output should be silent";
    EXPECT_LT (stage.envelope[0].level, 1e-6f);
}

// The envelope follows max (driven sample, 0), so negative input leaves it at exactly 0. After it
// has been raised, negative input may only take the release branch, so the level never rises.
TEST (TubeStage, NegativeSignalNeverRaisesTheEnvelope)
{
    TubeStage stage;
    stage.prepare (176400.0);
    stage.setAmount (0.8f);

    for (int i = 0; i < 5000; ++i)
    {
        stage.processSample (1, -0.8f * std::abs (std::sin (0.003f * static_cast<float> (i))));
        ASSERT_EQ (stage.envelope[1].level, 0.0f) << "sample " << i;
    }

    // After a positive burst, negative-only input lets the envelope only fall.
    for (int i = 0; i < 500; ++i)
        stage.processSample (1, 0.7f);

    float previous = stage.envelope[1].level;
    ASSERT_GT (previous, 0.0f);

    for (int i = 0; i < 5000; ++i)
    {
        stage.processSample (1, -0.9f);
        ASSERT_LE (stage.envelope[1].level, previous) << "sample " << i;
        previous = stage.envelope[1].level;
    }
}

// setAmount comes before prepare here, so prepare must not change drive, mix or makeup. It must
// still set the coefficients and reset the level to 0. For example, 2 ms at 192 kHz is 384
// samples, so attackCoeff = exp(-1/384) ≈ 0.99740.
TEST (TubeStage, PreparationSetsEnvelopeCoefficientsAndKeepsTheAmount)
{
    TubeStage stage;
    stage.setAmount (0.5f);
    const float drive = stage.drive, mix = stage.mix, makeup = stage.makeup;

    stage.prepare (192000.0);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_FLOAT_EQ (stage.envelope[ch].attackCoeff, static_cast<float> (std::exp (-1.0 / (0.002 * 192000.0))));
        EXPECT_FLOAT_EQ (stage.envelope[ch].releaseCoeff, static_cast<float> (std::exp (-1.0 / (0.06 * 192000.0))));
        EXPECT_EQ (stage.envelope[ch].level, 0.0f);
    }

    EXPECT_EQ (stage.drive, drive);
    EXPECT_EQ (stage.mix, mix);
    EXPECT_EQ (stage.makeup, makeup);
}

//==============================================================================
namespace
{
    /** One HEAT stage in double precision, written from its description: the exact biased tanh,
        stage values, envelope coefficients and filter designs all in double, nothing rounded to
        float. The product's single-precision stage must stay close to it. */
    struct ReferenceStage
    {
        // A biquad in transposed direct form II. The defaults pass the signal through unchanged.
        struct Section
        {
            double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;

            double process (double x)
            {
                const double y = b0 * x + s1;
                s1 = b1 * x - a1 * y + s2;
                s2 = b2 * x - a2 * y;
                return y;
            }
        };

        Section highPass[2], lowPass[2];
        double level[2] = { 0.0, 0.0 };
        double attack, release, drive, mix, makeup;

        // Drive is 8a² + 8a + 4 dB and makeup is 1.5a² dB. Mix is (4a³ + 0.7a) / (4a³ + 0.7a + 1),
        // which rises from 0 at a = 0 to 4.7 / 5.7 ≈ 0.825 at a = 1.
        ReferenceStage (double rate, double a)
            : attack (std::exp (-1.0 / (0.002 * rate))),
              release (std::exp (-1.0 / (0.06 * rate))),
              drive (std::pow (10.0, (8.0 * a * a + 8.0 * a + 4.0) / 20.0)),
              mix ((4.0 * a * a * a + 0.7 * a) / (4.0 * a * a * a + 0.7 * a + 1.0)),
              makeup (std::pow (10.0, 1.5 * a * a / 20.0))
        {
            const double pi = 3.141592653589793;

            for (int ch = 0; ch < 2; ++ch)
            {
                // 8 Hz high-pass and 12 kHz low-pass, both with alpha = sin w / 1.4142.
                double w = 2.0 * pi * 8.0 / rate, alpha = std::sin (w) / 1.4142, a0 = 1.0 + alpha;
                // These are the standard cookbook high-pass and low-pass, where sin w / 1.4142
                // corresponds to Q ≈ 0.707.
                highPass[ch] = { (1.0 + std::cos (w)) * 0.5 / a0, -(1.0 + std::cos (w)) / a0, (1.0 + std::cos (w)) * 0.5 / a0,
                                 -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };

                w = 2.0 * pi * 12000.0 / rate;
                alpha = std::sin (w) / 1.4142;
                a0 = 1.0 + alpha;
                lowPass[ch] = { (1.0 - std::cos (w)) * 0.5 / a0, (1.0 - std::cos (w)) / a0, (1.0 - std::cos (w)) * 0.5 / a0,
                                -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };
            }
        }

        // The one-pole envelope takes the attack coefficient only while the positive driven sample
        // rises above the level. Subtracting curve(-bias) keeps the output at zero for zero input.
        // Dividing by drive returns to input scale, and subtracting x leaves only what the curve
        // adds, which is filtered and mixed back.
        double process (int ch, double x)
        {
            if (mix <= 0.0)
                return x;

            const double c = x * drive;
            const double d = std::max (c, 0.0);
            level[ch] = d + (level[ch] - d) * (d > level[ch] ? attack : release);
            const double bias = 0.25 * level[ch];
            const double y = (referenceShape (c - bias) - referenceShape (-bias)) / drive - x;
            return (x + mix * lowPass[ch].process (highPass[ch].process (y))) * makeup;
        }
    };
}

TEST (TubeStage, BothFormsFollowTheStageInDoublePrecision)
{
    // HEAT 50 % (h = 0.26875: stage 1 only) and 100 % (h = 0.8: both stages) on a 100 Hz sine,
    // 0.8 on the left and 0.3 of the opposite sign on the right, for two periods at 192 kHz. The
    // envelope moves the bias with the positive half of each channel.
    const double rate = 192000.0;
    const int length = 3840;

    for (const double heat : { 0.5, 1.0 })
    {
        SCOPED_TRACE (testing::Message() << "HEAT " << 100.0 * heat << " %");
        // The test's mapping from HEAT to h is 0.3·heat⁴ + 0.5·heat. HEAT 0.5 gives 0.3·0.0625 +
        // 0.25 = 0.26875, and HEAT 1 gives 0.8.
        const double h = 0.3 * heat * heat * heat * heat + 0.5 * heat;
        const double s = std::clamp (2.0 * h - 1.0, 0.0, 1.0);
        // The second reference takes the smoothstep amount computed in double, where the product
        // computes it with secondStageAmount in float.
        ReferenceStage reference[2] = { { rate, h }, { rate, s * s * (3.0 - 2.0 * s) } };

        TubeStage perSample[2], block[2];
        for (int k = 0; k < 2; ++k)
            for (auto* stage : { &perSample[k], &block[k] })
            {
                stage->prepare (rate);
                stage->setAmount (k == 0 ? static_cast<float> (h) : TubeStage::secondStageAmount (static_cast<float> (h)));
            }

        std::vector<float> left (length), right (length);
        for (int i = 0; i < length; ++i)
        {
            const double x = std::sin (2.0 * 3.141592653589793 * 100.0 * i / rate);
            left[static_cast<size_t> (i)] = static_cast<float> (0.8 * x);
            right[static_cast<size_t> (i)] = static_cast<float> (-0.3 * x);
        }

        // The block form in uneven runs.
        std::vector<float> blockLeft (left), blockRight (right);
        for (int start = 0, r = 0; start < length; ++r)
        {
            // The run lengths cycle through 1, 97, 194, 1, 388, 0 and so on. Any r divisible by 5
            // but not by 3 gives n = 0, so processCascade is also called with empty runs, and its
            // state must carry across every run.
            const int n = std::min ((r % 3 == 0) ? 1 : 97 * (r % 5), length - start);
            TubeStage::processCascade (block[0], block[1], blockLeft.data() + start, blockRight.data() + start, n);
            start += n;
        }

        // The largest deviation of each form, and where it is.
        struct Worst { double deviation = 0.0; int sample = -1, channel = 0; } worstPerSample, worstBlock;
        double effect = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto idx = static_cast<size_t> (i);
            const float in[2] = { left[idx], right[idx] };
            const float fromBlock[2] = { blockLeft[idx], blockRight[idx] };

            for (int ch = 0; ch < 2; ++ch)
            {
                // The reference cascade in double precision, started from the same float input.
                const double expected = reference[1].process (ch, reference[0].process (ch, in[ch]));
                const float got = perSample[1].processSample (ch, perSample[0].processSample (ch, in[ch]));

                // Updates the per-sample and the block trackers with their own output for the same
                // expected value.
                for (auto [worst, value] : { std::pair<Worst*, float> { &worstPerSample, got }, { &worstBlock, fromBlock[ch] } })
                    if (std::abs (value - expected) > worst->deviation)
                        *worst = { std::abs (value - expected), i, ch };

                // The largest change the reference makes to the input, used to show the deviations
                // are small next to the effect.
                effect = std::max (effect, std::abs (expected - in[ch]));
            }
        }

        // Single precision and the curve's approximation keep within a few millionths.
        EXPECT_LT (worstPerSample.deviation, 5e-6) << "per-sample form, channel " << worstPerSample.channel << ", sample " << worstPerSample.sample;
        EXPECT_LT (worstBlock.deviation, 5e-6) << "block form, channel " << worstBlock.channel << ", sample " << worstBlock.sample;

        // What HEAT adds is far above that, so a change of its shape shows.
        EXPECT_GT (effect, 0.05) << "largest change HEAT makes";
    }
}
