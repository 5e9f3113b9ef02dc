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

        /** tubeShape on four lanes. The Pade branch runs on all four at once; a lane in the
            saturated range (|x + 0.35| >= 5) then takes its branch of the scalar curve. */
        Float4 operator() (Float4 x) const noexcept
        {
            const auto u = x + point;
            const auto g = u * u;
            const auto numerator = (((g + n1) * g + n2) * g + n3) * g + c4;
            const auto denominator = (((d0 * g + d1) * g + d2) * g + d3) * g + c4;
            auto r = u * numerator / denominator;

            if (any (greaterEqual (abs (u), saturated)))
            {
                float lanesU[4], lanesR[4];
                u.store (lanesU);
                r.store (lanesR);

                for (int k = 0; k < 4; ++k)
                {
                    const float a = std::abs (lanesU[k]);

                    if (a >= 9.0f)
                    {
                        lanesR[k] = lanesU[k] < 0.0f ? -1.0f : 1.0f;
                    }
                    else if (a >= 5.0f)
                    {
                        const float t = 1.0f - 2.0f / (std::exp (2.0f * a) + 1.0f);
                        lanesR[k] = lanesU[k] < 0.0f ? -t : t;
                    }
                }

                r = Float4::load (lanesR);
            }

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

        Float4 attack, release, level;
        Float4 zero = simd::keep (Float4::zero()), quarter = simd::keep (Float4::fill (0.25f));
        BiquadPair highPass, lowPass;

        explicit StageLanes (const TubeStage& s) noexcept
            : attack (simd::keep (Float4::set (s.envelope[0].attackCoeff, s.envelope[1].attackCoeff, 0.0f, 0.0f))),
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
        Float4 envelopeStep (Float4 x, Float4 drive) noexcept
        {
            const auto c = x * drive;
            const auto d = greaterOr (c, zero);
            level = d + (level - d) * select (greater (d, level), attack, release);
            const auto bias = quarter * level;
            return lowHalves (c - bias, negate (bias));
        }

        /** What the curve adds to the clean signal x, back at the input level, from the curve's
            values at the two arguments. */
        static Float4 residue (Float4 shaped, Float4 x, Float4 drive) noexcept
        {
            return (shaped - upperHalf (shaped)) / drive - x;
        }

        /** The residue band-limited and mixed back into x. */
        Float4 output (Float4 y, Float4 x, Float4 mix, Float4 makeup) noexcept
        {
            return (x + mix * lowPass.process (highPass.process (y))) * makeup;
        }
    };

    /** A stage's drive, mix and makeup held for a whole run. */
    struct FixedValues
    {
        simd::Float4 driveV, mixV, makeupV;

        explicit FixedValues (const TubeStage& s) noexcept
            : driveV (simd::keep (simd::Float4::fill (s.drive))),
              mixV (simd::keep (simd::Float4::fill (s.mix))),
              makeupV (simd::keep (simd::Float4::fill (s.makeup)))
        {
        }

        simd::Float4 drive (int) const noexcept  { return driveV; }
        simd::Float4 mix (int) const noexcept    { return mixV; }
        simd::Float4 makeup (int) const noexcept { return makeupV; }
    };

    /** A stage's drive, mix and makeup sample by sample, while they ramp. */
    struct RampValues
    {
        const TubeStage::Values* values;

        simd::Float4 drive (int j) const noexcept  { return simd::Float4::fill (values[j].drive); }
        simd::Float4 mix (int j) const noexcept    { return simd::Float4::fill (values[j].mix); }
        simd::Float4 makeup (int j) const noexcept { return simd::Float4::fill (values[j].makeup); }
    };

    // The passes run over runs of this many samples (held on the stack).
    constexpr int runLength = TubeStage::maxRampRun;

    /** Both stages over n samples; a null stage is skipped. Three passes per stage and run of
        samples, so that the long chain of the curve (two divisions deep) is never part of a
        recursion: the envelope, then the curve, then the filters; the first stage's filters and
        the second stage's envelope share a pass, as their recursions are independent and
        overlap. Each pass keeps the per-sample order of its own state. The run is held as
        (left, right) pairs. The values are indexed from the first of the n samples. */
    template <typename FirstValues, typename SecondValues>
    void cascade (StageLanes* one, const FirstValues& v1, StageLanes* two, const SecondValues& v2,
                  float* left, float* right, int n) noexcept
    {
        using simd::Float4;

        const TubeShape4 tubeShape4;
        float pairs[2 * runLength];
        float work[4 * runLength];

        for (int start = 0; start < n; start += runLength)
        {
            const int count = std::min (runLength, n - start);
            simd::interleave (left + start, right + start, pairs, count);

            if (one != nullptr)
            {
                for (int j = 0; j < count; ++j)
                    one->envelopeStep (Float4::loadPair (pairs + 2 * j), v1.drive (start + j)).store (work + 4 * j);

                for (int j = 0; j < count; ++j)
                    StageLanes::residue (tubeShape4 (Float4::load (work + 4 * j)), Float4::loadPair (pairs + 2 * j), v1.drive (start + j))
                        .store (work + 4 * j);

                for (int j = 0; j < count; ++j)
                {
                    const int i = start + j;
                    const auto middle = one->output (Float4::load (work + 4 * j), Float4::loadPair (pairs + 2 * j), v1.mix (i), v1.makeup (i));
                    middle.storePair (pairs + 2 * j);

                    if (two != nullptr)
                        two->envelopeStep (middle, v2.drive (i)).store (work + 4 * j);
                }
            }
            else if (two != nullptr)
            {
                for (int j = 0; j < count; ++j)
                    two->envelopeStep (Float4::loadPair (pairs + 2 * j), v2.drive (start + j)).store (work + 4 * j);
            }

            if (two != nullptr)
            {
                for (int j = 0; j < count; ++j)
                    StageLanes::residue (tubeShape4 (Float4::load (work + 4 * j)), Float4::loadPair (pairs + 2 * j), v2.drive (start + j))
                        .store (work + 4 * j);

                for (int j = 0; j < count; ++j)
                {
                    const int i = start + j;
                    two->output (Float4::load (work + 4 * j), Float4::loadPair (pairs + 2 * j), v2.mix (i), v2.makeup (i))
                        .storePair (pairs + 2 * j);
                }
            }

            simd::deinterleave (pairs, left + start, right + start, count);
        }
    }
}

void TubeStage::processBlock (float* left, float* right, int n) noexcept
{
    if (mix <= 0.0f)
        return;

    StageLanes lanes (*this);
    const FixedValues values (*this);
    cascade (&lanes, values, static_cast<StageLanes*> (nullptr), values, left, right, n);
    lanes.store (*this);
}

void TubeStage::processCascade (TubeStage& first, TubeStage& second, float* left, float* right, int n) noexcept
{
    StageLanes one (first), two (second);
    const FixedValues v1 (first), v2 (second);
    cascade (first.mix > 0.0f ? &one : nullptr, v1, second.mix > 0.0f ? &two : nullptr, v2, left, right, n);
    one.store (first);
    two.store (second);
}

void TubeStage::processCascade (TubeStage& first, const Values* firstValues, TubeStage& second, const Values* secondValues,
                                float* left, float* right, int n) noexcept
{
    StageLanes one (first), two (second);
    cascade (firstValues[0].mix > 0.0f ? &one : nullptr, RampValues { firstValues },
             secondValues[0].mix > 0.0f ? &two : nullptr, RampValues { secondValues }, left, right, n);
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
