/*
 * Tests the Oversampler, whose prepare(order, maxBlock) builds one stage per factor of two. Each
 * stage holds an interpolating HalfbandFir (up), a decimating one (down) and per-channel buffers
 * at that stage's rate. processUp returns pointers to the oversampled left and right channels.
 * processDown takes the stage buffers back to the base rate into the caller's arrays, so the two
 * calls come in pairs of equal length. The tests cover the filter designs and the latency, the
 * impulse responses of the polyphase filters, exact silence, a sine's round-trip delay,
 * independence from chunking, and that processing allocates nothing.
 */
#include <gtest/gtest.h>

#include "engine/ExactFloat.h"
#include "engine/Oversampler.h"
#include "common/AllocationCounter.h"

#include <cmath>
#include <random>
#include <vector>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // Expected sizes of one HalfbandFir, compared field by field in expectDesign.
    struct Design { int numTaps, centre, numEvenTaps, oddDelay, ringLength; };

    void expectDesign (const HalfbandFir& f, const Design& d, const char* what)
    {
        EXPECT_EQ (f.numTaps, d.numTaps) << what;
        EXPECT_EQ ((int) f.taps.size(), d.numTaps) << what;
        EXPECT_EQ (f.centre, d.centre) << what;
        EXPECT_EQ (f.numEvenTaps, d.numEvenTaps) << what;
        EXPECT_EQ ((int) f.evenTaps.size(), d.numEvenTaps) << what;
        EXPECT_EQ (f.oddDelay, d.oddDelay) << what;
        EXPECT_EQ (f.ringLength, d.ringLength) << what;
        for (int c = 0; c < 2; ++c)
        {
            // Each channel's main ring holds twice ringLength values; the odd-path ring holds
            // oddDelay + 1.
            EXPECT_EQ ((int) f.rings[c].size(), 2 * d.ringLength) << what;
            EXPECT_EQ ((int) f.oddRings[c].size(), d.oddDelay + 1) << what;
            EXPECT_EQ (f.ringPos[c], 0) << what;
            // The odd-path position starts at oddDelay while the main ring starts at 0.
            EXPECT_EQ (f.oddPos[c], d.oddDelay) << what;
        }

        // The properties the polyphase form relies on: symmetric taps, a centre tap of 0.5 and
        // zeros at every other odd index.
        ASSERT_EQ ((int) f.taps.size(), d.numTaps) << what;
        // A half-band filter's centre tap is exactly 0.5.
        EXPECT_EQ (f.taps[(size_t) f.centre], 0.5f) << what;
        for (int i = 0; i < f.numTaps; ++i)
        {
            EXPECT_EQ (f.taps[(size_t) i], f.taps[(size_t) (f.numTaps - 1 - i)]) << what << " tap " << i;
            if (i % 2 == 1 && i != f.centre)
            {
                EXPECT_EQ (f.taps[(size_t) i], 0.0f) << what << " odd tap " << i;
            }
        }
    }

    // The engine's choice of order for a base rate.
    int orderFor (double sampleRate) { return sampleRate < 60000.0 ? 2 : (sampleRate < 120000.0 ? 1 : 0); }
}

TEST (Oversampler, stageDesignsAndLatencies)
{
    Oversampler os;
    EXPECT_TRUE (os.stages.empty());
    EXPECT_EQ (os.latency, 0.0);

    os.prepare (2, 512);
    ASSERT_EQ (os.stages.size(), 2u);
    // In every row centre = (numTaps - 1) / 2, numEvenTaps = (numTaps + 1) / 4, oddDelay =
    // numEvenTaps - 1 and ringLength = 2 x numEvenTaps; for 119 taps that gives 59, 30, 29 and 60.
    expectDesign (os.stages[0].up,   { 119, 59, 30, 29, 60 }, "stage 0 up");
    expectDesign (os.stages[0].down, {  79, 39, 20, 19, 40 }, "stage 0 down");
    expectDesign (os.stages[1].up,   {  51, 25, 13, 12, 26 }, "stage 1 up");
    expectDesign (os.stages[1].down, {  35, 17,  9,  8, 18 }, "stage 1 down");
    for (int c = 0; c < 2; ++c)
    {
        // Buffers double per stage: 512 base samples need 1024 at stage 0 and 2048 at stage 1.
        EXPECT_EQ (os.stages[0].buffers[c].size(), 1024u);
        EXPECT_EQ (os.stages[1].buffers[c].size(), 2048u);
    }
    // Latency in base-rate samples: stage 0 delays by its two centres at 2x, (59 + 39) / 2 = 49.
    // Stage 1 adds (25 + 17) / 4 = 10.5 at 4x, for 59.5.
    EXPECT_EQ (os.latency, 59.5);

    struct Case { double rate; size_t stages; double latency; };
    const Case cases[] = { { 44100.0, 2, 59.5 }, { 48000.0, 2, 59.5 }, { 88200.0, 1, 49.0 },
                           { 96000.0, 1, 49.0 }, { 176400.0, 0, 0.0 }, { 192000.0, 0, 0.0 } };
    for (const auto& c : cases)
    {
        // The same object is prepared again each time, so prepare must rebuild the stage list,
        // including down to none.
        os.prepare (orderFor (c.rate), 256);
        EXPECT_EQ (os.stages.size(), c.stages) << "at " << c.rate << " Hz";
        EXPECT_EQ (os.latency, c.latency) << "at " << c.rate << " Hz";
        if (! os.stages.empty())
        {
            EXPECT_EQ (os.stages[0].buffers[0].size(), 512u) << "at " << c.rate << " Hz";
        }
    }

    // A maximum block size below one still leaves room for a call of one sample.
    os.prepare (2, 0);
    // A maximum block of 0 is sized as a block of 1: 2 samples at stage 0 and 4 at stage 1.
    EXPECT_EQ (os.stages[0].buffers[1].size(), 2u);
    EXPECT_EQ (os.stages[1].buffers[1].size(), 4u);
}

TEST (Oversampler, orderZeroPassesThrough)
{
    Oversampler os;
    os.prepare (0, 64);
    std::vector<float> l (64), r (64);
    for (int i = 0; i < 64; ++i)
    {
        l[(size_t) i] = (float) i * 0.01f;
        r[(size_t) i] = -(float) i * 0.02f;
    }
    // Copies kept to show that processDown at order 0 leaves the data as it was.
    const auto keptL = l, keptR = r;

    // At order 0 processUp hands back the caller's own arrays rather than copies.
    const auto out = os.processUp (l.data(), r.data(), 64);
    EXPECT_EQ (out[0], l.data());
    EXPECT_EQ (out[1], r.data());
    os.processDown (l.data(), r.data(), 64);
    EXPECT_EQ (l, keptL);
    EXPECT_EQ (r, keptR);
    EXPECT_EQ (os.latency, 0.0);
}

TEST (Oversampler, upImpulseResponseIsTwiceTheTaps)
{
    Oversampler os;
    os.prepare (1, 128);
    const auto& taps = os.stages[0].up.taps;
    ASSERT_EQ (taps.size(), 119u);

    for (int c = 0; c < 2; ++c)
    {
        // Clears the rings so the previous channel's impulse cannot leak into this run.
        os.reset();
        std::vector<float> l (100, 0.0f), r (100, 0.0f);
        (c == 0 ? l : r)[0] = 1.0f;
        const auto out = os.processUp (l.data(), r.data(), 100);
        for (int m = 0; m < 200; ++m)
        {
            // Each base sample becomes two outputs. The 119 outputs after the impulse are the taps
            // doubled, and the rest are zero.
            const float expected = m < 119 ? 2.0f * taps[(size_t) m] : 0.0f;
            ASSERT_EQ (out[(size_t) c][m], expected) << "channel " << c << " oversampled sample " << m;
            ASSERT_EQ (out[(size_t) (1 - c)][m], 0.0f) << "other channel " << (1 - c) << " sample " << m;
        }
    }
}

// The second stage's filters have the same structure; drive them directly.
TEST (Oversampler, everyFilterHasTheFullConvolutionAsImpulseResponse)
{
    Oversampler os;
    os.prepare (2, 128);

    for (size_t s = 0; s < os.stages.size(); ++s)
    {
        SCOPED_TRACE (testing::Message() << "stage " << s);

        // Interpolator: twice the taps.
        auto& up = os.stages[s].up;
        up.reset();
        // Outputs are prefilled with 1, so any position the filter fails to write shows up as an
        // error.
        std::vector<float> in (80, 0.0f), out (160, 1.0f);
        in[0] = 1.0f;
        up.upsample (1, in.data(), out.data(), 80);
        for (int m = 0; m < 160; ++m)
            ASSERT_EQ (out[(size_t) m], m < up.numTaps ? 2.0f * up.taps[(size_t) m] : 0.0f) << "up sample " << m;

        // Decimator, impulse on an even input: the even taps in order.
        auto& down = os.stages[s].down;
        const int N = down.numTaps;
        down.reset();
        std::vector<float> din (160, 0.0f), dout (80, 1.0f);
        din[0] = 1.0f;
        // An impulse at even input 0 walks through the even taps, one per output. For 79 taps,
        // outputs 0 to 39 carry taps 0, 2, ..., 78.
        down.downsample (0, din.data(), dout.data(), 80);
        for (int j = 0; j < 80; ++j)
            ASSERT_EQ (dout[(size_t) j], j <= (N - 1) / 2 ? down.taps[(size_t) (2 * j)] : 0.0f) << "down output " << j;

        // Impulse on an odd input: the centre tap, oddDelay + 1 outputs later.
        down.reset();
        std::fill (din.begin(), din.end(), 0.0f);
        din[1] = 1.0f;
        // An odd input meets only the centre tap. For 79 taps, input 1 plus the centre delay of 39
        // is input 40, which is output 20 = oddDelay + 1.
        down.downsample (1, din.data(), dout.data(), 80);
        for (int j = 0; j < 80; ++j)
            ASSERT_EQ (dout[(size_t) j], j == down.oddDelay + 1 ? down.taps[(size_t) down.centre] : 0.0f)
                << "down output " << j << " (odd impulse)";
    }
}

TEST (Oversampler, downImpulseResponseThroughTheCascade)
{
    Oversampler os;
    os.prepare (1, 64);
    auto& stage = os.stages[0];
    const int N = stage.down.numTaps;

    // The stage buffer is written directly, standing in for processUp, because processDown reads
    // its input from there.
    std::fill (stage.buffers[0].begin(), stage.buffers[0].end(), 0.0f);
    std::fill (stage.buffers[1].begin(), stage.buffers[1].end(), 0.0f);
    stage.buffers[0][0] = 1.0f; // even input sample, left
    // Left gets an even impulse and right an odd one, so both decimator paths are seen in one
    // call.
    stage.buffers[1][1] = 1.0f; // odd input sample, right

    // Prefilled with 7 so unwritten outputs would fail.
    std::vector<float> l (64, 7.0f), r (64, 7.0f);
    os.processDown (l.data(), r.data(), 64);
    for (int j = 0; j < 64; ++j)
    {
        EXPECT_EQ (l[(size_t) j], j <= (N - 1) / 2 ? stage.down.taps[(size_t) (2 * j)] : 0.0f) << "left output " << j;
        // 0.5 is the down filter's centre tap.
        EXPECT_EQ (r[(size_t) j], j == stage.down.oddDelay + 1 ? 0.5f : 0.0f) << "right output " << j;
    }
}

TEST (Oversampler, silenceGivesExactZeros)
{
    for (int order = 1; order <= 2; ++order)
    {
        Oversampler os;
        os.prepare (order, 256);
        std::vector<float> l (256, 0.0f), r (256, 0.0f);
        for (int block = 0; block < 4; ++block)
        {
            const auto up = os.processUp (l.data(), r.data(), 256);
            // At order n each base block yields 256 << n oversampled samples per channel.
            for (int i = 0; i < (256 << order); ++i)
                ASSERT_TRUE (ExactFloat::sameValue (up[0][i], 0.0f) && ExactFloat::sameValue (up[1][i], 0.0f))
                    << "order " << order << " up sample " << i;
            os.processDown (l.data(), r.data(), 256);
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (ExactFloat::sameValue (l[(size_t) i], 0.0f) && ExactFloat::sameValue (r[(size_t) i], 0.0f))
                    << "order " << order << " down sample " << i;
        }
    }
}

// Up and straight back down: a band-limited signal comes out delayed by the latency, fractional
// part included (59.5 base-rate samples below 60 kHz).
TEST (Oversampler, roundTripDelaysASineByTheLatency)
{
    struct Case { double rate; double frequency; };
    const Case cases[] = { { 44100.0, 997.0 }, { 48000.0, 1000.0 }, { 48000.0, 9000.0 },
                           { 48000.0, 17000.0 }, { 96000.0, 5000.0 }, { 96000.0, 30000.0 } };

    for (const auto& c : cases)
    {
        Oversampler os;
        os.prepare (orderFor (c.rate), 512);
        const double w = 2.0 * pi * c.frequency / c.rate;
        const double latency = os.latency;

        double maxError = 0.0;
        for (int block = 0; block < 8; ++block)
        {
            std::vector<float> l (512), r (512);
            for (int i = 0; i < 512; ++i)
            {
                const int n = block * 512 + i;
                l[(size_t) i] = (float) (0.5 * std::sin (w * n));
                r[(size_t) i] = (float) (0.25 * std::cos (w * n));
            }
            os.processUp (l.data(), r.data(), 512);
            os.processDown (l.data(), r.data(), 512);

            for (int i = 0; i < 512; ++i)
            {
                const int n = block * 512 + i;
                // The first 200 outputs are skipped while the filters fill; this is well past the
                // 59.5-sample latency.
                if (n < 200)
                    continue; // let the filters fill
                // The latency can be fractional, so the reference sine is taken at a non-integer
                // time.
                const double t = n - latency;
                maxError = std::max (maxError, std::abs (l[(size_t) i] - 0.5 * std::sin (w * t)));
                maxError = std::max (maxError, std::abs (r[(size_t) i] - 0.25 * std::cos (w * t)));
            }
        }
        // A delay off by a quarter sample would show as an error of at least 0.02 at 1 kHz.
        EXPECT_LT (maxError, 2.0e-3) << c.frequency << " Hz at " << c.rate << " Hz, latency " << latency;
    }
}

TEST (Oversampler, wholeChunkedAndSampleBySampleAreIdentical)
{
    constexpr int length = 1000;
    std::mt19937 rng (2024);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> sourceL (length), sourceR (length);
    for (int i = 0; i < length; ++i)
    {
        sourceL[(size_t) i] = dist (rng);
        sourceR[(size_t) i] = dist (rng);
    }

    for (int order = 0; order <= 2; ++order)
    {
        // Returns the round trip and, concatenated, everything processUp produced.
        auto run = [&] (const std::vector<int>& chunks, std::vector<float>& upL, std::vector<float>& upR)
        {
            Oversampler os;
            os.prepare (order, length);
            std::vector<float> l = sourceL, r = sourceR;
            upL.clear();
            upR.clear();
            int pos = 0;
            // Cycles through the chunk pattern, and the last chunk is cut to what remains. The
            // pattern includes a zero-length call, which must change nothing.
            for (size_t k = 0; pos < length; ++k)
            {
                const int n = std::min (chunks[k % chunks.size()], length - pos);
                const auto up = os.processUp (l.data() + pos, r.data() + pos, n);
                upL.insert (upL.end(), up[0], up[0] + (n << order));
                upR.insert (upR.end(), up[1], up[1] + (n << order));
                os.processDown (l.data() + pos, r.data() + pos, n);
                pos += n;
            }
            // Left and right are joined into one vector so a single comparison covers both.
            l.insert (l.end(), r.begin(), r.end());
            return l;
        };

        std::vector<float> wholeUpL, wholeUpR, upL, upR;
        const auto whole = run ({ length }, wholeUpL, wholeUpR);
        const std::vector<int> patterns[] = { { 1 }, { 7, 1, 0, 64, 3, 250, 2 }, { 333 } };
        for (const auto& pattern : patterns)
        {
            const auto chunked = run (pattern, upL, upR);
            EXPECT_EQ (chunked, whole) << "order " << order << ", chunk pattern starting " << pattern[0];
            EXPECT_EQ (upL, wholeUpL) << "order " << order << ", oversampled left";
            EXPECT_EQ (upR, wholeUpR) << "order " << order << ", oversampled right";
        }
    }
}

TEST (Oversampler, emptyBlockLeavesEveryRingAsItWas)
{
    Oversampler os;
    os.prepare (2, 32);
    std::vector<float> l (32, 0.3f), r (32, -0.2f);
    os.processUp (l.data(), r.data(), 32);
    os.processDown (l.data(), r.data(), 32);

    // A copy of all stages, the snapshot to compare against after the empty calls.
    const auto before = os.stages;
    os.processUp (l.data(), r.data(), 0);
    os.processDown (l.data(), r.data(), 0);
    for (size_t s = 0; s < os.stages.size(); ++s)
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (os.stages[s].up.rings[c], before[s].up.rings[c]);
            EXPECT_EQ (os.stages[s].down.rings[c], before[s].down.rings[c]);
            EXPECT_EQ (os.stages[s].down.oddRings[c], before[s].down.oddRings[c]);
            EXPECT_EQ (os.stages[s].up.ringPos[c], before[s].up.ringPos[c]);
            EXPECT_EQ (os.stages[s].down.ringPos[c], before[s].down.ringPos[c]);
            EXPECT_EQ (os.stages[s].down.oddPos[c], before[s].down.oddPos[c]);
        }
}

TEST (Oversampler, processingAllocatesNothing)
{
    for (int order = 0; order <= 2; ++order)
    {
        Oversampler os;
        os.prepare (order, 512);
        std::vector<float> l (512, 0.1f), r (512, -0.1f);

        AllocationCounter::Scope scope;
        for (int n : { 512, 1, 77, 0, 300 })
        {
            os.processUp (l.data(), r.data(), n);
            os.processDown (l.data(), r.data(), n);
        }
        // reset falls inside the counted scope, so it must not allocate either.
        os.reset();
        EXPECT_EQ (scope.allocations(), 0u) << "order " << order;
    }
}
