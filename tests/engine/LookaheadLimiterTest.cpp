#include <gtest/gtest.h>

#include "engine/ExactFloat.h"
#include "engine/LookaheadLimiter.h"
#include "common/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
    constexpr float ceilingValue = 0.96605086f;
    constexpr float thresholdValue = 1.2161860f;

    // The limiter is 20 kB of rings: keep it off the stack.
    std::unique_ptr<LookaheadLimiter> preparedLimiter (double rate, int order)
    {
        auto limiter = std::make_unique<LookaheadLimiter>();
        limiter->prepare (rate, order);
        return limiter;
    }

    int queueSize (const LookaheadLimiter& l) { return (l.queueTail - l.queueHead) & 1023; }
}

TEST (LookaheadLimiter, constructedValues)
{
    auto l = std::make_unique<LookaheadLimiter>();
    EXPECT_EQ (l->windowLength, 1);
    EXPECT_EQ (l->ceiling, 1.0f);
    EXPECT_EQ (l->thresholdGain, 1.0f);
    EXPECT_EQ (l->releaseCoeff, 0.0f);
    EXPECT_EQ (l->minimaSum, 0.0);
    EXPECT_EQ (l->stateDb, 0.0f);
    EXPECT_EQ (l->queueHead, 0);
    EXPECT_EQ (l->queueTail, 0);
    EXPECT_EQ (l->writeIndex, 0);
    // Value-initialised: +0 in every bit.
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE (ExactFloat::sameBits (l->delayLeft[i], 0.0f) && ExactFloat::sameBits (l->delayRight[i], 0.0f)
                     && ExactFloat::sameBits (l->requiredGains[i], 0.0f) && ExactFloat::sameBits (l->windowMinima[i], 0.0f)
                     && l->queue[i] == 0) << "slot " << i;
}

TEST (LookaheadLimiter, windowsLevelsAndRelease)
{
    struct Case { double rate; int order; int lookahead; int window; float release; };
    const Case cases[] = {
        { 44100.0, 2, 45, 180, 0.99996221f },  { 48000.0, 2, 48, 192, 0.99996525f },
        { 88200.0, 1, 89, 178, 0.99996221f },  { 96000.0, 1, 96, 192, 0.99996525f },
        { 176400.0, 0, 177, 177, 0.99996221f }, { 192000.0, 0, 192, 192, 0.99996525f },
        { 384000.0, 0, 384, 384, 0.99998264f },
    };

    for (const auto& c : cases)
    {
        auto l = std::make_unique<LookaheadLimiter>();
        l->stateDb = -3.0f;
        l->writeIndex = 77;
        EXPECT_EQ (l->prepare (c.rate, c.order), c.lookahead) << "at " << c.rate << " Hz";
        EXPECT_EQ (l->windowLength, c.window) << "at " << c.rate << " Hz";
        EXPECT_NEAR (l->releaseCoeff, c.release, 6.0e-8) << "at " << c.rate << " Hz";
        EXPECT_EQ (l->ceiling, ceilingValue);
        EXPECT_FLOAT_EQ (l->thresholdGain, thresholdValue);
        EXPECT_EQ (l->minimaSum, (double) c.window);
        EXPECT_EQ (l->stateDb, 0.0f);
        EXPECT_EQ (l->writeIndex, 0);
        EXPECT_EQ (l->queueHead, l->queueTail);
        EXPECT_EQ (l->requiredGains[500], 1.0f);
        EXPECT_EQ (l->windowMinima[1023], 1.0f);
    }

    // Without oversampling at rates above 1021 kHz the window stops at what the rings hold.
    auto l = std::make_unique<LookaheadLimiter>();
    EXPECT_EQ (l->prepare (2000000.0, 0), 1021);
    EXPECT_EQ (l->windowLength, 1021);
    EXPECT_EQ (l->prepare (1021000.0, 0), 1021);
    EXPECT_EQ (l->prepare (0.0, 2), 1);
    EXPECT_EQ (l->windowLength, 4);
}

// Below the threshold the gain is exactly 1: the signal comes out W samples later, untouched
// apart from the clamp at the ceiling. The first W outputs are the cleared delay.
TEST (LookaheadLimiter, delaysQuietSignalsExactlyByTheWindow)
{
    auto l = preparedLimiter (48000.0, 2);
    const int W = l->windowLength;
    ASSERT_EQ (W, 192);

    std::mt19937 rng (99);
    std::uniform_real_distribution<float> dist (-thresholdValue, thresholdValue);
    std::vector<float> inL (4000), inR (4000);
    for (size_t i = 0; i < inL.size(); ++i)
    {
        inL[i] = dist (rng);
        inR[i] = dist (rng);
    }
    inL[1000] = l->thresholdGain;  // exactly at the threshold: still gain 1
    inR[1001] = -l->thresholdGain;
    inL[1002] = ceilingValue;
    inR[1003] = -0.9660508f;

    for (int i = 0; i < (int) inL.size(); ++i)
    {
        float left = inL[(size_t) i], right = inR[(size_t) i];
        l->processSample (left, right);
        if (i < W)
        {
            ASSERT_TRUE (ExactFloat::sameValue (left, 0.0f) && ExactFloat::sameValue (right, 0.0f))
                << "output " << i << " inside the first window";
            continue;
        }
        const float expectL = std::clamp (inL[(size_t) (i - W)], -ceilingValue, ceilingValue);
        const float expectR = std::clamp (inR[(size_t) (i - W)], -ceilingValue, ceilingValue);
        ASSERT_EQ (left, expectL) << "left output " << i;
        ASSERT_EQ (right, expectR) << "right output " << i;
        ASSERT_EQ (l->stateDb, 0.0f) << "gain left 0 dB at " << i;
    }
}

// A lone sample of twice the threshold: the required gain is 0.5, the mean falls in equal steps
// of 0.5 / W until the sample leaves the delay at exactly 0.5, the sample leaves at the ceiling,
// and the gain then releases back to exactly 1.
TEST (LookaheadLimiter, loneSampleOfTwiceTheThreshold)
{
    auto l = preparedLimiter (48000.0, 2);
    const int W = l->windowLength;
    const int at = 10;
    const float peak = 2.4323720f;
    EXPECT_NEAR (l->thresholdGain / peak, 0.5f, 1.0e-7f);

    for (int i = 0; i < at + W + 1; ++i)
    {
        float left = i == at ? peak : 0.0f, right = 0.0f;
        l->processSample (left, right);

        if (i >= at)
        {
            const int k = i - at + 1; // minima of the peak among the last W
            const double expectedMean = 1.0 - 0.5 * std::min (k, W) / W;
            EXPECT_NEAR (l->minimaSum / W, expectedMean, 1.0e-9) << "mean " << k << " steps after the peak";
            EXPECT_NEAR (l->stateDb, 20.0 * std::log10 (expectedMean), 2.0e-5) << "gain " << k << " steps after the peak";
        }

        if (i == at + W)
        {
            EXPECT_EQ (l->minimaSum / W, 0.5) << "mean as the peak leaves the delay";
            EXPECT_EQ (left, ceilingValue) << "the peak leaves at the ceiling";
            EXPECT_NEAR (std::exp (l->stateDb * 0.115129255f) * peak, thresholdValue, 2.0e-6)
                << "before the clamp the peak sits at the threshold";
        }
        else
        {
            EXPECT_EQ (left, 0.0f) << "output " << i;
        }
        EXPECT_EQ (right, 0.0f) << "output " << i;
    }

    // Release: the gain only rises, and after long enough it is exactly 0 dB again, so a quiet
    // signal passes bit for bit.
    float previous = l->stateDb;
    int zeroAt = -1;
    for (int i = 0; i < 192000 * 4 && zeroAt < 0; ++i)
    {
        float left = 0.0f, right = 0.0f;
        l->processSample (left, right);
        ASSERT_GE (l->stateDb, previous) << "release step " << i;
        previous = l->stateDb;
        if (ExactFloat::sameValue (l->stateDb, 0.0f))
            zeroAt = i;
    }
    ASSERT_GE (zeroAt, 0) << "the gain never returned to 0 dB within four seconds";
    // From -6.02 dB to -1e-6 dB at a 150 ms time constant: about ln (6.02e6) x 0.15 s = 2.34 s.
    EXPECT_NEAR (zeroAt / 192000.0, 2.34, 0.1);

    for (int i = 0; i < 2 * W; ++i)
    {
        float left = 0.123f, right = -0.456f;
        l->processSample (left, right);
        if (i >= W)
        {
            ASSERT_EQ (left, 0.123f);
            ASSERT_EQ (right, -0.456f);
        }
    }
}

// The gain itself, seen on a bed of 0.5 that needs no reduction, with a lone sample of twice the
// threshold in it. While the peak's window passes, the mean of the minima falls by 0.5 / W per
// sample and the bed leaves scaled by it: the bed sample just before the peak leaves at 0.25,
// the peak at the ceiling. Then the bed comes back with the 150 ms release, from -6.02 dB.
TEST (LookaheadLimiter, gainScalesTheBedAroundALoudPeak)
{
    auto l = preparedLimiter (48000.0, 2);
    const int W = l->windowLength;
    const int at = 2 * W;
    const float bed = 0.5f;
    const int releaseSamples = static_cast<int> (0.15 * 192000.0);

    for (int i = 0; i < at + W + releaseSamples + W / 2; ++i)
    {
        float left = i == at ? 2.4323720f : bed, right = -bed;
        l->processSample (left, right);

        if (i < W)
            continue; // the cleared delay

        if (i < at)
        {
            ASSERT_EQ (left, bed) << "output " << i << ", before the peak's window";
        }
        else if (i < at + W)
        {
            const int k = i - at + 1; // minima of the peak among the last W
            const double expected = 0.5 * (1.0 - 0.5 * k / W);
            ASSERT_NEAR (left, expected, 2e-6) << "bed sample " << (at + W - 1 - i) << " before the peak";
            ASSERT_NEAR (right, -expected, 2e-6) << "bed sample " << (at + W - 1 - i) << " before the peak";
            if (i == at + W - 1)
            {
                EXPECT_NEAR (left, 0.25f, 2e-6f) << "the bed sample just before the peak";
            }
        }
        else if (i == at + W)
        {
            EXPECT_EQ (left, ceilingValue) << "the peak";
            EXPECT_NEAR (right, -0.25f, 2e-6f) << "the other channel at the peak";
        }
    }

    // One release time later (and about half a window, while the mean climbed back to 1):
    // -6.02 dB x e^-1 = -2.215 dB on the bed.
    float left = bed, right = -bed;
    l->processSample (left, right);
    const double expected = 0.5 * std::pow (10.0, 20.0 * std::log10 (0.5) * std::exp (-1.0) / 20.0);
    EXPECT_NEAR (left, expected, 0.0005) << "released bed";
    EXPECT_NEAR (right, -expected, 0.0005) << "released bed";
}

TEST (LookaheadLimiter, nothingLeavesBeyondTheCeiling)
{
    struct Case { double rate; int order; };
    const Case cases[] = { { 44100.0, 2 }, { 96000.0, 1 }, { 192000.0, 0 } };

    for (const auto& c : cases)
    {
        auto l = preparedLimiter (c.rate, c.order);
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        std::uniform_int_distribution<int> burst (0, 40);
        float worst = 0.0f;
        for (int i = 0; i < 200000; ++i)
        {
            // Noise under slowly changing level with occasional huge spikes.
            const float level = 0.5f + 8.0f * (float) (0.5 + 0.5 * std::sin (i * 0.0003));
            float left = dist (rng) * level, right = dist (rng) * level;
            if (burst (rng) == 0)
                left = (dist (rng) > 0 ? 1.0f : -1.0f) * 1.0e6f;
            l->processSample (left, right);
            ASSERT_TRUE (std::isfinite (left) && std::isfinite (right)) << "sample " << i;
            worst = std::max ({ worst, std::abs (left), std::abs (right) });
            ASSERT_GE (l->stateDb, -180.01f);
            ASSERT_LE (l->stateDb, 0.0f);
        }
        EXPECT_LE (worst, ceilingValue) << "at " << c.rate << " Hz";
    }
}

// The queue must give the exact minimum of the required gains over the W + 1 newest samples,
// with strictly increasing gains from oldest to newest.
TEST (LookaheadLimiter, queueHoldsTheWindowMinimum)
{
    auto l = preparedLimiter (44100.0, 2);
    const int W = l->windowLength;
    std::mt19937 rng (77);
    std::uniform_real_distribution<float> dist (0.0f, 4.0f);
    std::uniform_int_distribution<int> pick (0, 9);
    std::vector<float> gains;

    for (int i = 0; i < 20000; ++i)
    {
        // Runs of repeated values exercise the equal-gain pops.
        float x = pick (rng) < 3 ? 2.0f : dist (rng);
        float left = x, right = -0.5f * x;
        const float g = x > l->thresholdGain ? l->thresholdGain / x : 1.0f;
        gains.push_back (g);
        l->processSample (left, right);

        const size_t from = gains.size() > (size_t) W + 1 ? gains.size() - (size_t) W - 1 : 0;
        const float expected = *std::min_element (gains.begin() + (long) from, gains.end());
        ASSERT_EQ (l->requiredGains[l->queue[l->queueHead]], expected) << "window minimum at sample " << i;

        const int size = queueSize (*l);
        ASSERT_GE (size, 1);
        ASSERT_LE (size, W + 1) << "queue length at sample " << i;
        for (int k = 1; k < size; ++k)
            ASSERT_LT (l->requiredGains[l->queue[(l->queueHead + k - 1) & 1023]],
                       l->requiredGains[l->queue[(l->queueHead + k) & 1023]]) << "queue order at sample " << i;
    }
}

TEST (LookaheadLimiter, equalGainsKeepOnlyTheNewestEntry)
{
    for (float level : { 0.5f, 2.0f })
    {
        auto l = preparedLimiter (48000.0, 2);
        for (int i = 0; i < 50; ++i)
        {
            float left = level, right = -level;
            l->processSample (left, right);
            ASSERT_EQ (queueSize (*l), 1) << "level " << level << " after " << (i + 1) << " samples";
            ASSERT_EQ (l->queue[l->queueHead], i) << "level " << level << ": the entry is the newest sample";
        }
    }
}

TEST (LookaheadLimiter, meanLimitsOfTheTarget)
{
    // A sample so loud that the mean falls below 1e-9: the gain stops at -180 dB.
    auto l = preparedLimiter (48000.0, 2);
    const int W = l->windowLength;
    for (int i = 0; i <= W; ++i)
    {
        float left = 1.0e30f, right = 0.0f;
        l->processSample (left, right);
    }
    EXPECT_LT (l->minimaSum / W, 1.0e-9);
    EXPECT_EQ (l->stateDb, 8.68588924f * std::log (1.0e-9f));
    EXPECT_NEAR (l->stateDb, -180.0f, 1.0e-3f);

    // A mean a hair below 1 (a peak barely above the threshold) that still reaches 0.999999999
    // counts as 0 dB.
    auto m = preparedLimiter (48000.0, 2);
    float left = std::nextafter (m->thresholdGain, 2.0f), right = 0.0f;
    m->processSample (left, right);
    EXPECT_GE (m->minimaSum / m->windowLength, 0.999999999);
    EXPECT_EQ (m->stateDb, 0.0f);
}

TEST (LookaheadLimiter, processingAllocatesNothing)
{
    auto l = preparedLimiter (48000.0, 2);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-3.0f, 3.0f);
    std::vector<float> input (10000);
    for (auto& x : input)
        x = dist (rng);

    AllocationCounter::Scope scope;
    for (float x : input)
    {
        float left = x, right = -x;
        l->processSample (left, right);
    }
    EXPECT_EQ (scope.allocations(), 0u);
}
