#include "engine/Engine.h"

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
    float* const upLeft = up[0];
    float* const upRight = up[1];
    const int m = numSamples << order;

    const auto setHeat = [this] (float h) noexcept
    {
        tubeStages[0].setAmount (h);
        tubeStages[1].setAmount (TubeStage::secondStageAmount (h));
    };

    float mx = 0.0f;

    for (int j = 0; j < m; ++j)
    {
        float L = upLeft[j];
        float R = upRight[j];
        const float xL = L;
        const float xR = R;

        // HEAT: the stage values follow the ramp sample by sample, else are refreshed once a call.
        if (heatSmoothed.isSmoothing())
            setHeat (heatSmoothed.getNextValue());
        else if (j == 0)
            setHeat (heatSmoothed.getTargetValue());

        L = tubeStages[1].processSample (0, tubeStages[0].processSample (0, L));
        R = tubeStages[1].processSample (1, tubeStages[0].processSample (1, R));

        processGlue (L, R, xL, xR);
        controlCounter = (controlCounter + 1) & (controlInterval - 1);

        limiter.processSample (L, R);
        processPuff (L, R);

        // Completes the oversampler's fractional latency to whole base-rate samples.
        alignRing[0][alignWrite] = L;
        alignRing[1][alignWrite] = R;
        const int r = (alignWrite - alignDelay) & 15;
        upLeft[j] = alignRing[0][r];
        upRight[j] = alignRing[1][r];
        alignWrite = (alignWrite + 1) & 15;

        if (grDb > mx)
            mx = grDb;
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
void Engine::processPuff (float& L, float& R) noexcept
{
    const double m = puffSmoothed.getNextValue();
    const double ceiling = static_cast<double> (limiter.ceiling);
    const double k = midBandScale;
    float* const samples[2] = { &L, &R };

    for (int ch = 0; ch < 2; ++ch)
    {
        const double v = static_cast<double> (*samples[ch]) / ceiling;

        // The splitter runs on whether PUFF acts or not, so that it is settled when it does.
        double lo = 0.0, l2 = 0.0;
        bandSplit.process (ch, v, lo, l2);

        if (m <= 0.0)
            continue;

        double y;

        if (! multiband)
        {
            y = m * inflatorCurve.shape (v) + (1.0 - m) * v;
        }
        else
        {
            // lo + mid / k + hi = v: the bands add back to the input as m goes to 0.
            const double hi = v - l2;
            const double mid = (v - lo - hi) * k;
            y = (m * inflatorCurve.shape (mid) + (1.0 - m) * mid) / k
              + (m * inflatorCurve.shape (lo) + (1.0 - m) * lo)
              + (m * inflatorCurve.shape (hi) + (1.0 - m) * hi);
        }

        y = y < -1.0 ? -1.0 : std::min (1.0, y);
        *samples[ch] = static_cast<float> (y * ceiling);
    }
}

//==============================================================================
bool Engine::statesAreFinite() const noexcept
{
    // x * 0 is 0 for every finite x and NaN for infinity and NaN, so the sum is 0 exactly when
    // every state is finite.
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

    return sum == 0.0;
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
