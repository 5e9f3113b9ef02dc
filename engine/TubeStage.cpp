#include "engine/TubeStage.h"

#include "engine/Simd.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The operating point's tanh and the reciprocal of tanh's slope there, in single precision.
    const float tubeOffset = std::tanh (0.35f);
    const float tubeNorm = 1.0f / (1.0f - tubeOffset * tubeOffset);

    // 10^(dB / 20) in single precision.
    float decibelsToGain (float dB) noexcept
    {
        return std::exp (dB * 0.115129254758358f);
    }
}

float tubeShape (float x) noexcept
{
    const float u = x + 0.35f;
    const float a = std::abs (u);
    float r;

    if (a >= 9.0f)
    {
        r = u < 0.0f ? -1.0f : 1.0f;
    }
    else if (a >= 5.0f)
    {
        const float t = 1.0f - 2.0f / (std::exp (2.0f * a) + 1.0f);
        r = u < 0.0f ? -t : t;
    }
    else
    {
        // [9/8] Pade approximant of tanh; 34459424 is the float nearest 34459425.
        const float g = u * u;
        r = u * ((((g + 990.0f) * g + 135135.0f) * g + 4729725.0f) * g + 34459424.0f)
              / ((((45.0f * g + 13860.0f) * g + 945945.0f) * g + 16216200.0f) * g + 34459424.0f);
    }

    return (r - tubeOffset) * tubeNorm;
}

namespace
{
    /** The constants of tubeShape as four-lane vectors, made once before a loop so that the loop
        reads them instead of rebuilding them on every sample. */
    struct TubeShape4
    {
        using Float4 = simd::Float4;

        static Float4 constant (float x) noexcept { return simd::keep (Float4::fill (x)); }

        Float4 point = constant (0.35f), saturated = constant (5.0f);
        Float4 n1 = constant (990.0f), n2 = constant (135135.0f), n3 = constant (4729725.0f);
        Float4 d0 = constant (45.0f), d1 = constant (13860.0f), d2 = constant (945945.0f), d3 = constant (16216200.0f);
        Float4 c4 = constant (34459424.0f);
        Float4 offset = constant (tubeOffset), norm = constant (tubeNorm);

        /** tubeShape on four lanes. The Pade branch runs on all four at once; when any lane
            reaches the saturated range (|x + 0.35| >= 5) the lanes go through the scalar curve
            one by one. */
        Float4 operator() (Float4 x) const noexcept
        {
            const auto u = x + point;

            if (any (greaterEqual (abs (u), saturated)))
                return Float4::set (tubeShape (x.lane (0)), tubeShape (x.lane (1)), tubeShape (x.lane (2)), tubeShape (x.lane (3)));

            const auto g = u * u;
            const auto numerator = (((g + n1) * g + n2) * g + n3) * g + c4;
            const auto denominator = (((d0 * g + d1) * g + d2) * g + d3) * g + c4;
            const auto r = u * numerator / denominator;

            return (r - offset) * norm;
        }
    };
}

namespace
{
    /** One stage's values and state in lanes (lane 0 left, lane 1 right; 2 and 3 unused), with
        the three parts of processSample as separate steps. */
    struct StageLanes
    {
        using Float4 = simd::Float4;

        Float4 drive, mix, makeup, attack, release, level;
        Float4 zero = simd::keep (Float4::zero()), quarter = simd::keep (Float4::fill (0.25f));
        BiquadPair highPass, lowPass;

        explicit StageLanes (const TubeStage& s) noexcept
            : drive (simd::keep (Float4::fill (s.drive))),
              mix (simd::keep (Float4::fill (s.mix))),
              makeup (simd::keep (Float4::fill (s.makeup))),
              attack (simd::keep (Float4::set (s.envelope[0].attackCoeff, s.envelope[1].attackCoeff, 0.0f, 0.0f))),
              release (simd::keep (Float4::set (s.envelope[0].releaseCoeff, s.envelope[1].releaseCoeff, 0.0f, 0.0f))),
              level (Float4::set (s.envelope[0].level, s.envelope[1].level, 0.0f, 0.0f)),
              highPass (s.highPass[0], s.highPass[1]),
              lowPass (s.lowPass[0], s.lowPass[1])
        {
        }

        void store (TubeStage& s) const noexcept
        {
            s.envelope[0].level = level.lane (0);
            s.envelope[1].level = level.lane (1);
            highPass.storeStates (s.highPass[0], s.highPass[1]);
            lowPass.storeStates (s.lowPass[0], s.lowPass[1]);
        }

        /** The envelope step on x; returns the curve's two arguments { c - bias, -bias } of
            both channels. */
        Float4 envelopeStep (Float4 x) noexcept
        {
            const auto c = x * drive;
            const auto d = greaterOr (c, zero);
            level = d + (level - d) * select (greater (d, level), attack, release);
            const auto bias = quarter * level;
            return lowHalves (c - bias, negate (bias));
        }

        /** What the curve adds to the clean signal x, back at the input level, from the curve's
            values at the two arguments. */
        Float4 residue (Float4 shaped, Float4 x) const noexcept
        {
            return (shaped - upperHalf (shaped)) / drive - x;
        }

        /** The residue band-limited and mixed back into x. */
        Float4 output (Float4 y, Float4 x) noexcept
        {
            return (x + mix * lowPass.process (highPass.process (y))) * makeup;
        }
    };

    // The passes run over runs of this many samples (held on the stack).
    constexpr int runLength = 64;
}

void TubeStage::processBlock (float* left, float* right, int n) noexcept
{
    using simd::Float4;

    if (mix <= 0.0f)
        return;

    StageLanes lanes (*this);
    const TubeShape4 tubeShape4;

    // Three passes over each run of samples, so that the long chain of the curve (two divisions
    // deep) is never part of a recursion: the envelope, then the curve, then the filters. Each
    // pass keeps the per-sample order of its own state. The run is held as (left, right) pairs.
    float pairs[2 * runLength];
    float work[4 * runLength];

    for (int start = 0; start < n; start += runLength)
    {
        const int count = std::min (runLength, n - start);
        simd::interleave (left + start, right + start, pairs, count);

        for (int j = 0; j < count; ++j)
            lanes.envelopeStep (Float4::loadPair (pairs + 2 * j)).store (work + 4 * j);

        for (int j = 0; j < count; ++j)
            lanes.residue (tubeShape4 (Float4::load (work + 4 * j)), Float4::loadPair (pairs + 2 * j)).store (work + 4 * j);

        for (int j = 0; j < count; ++j)
            lanes.output (Float4::load (work + 4 * j), Float4::loadPair (pairs + 2 * j)).storePair (pairs + 2 * j);

        simd::deinterleave (pairs, left + start, right + start, count);
    }

    lanes.store (*this);
}

void TubeStage::processCascade (TubeStage& first, TubeStage& second, float* left, float* right, int n) noexcept
{
    using simd::Float4;

    if (first.mix <= 0.0f || second.mix <= 0.0f)
    {
        first.processBlock (left, right, n);
        second.processBlock (left, right, n);
        return;
    }

    StageLanes one (first), two (second);
    const TubeShape4 tubeShape4;

    // As processBlock for each stage, with the first stage's filters and the second stage's
    // envelope in one pass: their recursions are independent and overlap.
    float pairs[2 * runLength];
    float work[4 * runLength];

    for (int start = 0; start < n; start += runLength)
    {
        const int count = std::min (runLength, n - start);
        simd::interleave (left + start, right + start, pairs, count);

        for (int j = 0; j < count; ++j)
            one.envelopeStep (Float4::loadPair (pairs + 2 * j)).store (work + 4 * j);

        for (int j = 0; j < count; ++j)
            one.residue (tubeShape4 (Float4::load (work + 4 * j)), Float4::loadPair (pairs + 2 * j)).store (work + 4 * j);

        for (int j = 0; j < count; ++j)
        {
            const auto middle = one.output (Float4::load (work + 4 * j), Float4::loadPair (pairs + 2 * j));
            middle.storePair (pairs + 2 * j);
            two.envelopeStep (middle).store (work + 4 * j);
        }

        for (int j = 0; j < count; ++j)
            two.residue (tubeShape4 (Float4::load (work + 4 * j)), Float4::loadPair (pairs + 2 * j)).store (work + 4 * j);

        for (int j = 0; j < count; ++j)
            two.output (Float4::load (work + 4 * j), Float4::loadPair (pairs + 2 * j)).storePair (pairs + 2 * j);

        simd::deinterleave (pairs, left + start, right + start, count);
    }

    one.store (first);
    two.store (second);
}

void TubeStage::prepare (double oversampledRate) noexcept
{
    const auto attack = static_cast<float> (std::exp (-1.0 / (0.002 * oversampledRate)));
    const auto release = static_cast<float> (std::exp (-1.0 / (0.06 * oversampledRate)));

    for (int ch = 0; ch < 2; ++ch)
    {
        // q = 0.7071 makes the divisor 2q exactly 1.4142, as in the low-pass design.
        designHighPass (highPass[ch], oversampledRate, 8.0, 0.7071);
        highPass[ch].reset();
        designLowPass (lowPass[ch], oversampledRate, 12000.0);
        lowPass[ch].reset();

        envelope[ch].level = 0.0f;
        envelope[ch].attackCoeff = attack;
        envelope[ch].releaseCoeff = release;
    }
}

void TubeStage::setAmount (float a) noexcept
{
    drive = decibelsToGain (8.0f * a * a + 8.0f * a + 4.0f);
    const float u = 4.0f * a * a * a + 0.7f * a;
    mix = u / (u + 1.0f);
    makeup = decibelsToGain (1.5f * a * a);
}

float TubeStage::secondStageAmount (float h) noexcept
{
    float s = 2.0f * h - 1.0f;
    s = s < 0.0f ? 0.0f : (s < 1.0f ? s : 1.0f);
    return s * s * (3.0f - 2.0f * s);
}
