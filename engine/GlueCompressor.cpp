// GLUE: the engine's bus compressor and its loudness compensation (members of Engine).
//
// A peak follower with a 20 ms hold watches the pair leaving HEAT at the oversampled rate. Once
// per base-rate sample (the control tick) the gain computer turns the held peak into a reduction
// in dB with a 6 dB soft knee and a tanh-shaped upper limit c, smooths it with attack and release
// in the dB domain and sets the gain that the next controlInterval samples approach in a straight
// line. The loudness compensation then matches the K-weighted energy after the gain to that of
// the signal entering HEAT.

#include "engine/Engine.h"
#include "engine/ExactFloat.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float dbToGainFactor = 0.115129254758358f; // ln(10) / 20
    constexpr float gainToDbFactor = 8.68588924407959f;  // 20 / ln(10)

    // One sample of the peak follower: a new peak is held for holdLength samples, then the held
    // value decays with the release coefficient (never below the current sample).
    inline void stepPeakFollower (float p, float& held, int& holdLeft, int holdLength, float release) noexcept
    {
        if (p >= held)
        {
            held = p;
            holdLeft = holdLength;
        }
        else if (holdLeft > 0)
        {
            --holdLeft;
        }
        else
        {
            held = std::max (held * release, p);
        }
    }

    float coefficient (float timeMs, double rate) noexcept
    {
        const double seconds = static_cast<double> (std::max (timeMs, 0.1f)) * 0.001;
        return static_cast<float> (std::exp (-1.0 / (seconds * rate)));
    }
}

void Engine::setCompressorTimes (float attackMs, float releaseMs) noexcept
{
    attackCoeff = coefficient (attackMs, controlRate);
    releaseCoeff = coefficient (releaseMs, controlRate);
    peakReleaseCoeff = coefficient (releaseMs, oversampledRate);
    cachedAttackMs = attackMs;
    cachedReleaseMs = releaseMs;
}

void Engine::followPeak (float L, float R) noexcept
{
    stepPeakFollower (std::max (std::abs (L), std::abs (R)), peak, holdCount, holdSamples, peakReleaseCoeff);
}

void Engine::processGlue (float& L, float& R, float xL, float xR) noexcept
{
    followPeak (L, R);

    if (controlCounter != 0)
    {
        gain += gainStep;
        L *= gain;
        R *= gain;
        L *= autoGain;
        R *= autoGain;
        return;
    }

    const float g = glueSmoothed.getNextValue();
    refreshCompressorTimes();

    float makeup;
    const float target = reductionTarget (g, peak, makeup);
    const float G = smoothReduction (target, makeup);

    LoudnessWeightings weightings (*this);
    applyTick (L, R, xL, xR, G, weightings);
    weightings.store (*this);
}

void Engine::processGlueBlock (float* left, float* right, const float* tickLeft, const float* tickRight,
                               int n, float& maxReduction) noexcept
{
    // The same steps as processGlue, taken as four passes over the run so that the gain
    // computer's logarithm, tanh and exponential of one tick do not wait for the previous
    // tick's: the peak follower, the target of every tick, the smoothed reduction and its gain,
    // then the gain ramp and the loudness compensation. Each pass keeps the order of its state.
    const int mask = controlInterval - 1;
    float peaks[passLength], targets[passLength], makeups[passLength], gains[passLength];
    int numTicks = 0;

    {
        // The follower's state in locals: the samples are floats like the members, so the
        // compiler would otherwise keep the members in memory at every step.
        float held = peak;
        int holdLeft = holdCount;
        float release = peakReleaseCoeff;
        const int holdLength = holdSamples;
        int counter = controlCounter;

        for (int j = 0; j < n; ++j)
        {
            stepPeakFollower (std::max (std::abs (left[j]), std::abs (right[j])), held, holdLeft, holdLength, release);

            if (counter == 0)
            {
                // A change of times reaches the coefficients here, before the peak follower's
                // next sample and before this tick's smoothing.
                refreshCompressorTimes();
                release = peakReleaseCoeff;
                peaks[numTicks++] = held;
            }

            counter = (counter + 1) & mask;
        }

        peak = held;
        holdCount = holdLeft;
    }

    // The target is a function of the GLUE amount and the held peak alone (the mode and its
    // settings hold for the whole call), and both often stay put from tick to tick (the peak
    // while it is held, the amount once its ramp is over): the last result is reused then.
    {
        float lastAmount = 0.0f, lastPeak = 0.0f, lastTarget = 0.0f, lastMakeup = 0.0f;
        bool haveLast = false;

        for (int t = 0; t < numTicks; ++t)
        {
            const float g = glueSmoothed.getNextValue();

            if (! (haveLast && ExactFloat::sameBits (g, lastAmount) && ExactFloat::sameBits (peaks[t], lastPeak)))
            {
                lastTarget = reductionTarget (g, peaks[t], lastMakeup);
                lastAmount = g;
                lastPeak = peaks[t];
                haveLast = true;
            }

            targets[t] = lastTarget;
            makeups[t] = lastMakeup;
        }
    }

    // Likewise the gain G is a function of grDb and the makeup.
    {
        float lastReduction = 0.0f, lastMakeup = 0.0f, lastGain = 1.0f;
        bool haveLast = false;

        for (int t = 0; t < numTicks; ++t)
        {
            grDb = targets[t] + (grDb - targets[t]) * (targets[t] > grDb ? attackCoeff : releaseCoeff);

            if (! (haveLast && ExactFloat::sameBits (grDb, lastReduction) && ExactFloat::sameBits (makeups[t], lastMakeup)))
            {
                lastGain = gainFor (grDb, makeups[t]);
                lastReduction = grDb;
                lastMakeup = makeups[t];
                haveLast = true;
            }

            gains[t] = lastGain;

            if (grDb > maxReduction)
                maxReduction = grDb;
        }
    }

    LoudnessWeightings weightings (*this);
    float currentGain = gain;
    float step = gainStep;
    float compensation = autoGain;
    int counter = controlCounter;
    int tick = 0;

    for (int j = 0; j < n; ++j)
    {
        float L = left[j];
        float R = right[j];

        if (counter != 0)
        {
            currentGain += step;
            L *= currentGain;
            R *= currentGain;
            L *= compensation;
            R *= compensation;
        }
        else
        {
            gain = currentGain;
            applyTick (L, R, tickLeft[tick], tickRight[tick], gains[tick], weightings);
            ++tick;
            currentGain = gain;
            step = gainStep;
            compensation = autoGain;
        }

        left[j] = L;
        right[j] = R;
        counter = (counter + 1) & mask;
    }

    gain = currentGain;
    controlCounter = counter;
    weightings.store (*this);
}

Engine::LoudnessWeightings::LoudnessWeightings (const Engine& e) noexcept
    : inShelf (e.autoGainInWeighting[0].shelf, e.autoGainInWeighting[1].shelf),
      inHighPass (e.autoGainInWeighting[0].highPass, e.autoGainInWeighting[1].highPass),
      outShelf (e.autoGainOutWeighting[0].shelf, e.autoGainOutWeighting[1].shelf),
      outHighPass (e.autoGainOutWeighting[0].highPass, e.autoGainOutWeighting[1].highPass)
{
}

void Engine::LoudnessWeightings::store (Engine& e) const noexcept
{
    inShelf.storeStates (e.autoGainInWeighting[0].shelf, e.autoGainInWeighting[1].shelf);
    inHighPass.storeStates (e.autoGainInWeighting[0].highPass, e.autoGainInWeighting[1].highPass);
    outShelf.storeStates (e.autoGainOutWeighting[0].shelf, e.autoGainOutWeighting[1].shelf);
    outHighPass.storeStates (e.autoGainOutWeighting[0].highPass, e.autoGainOutWeighting[1].highPass);
}

void Engine::refreshCompressorTimes() noexcept
{
    const bool advanced = advancedSettings.enabled;
    const float attackMs = advanced ? advancedSettings.attackMs : glueSettings.attackMs;
    const float releaseMs = advanced ? advancedSettings.releaseMs : glueSettings.releaseMs;

    // A change of value (-0 and +0 are the same time; a NaN time is never the cached one).
    if (! ExactFloat::sameValue (attackMs, cachedAttackMs) || ! ExactFloat::sameValue (releaseMs, cachedReleaseMs))
        setCompressorTimes (attackMs, releaseMs);
}

float Engine::reductionTarget (float g, float heldPeak, float& makeup) const noexcept
{
    const bool advanced = advancedSettings.enabled;
    float ratio, threshold, limit;
    bool computerOn = true;

    if (advanced)
    {
        ratio = advancedSettings.ratio < 1.0f ? 1.0f : std::min (20.0f, advancedSettings.ratio);
        threshold = advancedSettings.thresholdDb;
        limit = 24.0f;
        computerOn = g > 0.0f;
    }
    else
    {
        // The threshold falls from -18 dB to the setting's -30 dB as GLUE goes to 100 %, and the
        // reduction is limited to 3 dB times GLUE; below 0.0001 dB the computer is off.
        ratio = glueSettings.ratio;
        limit = g * glueSettings.maxReductionDb;
        computerOn = limit > 0.0001f;
        threshold = (glueSettings.thresholdDb + 18.0f) * g - 18.0f;
    }

    makeup = advanced ? 0.0f : limit * 0.5f;
    float target = 0.0f;

    if (computerOn && heldPeak > 0.0f)
    {
        const float e = std::log (std::max (heldPeak, 1e-9f)) * gainToDbFactor - threshold;
        const float slope = 1.0f - 1.0f / ratio;
        float r = 0.0f;

        if (2.0f * e >= 6.0f)
            r = slope * e;
        else if (2.0f * e > -6.0f)
            r = (e + 3.0f) * slope * (e + 3.0f) / 12.0f; // 6 dB knee, meets the line at e = 3

        // Soft upper limit: r for small r, never beyond c.
        target = std::tanh (r / limit) * limit;

        if (advanced)
            target *= g;
    }

    return target;
}

float Engine::smoothReduction (float target, float makeup) noexcept
{
    grDb = target + (grDb - target) * (target > grDb ? attackCoeff : releaseCoeff);

    return gainFor (grDb, makeup);
}

float Engine::gainFor (float reductionDb, float makeup) noexcept
{
    // Exactly 1 while there is neither reduction nor makeup.
    return (reductionDb > 0.000001f || makeup > 0.0f) ? std::exp ((makeup - reductionDb) * dbToGainFactor) : 1.0f;
}

void Engine::applyTick (float& L, float& R, float xL, float xR, float G, LoudnessWeightings& weightings) noexcept
{
    // The gain reaches G in controlInterval equal steps, on the period's last sample.
    gainStep = (G - gain) / static_cast<float> (controlInterval);
    gain += gainStep;
    L *= gain;
    R *= gain;

    updateLoudnessCompensation (xL, xR, L, R, advancedSettings.enabled, weightings);

    L *= autoGain;
    R *= autoGain;
}

void Engine::updateLoudnessCompensation (float xL, float xR, float L, float R, bool advanced,
                                         LoudnessWeightings& weightings) noexcept
{
    // Both weightings of a pair run side by side, left in lane 0 and right in lane 1.
    const auto in = simd::Double2::widen (weightings.inHighPass.process (weightings.inShelf.process (simd::Float4::set (xL, xR, 0.0f, 0.0f))));
    const auto out = simd::Double2::widen (weightings.outHighPass.process (weightings.outShelf.process (simd::Float4::set (L, R, 0.0f, 0.0f))));
    const auto inSquared = in * in;
    const auto outSquared = out * out;

    const double energyIn = inSquared.lane (0) + inSquared.lane (1);
    const double energyOut = outSquared.lane (0) + outSquared.lane (1);

    // Silence neither decays nor feeds the measurement, so the gain holds through pauses.
    if (energyIn > 1e-12 || energyOut > 1e-12)
    {
        const double c = autoGainEnergyCoeff;
        auto& first = autoGainEnergy[0];
        auto& second = autoGainEnergy[1];
        first[0] = (first[0] - energyIn) * c + energyIn;
        first[1] = (first[1] - energyOut) * c + energyOut;
        second[0] = (second[0] - first[0]) * c + first[0];
        second[1] = (second[1] - first[1]) * c + first[1];
    }

    if (autoGainEnergy[1][0] > 1e-14 && autoGainEnergy[1][1] > 1e-14)
    {
        const auto v = static_cast<float> (std::sqrt (autoGainEnergy[1][0] / autoGainEnergy[1][1]));
        const float upper = advanced ? 15.848932f : 1.5848932f; // +24 dB or +4 dB
        autoGain = v < 0.25118864f ? 0.25118864f : std::min (v, upper);
    }
}
