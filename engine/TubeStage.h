#pragma once

#include "engine/Biquad.h"

/** The biased tube curve: tanh moved to the operating point 0.35 and rescaled so that it passes
    through 0 with slope 1. (tanh(x + 0.35) - tanh(0.35)) / (1 - tanh(0.35)^2), single precision,
    with tanh replaced by its [9/8] Pade approximant below |x + 0.35| = 5. Asymmetric: it flattens
    towards +0.7482926 above and -1.5068762 below. */
float tubeShape (float x) noexcept;

/** One parallel saturation stage of HEAT: drives the signal into tubeShape with a bias that
    follows the positive half's envelope, keeps only what the curve adds, band-limits that residue
    to 8 Hz .. 12 kHz and mixes it back into the clean signal. */
struct TubeStage
{
    /** Bias envelope of one channel: 2 ms attack, 60 ms release on the positive half. */
    struct Envelope
    {
        float level = 0.0f;        // envelope of max(drive x, 0)
        float attackCoeff = 0.0f;  // one-pole coefficient per oversampled sample
        float releaseCoeff = 0.0f; // likewise
    };

    Biquad highPass[2];   // left, right: 8 Hz high-pass on the residue
    Biquad lowPass[2];    // left, right: 12 kHz low-pass on the residue
    Envelope envelope[2]; // left, right
    float drive = 1.0f;   // linear gain into the curve, +4 .. +20 dB
    float mix = 0.0f;     // share of the residue added back, 0 .. 1; 0 skips the stage
    float makeup = 1.0f;  // linear output gain

    TubeStage() noexcept = default;

    /** Designs the four filters for the oversampled rate in Hz, clears them and the envelopes. */
    void prepare (double oversampledRate) noexcept;

    /** Sets drive, mix and makeup from an amount 0 .. 1. */
    void setAmount (float a) noexcept;

    /** One oversampled sample of one channel (0 left, 1 right); x itself, untouched state,
        while the stage is skipped. */
    float processSample (int channel, float x) noexcept
    {
        if (mix <= 0.0f)
            return x;

        auto& env = envelope[channel];
        const float c = x * drive;
        const float d = c > 0.0f ? c : 0.0f;
        env.level = d + (env.level - d) * (d > env.level ? env.attackCoeff : env.releaseCoeff);
        const float bias = 0.25f * env.level;

        // What the curve adds to the clean signal, back at the input level: 0 for silence at any
        // bias, and vanishing for small signals.
        float y = (tubeShape (c - bias) - tubeShape (-bias)) / drive - x;
        y = lowPass[channel].process (highPass[channel].process (y));

        return (x + mix * y) * makeup;
    }

    /** n samples of both channels through the stage with its present values, in place: the same
        arithmetic as processSample on channel 0 and channel 1, run side by side. Does nothing
        while the stage is skipped. */
    void processBlock (float* left, float* right, int n) noexcept;

    /** n samples of both channels through first and then second, in place: the same as
        first.processBlock followed by second.processBlock. */
    static void processCascade (TubeStage& first, TubeStage& second, float* left, float* right, int n) noexcept;

    /** A stage's values for one sample. */
    struct Values
    {
        float drive, mix, makeup;
    };

    /** The run length of the block forms (and the engine's runs of ramp values). */
    static constexpr int maxRampRun = 64;

    /** As processCascade while the values ramp: sample j runs through each stage with that
        stage's values[j] (the stages' own drive, mix and makeup are not read; each array holds
        n entries). Within the n samples each stage must be either active throughout or skipped
        throughout (mix above 0 for every sample, or for none). */
    static void processCascade (TubeStage& first, const Values* firstValues, TubeStage& second, const Values* secondValues,
                                float* left, float* right, int n) noexcept;

    /** The amount of the second stage for a heat value h: a smoothstep of 2h - 1 (clamped to
        0 .. 1), so 0 up to h = 0.5. */
    static float secondStageAmount (float h) noexcept;
};
