// GLUE: the engine's bus compressor and its loudness compensation (members of Engine).
//
// A peak follower with a 20 ms hold watches the pair leaving HEAT at the oversampled rate. Once
// per base-rate sample (the control tick) the gain computer turns the held peak into a reduction
// in dB with a 6 dB soft knee and a tanh-shaped upper limit c, smooths it with attack and release
// in the dB domain and sets the gain that the next controlInterval samples approach in a straight
// line. The loudness compensation then matches the K-weighted energy after the gain to that of
// the signal entering HEAT.

#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float dbToGainFactor = 0.115129254758358f; // ln(10) / 20
    constexpr float gainToDbFactor = 8.68588924407959f;  // 20 / ln(10)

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

void Engine::processGlue (float& L, float& R, float xL, float xR) noexcept
{
    // Peak follower: hold for holdSamples, then decay with the release time.
    const float p = std::max (std::abs (L), std::abs (R));

    if (p >= peak)
    {
        peak = p;
        holdCount = holdSamples;
    }
    else if (holdCount > 0)
    {
        --holdCount;
    }
    else
    {
        peak = std::max (peak * peakReleaseCoeff, p);
    }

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
    const bool advanced = advancedSettings.enabled;
    const float attackMs = advanced ? advancedSettings.attackMs : glueSettings.attackMs;
    const float releaseMs = advanced ? advancedSettings.releaseMs : glueSettings.releaseMs;

    if (attackMs != cachedAttackMs || releaseMs != cachedReleaseMs)
        setCompressorTimes (attackMs, releaseMs);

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

    float target = 0.0f;

    if (computerOn && peak > 0.0f)
    {
        const float e = std::log (std::max (peak, 1e-9f)) * gainToDbFactor - threshold;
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

    grDb = target + (grDb - target) * (target > grDb ? attackCoeff : releaseCoeff);

    const float makeup = advanced ? 0.0f : limit * 0.5f;
    const float G = (grDb > 0.000001f || makeup > 0.0f) ? std::exp ((makeup - grDb) * dbToGainFactor)
                                                        : 1.0f;

    gainStep = (G - gain) / static_cast<float> (controlInterval);
    gain += gainStep;
    L *= gain;
    R *= gain;

    updateLoudnessCompensation (xL, xR, L, R, advanced);

    L *= autoGain;
    R *= autoGain;
}

void Engine::updateLoudnessCompensation (float xL, float xR, float L, float R, bool advanced) noexcept
{
    const float inL = autoGainInWeighting[0].process (xL);
    const float inR = autoGainInWeighting[1].process (xR);
    const float outL = autoGainOutWeighting[0].process (L);
    const float outR = autoGainOutWeighting[1].process (R);

    const double energyIn = static_cast<double> (inL) * inL + static_cast<double> (inR) * inR;
    const double energyOut = static_cast<double> (outL) * outL + static_cast<double> (outR) * outR;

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
