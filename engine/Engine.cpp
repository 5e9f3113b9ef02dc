#include "engine/Engine.h"
#include "engine/ExactFloat.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Input samples are limited to +-2^20 (about +120 dBFS) after the INPUT gain, and a
    // non-finite one (NaN, infinity) becomes 0: the tone chain then stays finite throughout
    // (the HEAT drive and the GLUE and loudness energies cannot overflow), so nothing
    // non-finite can settle in a recursive state.
    constexpr float maxInputLevel = 1048576.0f;

    inline float guardInput (float x) noexcept
    {
        if (std::abs (x) <= maxInputLevel)
            return x;

        return std::isfinite (x) ? std::copysign (maxInputLevel, x) : 0.0f;
    }
}

//==============================================================================
void Engine::prepare (double sampleRate, int maximumBlockSize)
{
    // 4x below 60 kHz, 2x below 120 kHz, none above: the tone chain runs at 176.4 .. 240 kHz.
    order = sampleRate < 60000.0 ? 2 : (sampleRate < 120000.0 ? 1 : 0);

    // The processor hands over sub-blocks of at least one sample whatever it was prepared with.
    oversampler.prepare (order, std::max (1, maximumBlockSize));
    oversampledRate = sampleRate * static_cast<double> (1 << order);

    // The oversampler's fractional latency L is completed to whole base-rate samples Lw by the
    // alignment ring, in oversampled samples: 59.5 -> 60 takes 2 at order 2.
    const double L = oversampler.latency;
    const int wholeLatency = static_cast<int> (std::ceil (L - 1e-6));
    alignDelay = static_cast<int> (std::lround ((wholeLatency - L) * static_cast<double> (1 << order)));

    const int lookahead = limiter.prepare (sampleRate, order);
    latencySamples = wholeLatency + lookahead;

    std::fill (&alignRing[0][0], &alignRing[0][0] + 2 * 16, 0.0f);
    alignWrite = 0;

    bandSplit.prepare (oversampledRate);
    midBandScale = bandSplit.midBandScale();

    for (auto& stage : tubeStages)
        stage.prepare (oversampledRate);

    controlInterval = 1 << order;
    controlRate = sampleRate;
    if (advancedSettings.enabled)
        setCompressorTimes (advancedSettings.attackMs, advancedSettings.releaseMs);
    else
        setCompressorTimes (glueSettings.attackMs, glueSettings.releaseMs);

    holdSamples = static_cast<int> (std::lround (0.02 * oversampledRate));
    resetGlueState();

    heatSmoothed.reset (oversampledRate, 0.05);
    heatSmoothed.setCurrentAndTargetValue (heatTarget);
    glueSmoothed.reset (controlRate, 0.05);
    glueSmoothed.setCurrentAndTargetValue (glueTarget);
    puffSmoothed.reset (oversampledRate, 0.05);
    puffSmoothed.setCurrentAndTargetValue (static_cast<double> (puffTarget));
    inputGain.reset (sampleRate, 0.02);
    inputGain.setCurrentAndTargetValue (inputGain.getTargetValue());

    oversampler.reset();
}

void Engine::resetGlueState() noexcept
{
    grDb = 0.0f;
    peak = 0.0f;
    holdCount = 0;
    controlCounter = 0;
    gain = 1.0f;
    gainStep = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
    {
        autoGainInWeighting[ch].prepare (controlRate);
        autoGainOutWeighting[ch].prepare (controlRate);
    }

    autoGainEnergy[0][0] = autoGainEnergy[0][1] = autoGainEnergy[1][0] = autoGainEnergy[1][1] = 0.0;
    autoGainEnergyCoeff = std::exp (-1.0 / (0.5 * controlRate));
    autoGain = 1.0f;
}

//==============================================================================
void Engine::process (float* left, float* right, int numSamples) noexcept
{
    // An engine that was never prepared has no buffers to work in: leave the samples alone.
    if (latencySamples <= 0 || numSamples <= 0)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = inputGain.getNextValue();
        left[i] = guardInput (left[i] * g);
        right[i] = guardInput (right[i] * g);
    }

    const auto up = oversampler.processUp (left, right, numSamples);
    const int m = numSamples << order;
    const int tickMask = controlInterval - 1;
    float mx = 0.0f;

    // Stage by stage over runs of the oversampled block: HEAT, GLUE, the limiter, PUFF and the
    // alignment each take the whole run in turn, in the order of the chain.
    for (int start = 0; start < m; start += passLength)
    {
        const int n = std::min (passLength, m - start);
        float* const L = up[0] + start;
        float* const R = up[1] + start;

        // The pairs as they enter HEAT, at the control ticks, for the loudness compensation.
        float tickLeft[passLength], tickRight[passLength];
        int numTicks = 0;
        for (int j = (controlInterval - controlCounter) & tickMask; j < n; j += controlInterval)
        {
            tickLeft[numTicks] = L[j];
            tickRight[numTicks] = R[j];
            ++numTicks;
        }

        processHeat (L, R, n, start == 0);
        processGlueBlock (L, R, tickLeft, tickRight, n, mx);
        limiter.process (L, R, n);
        processPuffBlock (L, R, n);
        processAlignment (L, R, n);
    }

    oversampler.processDown (left, right, numSamples);

    // The downsampling filters can carry a sample slightly past the ceiling that the limiter and
    // PUFF held at the oversampled rate; the clamp takes it back.
    const float c = limiter.ceiling;
    bool finite = true;

    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        finite = finite && std::isfinite (l) && std::isfinite (r);
        left[i] = l < -c ? -c : std::min (c, l);
        right[i] = r < -c ? -c : std::min (c, r);
    }

    if (! (finite && statesAreFinite()))
    {
        // Cannot come from the guarded input; kept as the last line of defence so that a
        // non-finite value never stays in a recursive state (where it would stay for good).
        recoverFromNonFiniteState();
        std::fill (left, left + numSamples, 0.0f);
        std::fill (right, right + numSamples, 0.0f);
        mx = 0.0f;
    }

    maxGainReductionDb.store (mx, std::memory_order_relaxed);
}

//==============================================================================
void Engine::processHeat (float* left, float* right, int n, bool firstOfCall) noexcept
{
    const auto setHeat = [this] (float h) noexcept
    {
        tubeStages[0].setAmount (h);
        tubeStages[1].setAmount (TubeStage::secondStageAmount (h));
    };

    int j = 0;

    // While HEAT ramps, the stage values follow it sample by sample.
    while (j < n && heatSmoothed.isSmoothing())
    {
        TubeStage::Values values[2][TubeStage::maxRampRun];
        int count = 0;

        for (; count < TubeStage::maxRampRun && j + count < n && heatSmoothed.isSmoothing(); ++count)
        {
            setHeat (heatSmoothed.getNextValue());

            for (int s = 0; s < 2; ++s)
                values[s][count] = { tubeStages[s].drive, tubeStages[s].mix, tubeStages[s].makeup };
        }

        // A stage that comes in or drops out within the run takes it sample by sample.
        bool steadyActivity = true;
        for (int s = 0; s < 2; ++s)
            for (int k = 1; k < count; ++k)
                steadyActivity = steadyActivity && ((values[s][k].mix > 0.0f) == (values[s][0].mix > 0.0f));

        if (steadyActivity)
        {
            TubeStage::processCascade (tubeStages[0], values[0], tubeStages[1], values[1], left + j, right + j, count);
        }
        else
        {
            for (int k = 0; k < count; ++k)
                for (int s = 0; s < 2; ++s)
                {
                    tubeStages[s].drive = values[s][k].drive;
                    tubeStages[s].mix = values[s][k].mix;
                    tubeStages[s].makeup = values[s][k].makeup;
                    tubeStages[s].processBlock (left + j + k, right + j + k, 1);
                }
        }

        j += count;
    }

    // Otherwise they are refreshed once per call, at its first sample.
    if (j == 0 && firstOfCall)
        setHeat (heatSmoothed.getTargetValue());

    TubeStage::processCascade (tubeStages[0], tubeStages[1], left + j, right + j, n - j);
}

void Engine::processAlignment (float* left, float* right, int n) noexcept
{
    // Completes the oversampler's fractional latency to whole base-rate samples.
    for (int j = 0; j < n; ++j)
    {
        alignRing[0][alignWrite] = left[j];
        alignRing[1][alignWrite] = right[j];
        const int r = (alignWrite - alignDelay) & 15;
        left[j] = alignRing[0][r];
        right[j] = alignRing[1][r];
        alignWrite = (alignWrite + 1) & 15;
    }
}

//==============================================================================
namespace
{
    /** InflatorCurve::shape on two lanes, with the curve's coefficients made into vectors once:
        both branches are evaluated and the one the lane's magnitude calls for is kept. */
    struct Shape2
    {
        using Double2 = simd::Double2;

        static Double2 constant (double x) noexcept { return simd::keep (Double2::fill (x)); }

        Double2 A, B, C, D;
        Double2 zero = constant (0.0), one = constant (1.0), two = constant (2.0);

        explicit Shape2 (const InflatorCurve& curve) noexcept
            : A (constant (curve.A)), B (constant (curve.B)), C (constant (curve.C)), D (constant (curve.D))
        {
        }

        Double2 operator() (Double2 v) const noexcept
        {
            const auto a = abs (v);
            const auto a2 = a * a;
            const auto a3 = a2 * a;
            const auto a4 = a3 * a;
            const auto inside = A * a + B * a2 + C * a3 - D * (a2 - two * a3 + a4);
            const auto folded = two * a - a * a;
            const auto F = select (less (a, one), inside, selectOrZero (less (a, two), folded));

            return negateWhere (less (v, zero), F);
        }
    };
}

void Engine::processPuff (float& L, float& R) noexcept
{
    processPuffBlock (&L, &R, 1);
}

void Engine::processPuffBlock (float* left, float* right, int n) noexcept
{
    using simd::Double2;
    using simd::Float4;

    // Left in lane 0, right in lane 1.
    const Shape2 shape (inflatorCurve);
    const auto ceiling = simd::keep (Double2::fill (static_cast<double> (limiter.ceiling)));
    const auto k = simd::keep (Double2::fill (midBandScale));
    const auto one = simd::keep (Double2::fill (1.0));
    const auto minusOne = simd::keep (Double2::fill (-1.0));
    const auto g240 = simd::keep (Double2::set (bandSplit.channels[0].g240, bandSplit.channels[1].g240));
    const auto g2400 = simd::keep (Double2::set (bandSplit.channels[0].g2400, bandSplit.channels[1].g2400));
    auto s240 = Double2::set (bandSplit.channels[0].s240, bandSplit.channels[1].s240);
    auto s2400 = Double2::set (bandSplit.channels[0].s2400, bandSplit.channels[1].s2400);

    // The splitter (the only recursion) runs lag samples ahead of the curve and the mix, whose
    // samples do not depend on one another: the two overlap instead of the curve waiting for
    // the splitter's chain. The run is held as (left, right) pairs.
    constexpr int runLength = 64;
    constexpr int lag = 8;
    double mixes[runLength];
    double bands[3 * 2 * runLength]; // per sample v, lo (240 Hz), l2 (2400 Hz), two lanes each
    float pairs[2 * runLength];

    for (int start = 0; start < n; start += runLength)
    {
        const int count = std::min (runLength, n - start);
        simd::interleave (left + start, right + start, pairs, count);

        // The mix of every sample: the smoother advances once per sample whatever it gives.
        for (int j = 0; j < count; ++j)
            mixes[j] = puffSmoothed.getNextValue();

        for (int j = 0; j < count + lag; ++j)
        {
            // The splitter runs on whether PUFF acts or not, so that it is settled when it does.
            if (j < count)
            {
                const auto v = Double2::widen (Float4::loadPair (pairs + 2 * j)) / ceiling;
                const auto t240 = (v - s240) * g240;
                const auto lo = s240 + t240;
                s240 = lo + t240;
                const auto t2400 = (v - s2400) * g2400;
                const auto l2 = s2400 + t2400;
                s2400 = l2 + t2400;

                v.store (bands + 6 * j);
                lo.store (bands + 6 * j + 2);
                l2.store (bands + 6 * j + 4);
            }

            const int i = j - lag;

            if (i < 0 || mixes[i] <= 0.0)
                continue;

            const double m = mixes[i];
            const auto v = Double2::load (bands + 6 * i);
            const auto lo = Double2::load (bands + 6 * i + 2);
            const auto wet = Double2::fill (m);
            const auto dry = Double2::fill (1.0 - m);
            Double2 y;

            if (! multiband)
            {
                y = wet * shape (v) + dry * v;
            }
            else
            {
                // lo + mid / k + hi = v: the bands add back to the input as m goes to 0.
                const auto hi = v - Double2::load (bands + 6 * i + 4);
                const auto mid = (v - lo - hi) * k;
                y = (wet * shape (mid) + dry * mid) / k
                  + (wet * shape (lo) + dry * lo)
                  + (wet * shape (hi) + dry * hi);
            }

            // y < -1 ? -1 : min (1, y) (NaN gives 1), then back to the ceiling's scale.
            y = greaterOr (lessOr (y, one), minusOne);
            (y * ceiling).narrow().storePair (pairs + 2 * i);
        }

        simd::deinterleave (pairs, left + start, right + start, count);
    }

    bandSplit.channels[0].s240 = s240.lane (0);
    bandSplit.channels[1].s240 = s240.lane (1);
    bandSplit.channels[0].s2400 = s2400.lane (0);
    bandSplit.channels[1].s2400 = s2400.lane (1);
}

//==============================================================================
bool Engine::statesAreFinite() const noexcept
{
    // x * 0 is 0 for every finite x (-0 for a negative one) and NaN for infinity and NaN, so the
    // sum equals 0 in value (either zero) exactly when every state is finite.
    double sum = 0.0;
    const auto add = [&sum] (double x) noexcept { sum += x * 0.0; };
    const auto addBiquad = [&add] (const Biquad& b) noexcept { add (b.s1); add (b.s2); };

    for (const auto& stage : tubeStages)
        for (int ch = 0; ch < 2; ++ch)
        {
            addBiquad (stage.highPass[ch]);
            addBiquad (stage.lowPass[ch]);
            add (stage.envelope[ch].level);
        }

    for (int ch = 0; ch < 2; ++ch)
    {
        addBiquad (autoGainInWeighting[ch].shelf);
        addBiquad (autoGainInWeighting[ch].highPass);
        addBiquad (autoGainOutWeighting[ch].shelf);
        addBiquad (autoGainOutWeighting[ch].highPass);
        add (bandSplit.channels[ch].s240);
        add (bandSplit.channels[ch].s2400);
    }

    add (autoGainEnergy[0][0]);
    add (autoGainEnergy[0][1]);
    add (autoGainEnergy[1][0]);
    add (autoGainEnergy[1][1]);
    add (autoGain);
    add (grDb);
    add (peak);
    add (gain);
    add (gainStep);
    add (limiter.stateDb);
    add (limiter.minimaSum);

    return ExactFloat::sameValue (sum, 0.0);
}

void Engine::recoverFromNonFiniteState() noexcept
{
    // Everything that filters or follows the signal starts afresh; the designs are recomputed
    // in place (none of these preparations allocates), settings and smoothers stay.
    oversampler.reset();
    limiter.prepare (controlRate, order);
    bandSplit.prepare (oversampledRate);

    for (auto& stage : tubeStages)
        stage.prepare (oversampledRate);

    resetGlueState();

    std::fill (&alignRing[0][0], &alignRing[0][0] + 2 * 16, 0.0f);
    alignWrite = 0;
}
