// The engine's fast paths run several channels or outputs side by side and take a run of samples
// stage by stage. Each must compute, bit for bit, what the plain sample-by-sample arithmetic
// computes: these tests hold them against that arithmetic, written out here one sample at a time,
// on loud, uneven material and in uneven run lengths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/ParameterSetting.h"
#include "engine/Engine.h"
#include "engine/ExactFloat.h"
#include "engine/HalfbandFir.h"
#include "engine/LookaheadLimiter.h"
#include "engine/Oversampler.h"
#include "engine/TubeStage.h"
#include "processor/Parameters.h"
#include "processor/QuorelProcessor.h"

namespace
{
    // Compares through the raw bits rather than with ==, so a -0 against a +0 or a change in a
    // NaN's payload counts as a difference, which the bit-for-bit claims of these tests need.
    std::uint32_t bits (float x)
    {
        std::uint32_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    }

    // The double overload serves the state held in double, such as filter memories, energies and
    // the limiter's dB state.
    std::uint64_t bits (double x)
    {
        std::uint64_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    }

    /** The first index at which two float sequences differ in their bits, or -1. */
    long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        // Sequences of different length are reported as differing at index 0, so the caller's
        // check against -1 still fails.
        if (a.size() != b.size())
            return 0;

        for (size_t i = 0; i < a.size(); ++i)
            if (bits (a[i]) != bits (b[i]))
                return static_cast<long> (i);

        // -1 means every sample matched bit for bit.
        return -1;
    }

    /** Sections of noise at several levels (up to +16 dBFS peaks), a low sine, silence, a few
        lone spikes and values right at the limiter's threshold: every branch the stages have. */
    std::vector<float> material (int length, unsigned seed, float thresholdGain = 1.2161860f)
    {
        // A fixed seed makes the material identical for both sides of each comparison and on every
        // run.
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        std::vector<float> out (static_cast<size_t> (length));

        for (int i = 0; i < length; ++i)
        {
            float x = 0.0f;
            // Each section is 300 samples long and the six kinds repeat every 1800 samples; for
            // example, i = 650 gives 650 / 300 = 2, the sine section.
            switch ((i / 300) % 6)
            {
                case 0: x = 0.05f * noise (random); break;
                case 1: x = 2.0f * noise (random); break;
                // A slow sine with a period of about 628 samples, computed in double and rounded
                // once to float.
                case 2: x = static_cast<float> (0.9 * std::sin (0.01 * i)); break;
                case 3: x = 0.0f; break;
                // A 6.0 spike lands on every multiple of 97 within this section, over low noise,
                // testing sudden peaks after quiet input.
                case 4: x = (i % 97 == 0) ? 6.0f : 0.3f * noise (random); break;
                // Alternating signs at the threshold gain; the limiter test passes the limiter's
                // own thresholdGain so these samples sit exactly on the threshold.
                case 5: x = (i % 2 == 0) ? thresholdGain : -thresholdGain; break;
            }
            out[static_cast<size_t> (i)] = x;
        }

        return out;
    }

    // Run lengths mix single samples, odd counts, a power of two and one past it, and runs longer
    // than a 300-sample section. Callers cycle through them with r % 9, so block boundaries fall
    // at many different offsets.
    const int runLengths[] = { 1, 7, 64, 65, 300, 3, 256, 1000, 2 };
}

//==============================================================================
// The interpolator and decimator of one stage, sample by sample on the mirrored ring: push, the
// even-phase sum from j = 0 upwards, and the odd phase.
namespace
{
    // A plain model of one halfband filter's state. It keeps its own copies of the ring and the
    // odd-phase delay line and reads only the taps and sizes from the shared design.
    struct ReferenceHalfband
    {
        const HalfbandFir& design;
        std::vector<float> ring, odd;
        // oddPos counts down from oddDelay, wrapping back to oddDelay after 0.
        int ringPos = 0, oddPos;

        // The buffers are laid out like the filter's own per-channel state, so the final test can
        // compare the rings element by element.
        explicit ReferenceHalfband (const HalfbandFir& d)
            : design (d), ring (static_cast<size_t> (2 * d.ringLength), 0.0f),
              odd (static_cast<size_t> (d.oddDelay + 1), 0.0f), oddPos (d.oddDelay) {}

        // Writes the newest sample one slot before the previous one, wrapping from 0 to M - 1. For
        // M = 8 and ringPos = 0, the first push writes slot 7 and the next writes slot 6. Each
        // value is also stored at q + M, so the M samples starting at the returned pointer are
        // contiguous, newest first, with no wrap to handle.
        const float* push (float v)
        {
            const int M = design.ringLength;
            const int q = (ringPos != 0 ? ringPos : M) - 1;
            ringPos = q;
            ring[static_cast<size_t> (q)] = v;
            ring[static_cast<size_t> (q + M)] = v;
            return ring.data() + q;
        }

        // The taps are symmetric, so each even tap multiplies the sum of the pair it weights, w[j]
        // + w[last - j]. The float sum runs from j = 0 upwards, and that order fixes the rounding
        // the fast path must reproduce.
        float evenSum (const float* w) const
        {
            const int last = design.ringLength - 1;
            float sum = 0.0f;
            for (int j = 0; j < design.numEvenTaps; ++j)
                sum += (w[last - j] + w[j]) * design.evenTaps[static_cast<size_t> (j)];
            return sum;
        }

        // Each input sample yields two outputs. The input is doubled before the push, and the odd
        // output is the one centre tap times the sample oddIndex places back. For example, numTaps
        // = 23 and centre = 11 would give oddIndex = (23 - 11 - 2) / 2 = 5.
        void up (const float* in, float* out, int n)
        {
            const int oddIndex = (design.numTaps - design.centre - 2) / 2;
            for (int i = 0; i < n; ++i)
            {
                const float* w = push (in[i] + in[i]);
                out[2 * i] = evenSum (w);
                out[2 * i + 1] = w[oddIndex] * design.taps[static_cast<size_t> (design.centre)];
            }
        }

        // Each output consumes two inputs. The even one goes into the ring for the symmetric sum.
        // The odd one goes into a separate delay line of oddDelay + 1 slots, and the slot is read
        // before it is overwritten, so the centre tap sees the odd sample from oddDelay + 1
        // outputs earlier.
        void down (const float* in, float* out, int n)
        {
            for (int j = 0; j < n; ++j)
            {
                const float* w = push (in[2 * j]);
                out[j] = design.taps[static_cast<size_t> (design.centre)] * odd[static_cast<size_t> (oddPos)] + evenSum (w);
                odd[static_cast<size_t> (oddPos)] = in[2 * j + 1];
                // Moves the read-and-write slot down with wraparound, so the odd line is used in
                // the same direction as the ring.
                oddPos = oddPos != 0 ? oddPos - 1 : design.oddDelay;
            }
        }
    };
}

TEST (BlockForm, halfbandFiltersMatchTheSampleBySampleSumsInAnyRunLength)
{
    // A single oversampler supplies the real filter designs and their per-channel state for every
    // stage.
    Oversampler os;
    os.prepare (2, 4096);
    const auto input = material (6000, 11);

    // Every stage is checked in both directions, each from a freshly reset state.
    for (size_t s = 0; s < os.stages.size(); ++s)
        for (bool decimate : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "stage " << s << (decimate ? " down" : " up"));
            HalfbandFir& filter = decimate ? os.stages[s].down : os.stages[s].up;
            // After the reset the filter starts from zeroed state, which matches the zero-filled
            // buffers of the fresh reference.
            filter.reset();
            ReferenceHalfband reference (filter);

            // Channel 1, so that a mix-up of the channels' rings shows.
            const int channel = 1;
            std::vector<float> got, expected;
            size_t position = 0;

            // The loop stops while at least 2000 samples remain. The longest run is 1000, and
            // decimation consumes 2n inputs, so no run reads past the end of the input.
            for (int r = 0; position + 2000 < input.size(); ++r)
            {
                const int n = runLengths[r % 9];
                // Upsampling writes 2n outputs from n inputs; downsampling writes n outputs from
                // 2n inputs.
                std::vector<float> out (static_cast<size_t> (decimate ? n : 2 * n)), ref (out.size());

                if (decimate)
                {
                    filter.downsample (channel, input.data() + position, out.data(), n);
                    reference.down (input.data() + position, ref.data(), n);
                    position += static_cast<size_t> (2 * n);
                }
                else
                {
                    filter.upsample (channel, input.data() + position, out.data(), n);
                    reference.up (input.data() + position, ref.data(), n);
                    position += static_cast<size_t> (n);
                }

                // The runs are concatenated on both sides, so a difference anywhere is reported as
                // its index in the whole output.
                got.insert (got.end(), out.begin(), out.end());
                expected.insert (expected.end(), ref.begin(), ref.end());
            }

            const long at = firstDifference (got, expected);
            ASSERT_EQ (at, -1) << "output " << at << " is " << got[static_cast<size_t> (std::max (0L, at))]
                               << ", sample by sample gives " << expected[static_cast<size_t> (std::max (0L, at))];

            // The state the next call starts from is the same too.
            EXPECT_EQ (filter.rings[channel], reference.ring);
            // The write position must match too; otherwise the next call would start from a
            // different offset in the ring.
            EXPECT_EQ (filter.ringPos[channel], reference.ringPos);
            // Only the decimator uses the odd-phase delay line.
            if (decimate)
            {
                EXPECT_EQ (filter.oddRings[channel], reference.odd);
                EXPECT_EQ (filter.oddPos[channel], reference.oddPos);
            }
        }
}

//==============================================================================
TEST (BlockForm, tubeStageBlockMatchesProcessSampleOnBothChannels)
{
    // Stage amounts of HEAT 100 % (h = 0.8) and a gentle one; the loud material drives the curve
    // into both saturated branches (|x + 0.35| >= 5 and >= 9) in single lanes.
    for (float amount : { 0.8f, 0.648f, 0.1f })
    {
        SCOPED_TRACE (testing::Message() << "amount " << amount);
        // Two identically prepared stages: one runs through processBlock, the other through
        // processSample.
        TubeStage block, sample;

        for (auto* s : { &block, &sample })
        {
            s->prepare (192000.0);
            s->setAmount (amount);
        }

        // Different seeds per channel, and the right channel is inverted and scaled by 1.7. The
        // channels then differ in both sign and level, so a lane that took the wrong channel's
        // data would show.
        auto left = material (5000, 3);
        auto right = material (5000, 4);
        for (auto& x : right)
            x *= -1.7f;

        // The expected output is computed in place one sample at a time, left then right at each
        // index, on copies of the input.
        std::vector<float> expectedLeft (left), expectedRight (right);
        for (size_t i = 0; i < left.size(); ++i)
        {
            expectedLeft[i] = sample.processSample (0, expectedLeft[i]);
            expectedRight[i] = sample.processSample (1, expectedRight[i]);
        }

        size_t position = 0;
        // Each run is clipped to what is left, so the last run ends exactly at the end of the
        // buffers.
        for (int r = 0; position < left.size(); ++r)
        {
            const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (runLengths[r % 9]), left.size() - position));
            // processBlock rewrites both channels in place.
            block.processBlock (left.data() + position, right.data() + position, n);
            position += static_cast<size_t> (n);
        }

        const long l = firstDifference (left, expectedLeft);
        const long r = firstDifference (right, expectedRight);
        ASSERT_EQ (l, -1) << "left sample " << l;
        ASSERT_EQ (r, -1) << "right sample " << r;

        // Bit-equal envelope and filter memories mean a further block would also continue
        // identically.
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (bits (block.envelope[ch].level), bits (sample.envelope[ch].level)) << "channel " << ch;
            EXPECT_EQ (bits (block.highPass[ch].s1), bits (sample.highPass[ch].s1)) << "channel " << ch;
            EXPECT_EQ (bits (block.highPass[ch].s2), bits (sample.highPass[ch].s2)) << "channel " << ch;
            EXPECT_EQ (bits (block.lowPass[ch].s1), bits (sample.lowPass[ch].s1)) << "channel " << ch;
            EXPECT_EQ (bits (block.lowPass[ch].s2), bits (sample.lowPass[ch].s2)) << "channel " << ch;
        }
    }
}

TEST (BlockForm, skippedTubeStageBlockTouchesNothing)
{
    TubeStage stage;
    stage.prepare (192000.0);
    // Non-zero state is planted before the stage is switched off, so the test can see whether the
    // skip path writes to the state.
    stage.envelope[1].level = 0.25f;
    stage.highPass[0].s1 = 0.5;
    stage.setAmount (0.0f);
    // A mix at or below zero is the condition under which processBlock is expected to do nothing.
    ASSERT_LE (stage.mix, 0.0f);

    auto left = material (500, 5), right = material (500, 6);
    const auto l0 = left, r0 = right;
    // After this call both the audio and the planted state must be unchanged.
    stage.processBlock (left.data(), right.data(), 500);

    EXPECT_EQ (firstDifference (left, l0), -1);
    EXPECT_EQ (firstDifference (right, r0), -1);
    EXPECT_EQ (stage.envelope[1].level, 0.25f);
    EXPECT_EQ (stage.highPass[0].s1, 0.5);
}

//==============================================================================
TEST (BlockForm, limiterBlockMatchesProcessSampleThroughRestAndAction)
{
    // Quiet stretches (the short path), loud ones (the queue, the mean and the release), and
    // samples exactly at the threshold, which need no reduction.
    for (double rate : { 44100.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        // Rates under 60 kHz take order 2 and higher rates order 0; both limiters get the same
        // order, so only the processing path differs.
        const int order = rate < 60000.0 ? 2 : 0;
        auto block = std::make_unique<LookaheadLimiter>();
        auto sample = std::make_unique<LookaheadLimiter>();
        block->prepare (rate, order);
        sample->prepare (rate, order);

        // Passing the limiter's own thresholdGain makes the alternating section of the material
        // land exactly on the threshold.
        auto left = material (20000, 7, block->thresholdGain);
        auto right = material (20000, 8, block->thresholdGain);

        // Then lone peaks one step above the threshold in quiet noise: each asks for a gain just
        // below 1 for one window, which leaves the held gain at 0 dB and brings the limiter back
        // to rest a window later, with such minima still lying in its rings.
        std::mt19937 random (9);
        std::normal_distribution<float> noise (0.0f, 0.2f);
        for (int i = 0; i < 20000; ++i)
        {
            // nextafter towards 2.0 gives the smallest float above the threshold, so each peak
            // asks for the least possible reduction.
            const float peak = std::nextafter (block->thresholdGain, 2.0f);
            // The left peaks come every 1500 samples and the right ones every 2100, so their
            // windows overlap only now and then.
            left.push_back (i % 1500 == 700 ? peak : noise (random));
            right.push_back (i % 2100 == 1000 ? -peak : noise (random));
        }

        std::vector<float> expectedLeft (left), expectedRight (right);

        // The per-sample limiter rewrites the pair in place.
        for (size_t i = 0; i < left.size(); ++i)
            sample->processSample (expectedLeft[i], expectedRight[i]);

        size_t position = 0;
        for (int r = 0; position < left.size(); ++r)
        {
            const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (runLengths[r % 9]), left.size() - position));
            // The block path works on the run in place, like processSample.
            block->process (left.data() + position, right.data() + position, n);
            position += static_cast<size_t> (n);
        }

        const long l = firstDifference (left, expectedLeft);
        const long r = firstDifference (right, expectedRight);
        ASSERT_EQ (l, -1) << "left sample " << l;
        ASSERT_EQ (r, -1) << "right sample " << r;

        // All internal state must match, so further input would also be processed identically.
        EXPECT_EQ (block->writeIndex, sample->writeIndex);
        EXPECT_EQ (block->queueHead, sample->queueHead);
        EXPECT_EQ (block->queueTail, sample->queueTail);
        EXPECT_EQ (bits (block->minimaSum), bits (sample->minimaSum));
        EXPECT_EQ (bits (block->stateDb), bits (sample->stateDb));
        EXPECT_TRUE (std::equal (std::begin (block->requiredGains), std::end (block->requiredGains), std::begin (sample->requiredGains)));
        EXPECT_TRUE (std::equal (std::begin (block->windowMinima), std::end (block->windowMinima), std::begin (sample->windowMinima)));
        EXPECT_TRUE (std::equal (std::begin (block->delayLeft), std::end (block->delayLeft), std::begin (sample->delayLeft)));

        // The queue is circular with 1024 slots, indexed with & 1023. Only the live entries from
        // head to tail are compared, because the slots outside that range hold stale values.
        for (int q = block->queueHead; q != block->queueTail; q = (q + 1) & 1023)
            EXPECT_EQ (block->queue[q], sample->queue[q]) << "queue slot " << q;
    }
}

//==============================================================================
// The whole engine against its chain taken one oversampled sample at a time: HEAT and the limiter
// through their per-sample operations, GLUE with its loudness compensation and PUFF with its band
// split written out below, plainly and in the precisions they are specified in (float, and double
// where the filters, energies and the inflator are double). HEAT, GLUE and PUFF ramp, the mode
// switches and the limiter works.
namespace
{
    // Drives the whole processor, so parameters reach the engine through the same update path as
    // in use. engine is declared after processor, so it is bound only once processor has been
    // constructed.
    struct EngineRig
    {
        std::unique_ptr<QuorelProcessor> processor = std::make_unique<QuorelProcessor>();
        Engine& engine = processor->engine;

        void set (const char* id, float value) { setParameterValue (*processor, id, value); }
    };

    // A one-pole coefficient exp(-1 / (t * rate)) with t in ms floored at 0.1 ms, computed in
    // double and rounded once to float. For example, 1 ms at 48000 Hz gives exp(-1/48) ≈ 0.9794.
    float glueCoefficient (float timeMs, double rate)
    {
        return static_cast<float> (std::exp (-1.0 / (static_cast<double> (std::max (timeMs, 0.1f)) * 0.001 * rate)));
    }

    // The GLUE step on the pair (L, R) leaving HEAT; (xL, xR) is the pair as it entered HEAT.
    void referenceGlue (Engine& e, float& L, float& R, float xL, float xR)
    {
        // Peak follower with its hold.
        const float p = std::max (std::abs (L), std::abs (R));
        // >= lets a repeat of the same peak restart the hold as well.
        if (p >= e.peak)
        {
            e.peak = p;
            e.holdCount = e.holdSamples;
        }
        else if (e.holdCount > 0)
        {
            --e.holdCount;
        }
        else
        {
            // The release decays the held peak but never below the current sample's peak.
            e.peak = std::max (e.peak * e.peakReleaseCoeff, p);
        }

        // Between control ticks the gain only moves by its step. gain and autoGain are applied as
        // two separate multiplies, and that order fixes the rounding the engine must match.
        if (e.controlCounter != 0)
        {
            e.gain += e.gainStep;
            L *= e.gain;
            R *= e.gain;
            L *= e.autoGain;
            R *= e.autoGain;
            return;
        }

        // Control tick: the amount, the times of the active mode, the gain computer.
        const float g = e.glueSmoothed.getNextValue();
        const bool advanced = e.advancedSettings.enabled;
        const float attackMs = advanced ? e.advancedSettings.attackMs : e.glueSettings.attackMs;
        const float releaseMs = advanced ? e.advancedSettings.releaseMs : e.glueSettings.releaseMs;

        // The coefficients are recomputed only when a time actually changes, compared as exact
        // floats.
        if (! ExactFloat::sameValue (attackMs, e.cachedAttackMs) || ! ExactFloat::sameValue (releaseMs, e.cachedReleaseMs))
        {
            e.attackCoeff = glueCoefficient (attackMs, e.controlRate);
            e.releaseCoeff = glueCoefficient (releaseMs, e.controlRate);
            // The peak follower runs on every oversampled sample, so its release coefficient uses
            // that rate, while attack and release use the control rate.
            e.peakReleaseCoeff = glueCoefficient (releaseMs, e.oversampledRate);
            e.cachedAttackMs = attackMs;
            e.cachedReleaseMs = releaseMs;
        }

        float ratio, threshold, limit;
        bool on;
        if (advanced)
        {
            // The ratio is clamped to between 1 and 20, so the slope 1 - 1/ratio stays between 0
            // and 0.95.
            ratio = e.advancedSettings.ratio < 1.0f ? 1.0f : std::min (20.0f, e.advancedSettings.ratio);
            threshold = e.advancedSettings.thresholdDb;
            limit = 24.0f;
            on = g > 0.0f;
        }
        else
        {
            ratio = e.glueSettings.ratio;
            // The simple mode's limit is never negative for a non-negative amount, and on requires
            // it above 0.0001, so the later division by limit never divides by zero. The threshold
            // slides from -18 at g = 0 to thresholdDb at g = 1; with thresholdDb = -30 and g =
            // 0.5, it is (-30 + 18) * 0.5 - 18 = -24.
            limit = g * e.glueSettings.maxReductionDb;
            on = limit > 0.0001f;
            threshold = (e.glueSettings.thresholdDb + 18.0f) * g - 18.0f;
        }

        float target = 0.0f;
        if (on && e.peak > 0.0f)
        {
            // The natural log of the peak is turned into decibels to compare with the threshold.
            // The 1e-9 floor keeps the log finite.
            const float over = std::log (std::max (e.peak, 1e-9f)) * 8.68588924407959f - threshold;
            const float slope = 1.0f - 1.0f / ratio;
            float r = 0.0f;
            // A knee 6 dB wide around the threshold: no reduction below, full slope above, and a
            // quadratic in between that meets both ends. At over = 3, 36 * slope / 12 equals slope
            // * 3. At over = 0 with ratio 4, it gives 9 * 0.75 / 12 = 0.5625 dB.
            if (2.0f * over <= -6.0f)
                r = 0.0f;
            else if (2.0f * over >= 6.0f)
                r = slope * over;
            else
                r = (over + 3.0f) * slope * (over + 3.0f) / 12.0f;

            // tanh bends the reduction so it approaches limit but never exceeds it.
            target = std::tanh (r / limit) * limit;
            if (advanced)
                target *= g;
        }

        // The reduction moves towards the target with the attack coefficient while it is rising
        // and with the release coefficient while it is falling.
        e.grDb = target + (e.grDb - target) * (target > e.grDb ? e.attackCoeff : e.releaseCoeff);
        const float makeup = advanced ? 0.0f : limit / 2.0f;
        // The dB figure is turned back into a linear gain. When there is neither reduction nor
        // makeup, G is exactly 1, with no exp rounding.
        const float G = (e.grDb > 0.000001f || makeup > 0.0f) ? std::exp ((makeup - e.grDb) * 0.115129254758358f) : 1.0f;

        // The change is spread over controlInterval samples. This tick takes the first step, and
        // the samples up to the next tick take the rest.
        e.gainStep = (G - e.gain) / static_cast<float> (e.controlInterval);
        e.gain += e.gainStep;
        L *= e.gain;
        R *= e.gain;

        // Loudness compensation: the four weightings one sample each, the energies in double.
        const double inL = e.autoGainInWeighting[0].process (xL);
        const double inR = e.autoGainInWeighting[1].process (xR);
        const double outL = e.autoGainOutWeighting[0].process (L);
        const double outR = e.autoGainOutWeighting[1].process (R);
        const double energyIn = inL * inL + inR * inR;
        const double energyOut = outL * outL + outR * outR;
        auto& first = e.autoGainEnergy[0];
        auto& second = e.autoGainEnergy[1];

        // Near silence freezes both energy estimates instead of letting them decay. The second
        // smoother follows the first, forming a two-stage one-pole cascade.
        if (energyIn > 1e-12 || energyOut > 1e-12)
        {
            const double c = e.autoGainEnergyCoeff;
            first[0] = (first[0] - energyIn) * c + energyIn;
            first[1] = (first[1] - energyOut) * c + energyOut;
            second[0] = (second[0] - first[0]) * c + first[0];
            second[1] = (second[1] - first[1]) * c + first[1];
        }

        // The square root of the energy ratio gives an amplitude correction. It is applied only
        // once both smoothed energies are clearly non-zero, and it is clamped to fixed bounds,
        // with a higher upper bound in advanced mode.
        if (second[0] > 1e-14 && second[1] > 1e-14)
        {
            const auto v = static_cast<float> (std::sqrt (second[0] / second[1]));
            const float upper = advanced ? 15.848932f : 1.5848932f;
            e.autoGain = v < 0.25118864f ? 0.25118864f : std::min (v, upper);
        }

        L *= e.autoGain;
        R *= e.autoGain;
    }

    // The PUFF step on the pair leaving the limiter.
    void referencePuff (Engine& e, float& L, float& R)
    {
        // An odd-symmetric shaper. Below magnitude 1 it is a polynomial in the curve's
        // coefficients; from 1 to 2 it is 2a - a², so 1.5 gives 0.75; from 2 upwards it is 0.
        const auto& curve = e.inflatorCurve;
        const auto f = [&curve] (double v)
        {
            // Powers by repeated multiplication: a^3 = a^2 a, a^4 = a^3 a.
            const double a = std::abs (v);
            double F = 0.0;
            if (a < 1.0)
                F = curve.A * a + curve.B * (a * a) + curve.C * (a * a * a) - curve.D * (a * a - 2.0 * (a * a * a) + a * a * a * a);
            else if (a < 2.0)
                F = 2.0 * a - a * a;
            return v < 0.0 ? -F : F;
        };

        const double m = e.puffSmoothed.getNextValue();
        const double ceiling = e.limiter.ceiling;
        const double k = e.midBandScale;
        float* const samples[2] = { &L, &R };

        for (int ch = 0; ch < 2; ++ch)
        {
            float& x = *samples[ch];
            // Samples are shaped relative to the limiter ceiling and scaled back at the end.
            const double v = x / ceiling;

            // Both one-pole low-passes advance on every sample.
            auto& split = e.bandSplit.channels[ch];
            // Each low-pass output is the state plus t, and the new state is the output plus t
            // again. Both splits update before the m <= 0 check, so a PUFF that comes back on
            // finds filter history that is current.
            double t = (v - split.s240) * split.g240;
            const double lo = split.s240 + t;
            split.s240 = lo + t;
            t = (v - split.s2400) * split.g2400;
            const double l2 = split.s2400 + t;
            split.s2400 = l2 + t;

            // With no PUFF amount the sample passes unchanged, though the splits have still
            // advanced.
            if (m <= 0.0)
                continue;

            double y;
            if (! e.multiband)
            {
                y = m * f (v) + (1.0 - m) * v;
            }
            else
            {
                // hi is everything above the 2400 split and lo everything below the 240 split. mid
                // is the remainder, scaled by k for shaping and unscaled afterwards. With m = 0,
                // lo + mid/k + hi returns v up to rounding.
                const double hi = v - l2;
                const double mid = (v - lo - hi) * k;
                y = (m * f (mid) + (1.0 - m) * mid) / k + (m * f (lo) + (1.0 - m) * lo) + (m * f (hi) + (1.0 - m) * hi);
            }

            // The result is clamped to ±1 and then scaled back by the ceiling.
            x = static_cast<float> ((y < -1.0 ? -1.0 : std::min (1.0, y)) * ceiling);
        }
    }

    // One call of the engine, sample by sample.
    void referenceProcess (Engine& e, float* left, float* right, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // The input gain ramps once per base-rate sample, before oversampling.
            const float g = e.inputGain.getNextValue();
            left[i] *= g;
            right[i] *= g;
        }

        // The oversampled buffers hold n << order samples per channel; for example, n = 7 at order
        // 2 gives 28.
        const auto up = e.oversampler.processUp (left, right, n);
        const int m = n << e.order;
        float mx = 0.0f;

        for (int j = 0; j < m; ++j)
        {
            float L = up[0][j], R = up[1][j];
            const float xL = L, xR = R;

            // While the HEAT amount ramps, the stage amounts follow it on every sample; otherwise
            // they are set once at the start of each call.
            if (e.heatSmoothed.isSmoothing() || j == 0)
            {
                const float h = e.heatSmoothed.isSmoothing() ? e.heatSmoothed.getNextValue() : e.heatSmoothed.getTargetValue();
                e.tubeStages[0].setAmount (h);
                e.tubeStages[1].setAmount (TubeStage::secondStageAmount (h));
            }

            // The two tube stages run in series on each channel.
            L = e.tubeStages[1].processSample (0, e.tubeStages[0].processSample (0, L));
            R = e.tubeStages[1].processSample (1, e.tubeStages[0].processSample (1, R));
            referenceGlue (e, L, R, xL, xR);
            // The counter advances after GLUE, so a tick falls where it reads 0. The mask wraps
            // correctly only for a power-of-two controlInterval.
            e.controlCounter = (e.controlCounter + 1) & (e.controlInterval - 1);
            e.limiter.processSample (L, R);
            referencePuff (e, L, R);

            // A 16-slot alignment delay: each sample is written, and the one alignDelay samples
            // back is read out.
            e.alignRing[0][e.alignWrite] = L;
            e.alignRing[1][e.alignWrite] = R;
            const int r = (e.alignWrite - e.alignDelay) & 15;
            up[0][j] = e.alignRing[0][r];
            up[1][j] = e.alignRing[1][r];
            e.alignWrite = (e.alignWrite + 1) & 15;

            // The meter reports the largest reduction seen during the call.
            mx = std::max (mx, e.grDb);
        }

        // Decimation writes the base-rate result back into left and right.
        e.oversampler.processDown (left, right, n);

        const float c = e.limiter.ceiling;
        for (int i = 0; i < n; ++i)
        {
            // A final hard clamp to ±ceiling after the decimation filter.
            left[i] = left[i] < -c ? -c : std::min (c, left[i]);
            right[i] = right[i] < -c ? -c : std::min (c, right[i]);
        }

        e.maxGainReductionDb.store (mx);
    }
}

TEST (BlockForm, engineMatchesItsChainTakenSampleBySample)
{
    struct Case { double rate; bool advanced; bool multiband; };
    // The cases cover four rates and every pairing of the two switches.
    const Case cases[] = { { 44100.0, false, true }, { 48000.0, true, false }, { 96000.0, false, false }, { 192000.0, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, advanced " << c.advanced << ", multiband " << c.multiband);
        EngineRig fast, slow;
        const int blockSize = 512;

        for (auto* rig : { &fast, &slow })
        {
            rig->set (ParameterIds::heat, 100.0f);
            rig->set (ParameterIds::glue, 100.0f);
            rig->set (ParameterIds::puff, 100.0f);
            rig->set (ParameterIds::input, 6.0f);
            rig->set (ParameterIds::multiband, c.multiband ? 1.0f : 0.0f);
            rig->set (ParameterIds::advanced, c.advanced ? 1.0f : 0.0f);
            rig->set (ParameterIds::threshold, -36.0f);
            rig->set (ParameterIds::ratio, 8.0f);
            rig->set (ParameterIds::attack, 1.0f);
            rig->set (ParameterIds::release, 60.0f);
            // The parameters are pushed before prepare, so both engines start from the same
            // settings.
            rig->processor->updateParameters();
            rig->engine.prepare (c.rate, blockSize);
        }

        // About 0.6 seconds of material at each rate.
        auto left = material (static_cast<int> (c.rate * 0.6), 21);
        auto right = material (static_cast<int> (c.rate * 0.6), 22);
        std::vector<float> expectedLeft (left), expectedRight (right);
        size_t position = 0;

        for (int call = 0; position < left.size(); ++call)
        {
            // Ramps of all three amounts and a change of times part of the way in.
            if (call == 8)
                for (auto* rig : { &fast, &slow })
                {
                    rig->set (ParameterIds::heat, 40.0f);
                    rig->set (ParameterIds::glue, 30.0f);
                    rig->set (ParameterIds::puff, 20.0f);
                    rig->set (ParameterIds::attack, 20.0f);
                }

            // Each run is capped at the block size the engines were prepared for and at what
            // remains.
            const int n = static_cast<int> (std::min<size_t> (static_cast<size_t> (std::min (blockSize, runLengths[call % 9])), left.size() - position));

            fast.processor->updateParameters();
            slow.processor->updateParameters();
            {
                // Both sides run under the same denormal-flushing mode, since flushing changes the
                // results of tiny values.
                juce::ScopedNoDenormals noDenormals;
                fast.engine.process (left.data() + position, right.data() + position, n);
                referenceProcess (slow.engine, expectedLeft.data() + position, expectedRight.data() + position, n);
            }

            // The per-call meter value must match bit for bit after every call.
            ASSERT_EQ (bits (fast.engine.maxGainReductionDb.load()), bits (slow.engine.maxGainReductionDb.load())) << "call " << call;
            position += static_cast<size_t> (n);
        }

        const long l = firstDifference (left, expectedLeft);
        const long r = firstDifference (right, expectedRight);
        ASSERT_EQ (l, -1) << "left sample " << l << ": " << left[static_cast<size_t> (std::max (0L, l))]
                          << " against " << expectedLeft[static_cast<size_t> (std::max (0L, l))];
        ASSERT_EQ (r, -1) << "right sample " << r;
        // The final states are compared so that a difference still hidden in the state, not yet
        // audible in the output, also fails.
        EXPECT_EQ (bits (fast.engine.grDb), bits (slow.engine.grDb));
        EXPECT_EQ (bits (fast.engine.autoGain), bits (slow.engine.autoGain));
        EXPECT_EQ (bits (fast.engine.autoGainEnergy[1][1]), bits (slow.engine.autoGainEnergy[1][1]));
        EXPECT_EQ (bits (fast.engine.limiter.stateDb), bits (slow.engine.limiter.stateDb));
        EXPECT_EQ (bits (fast.engine.bandSplit.channels[1].s2400), bits (slow.engine.bandSplit.channels[1].s2400));
    }
}
