#pragma once

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/BandSplit.h"
#include "engine/GlueSettings.h"
#include "engine/InflatorCurve.h"
#include "engine/KWeighting.h"
#include "engine/LookaheadLimiter.h"
#include "engine/Oversampler.h"
#include "engine/TubeStage.h"

/** The signal-processing engine: INPUT gain, upsampling, HEAT, GLUE with its loudness
    compensation, the look-ahead limiter and PUFF at the oversampled rate, an alignment delay,
    downsampling and a hard clamp at the ceiling. Processes both channels of one sub-block in place.

    Three rates: the base rate (the host's), the oversampled rate = base x 2^order at which the
    tone chain runs, and the control rate = base rate, at which GLUE's gain computer and the
    loudness compensation run, on the first oversampled sample of each base-rate sample. */
struct Engine
{
    using LinearFloat = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    using LinearDouble = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;
    using MultiplicativeFloat = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative>;

    Oversampler oversampler;                 // cascade of 2x half-band stages
    double oversampledRate = 384000.0;       // Hz, sampleRate x 2^order
    int order = 3;                           // the tone chain runs at 2^order x the base rate
    TubeStage tubeStages[2];                 // HEAT stage 1, stage 2
    LookaheadLimiter limiter;                // its ceiling is the engine's output ceiling
    GlueSettings glueSettings;               // GLUE's fixed basic-mode settings
    AdvancedSettings advancedSettings;       // GLUE's advanced-mode settings, from the parameters
    float cachedAttackMs = -1.0f;            // ms, the times the GLUE coefficients belong to
    float cachedReleaseMs = -1.0f;           // ms
    KWeighting autoGainInWeighting[2];       // left, right: loudness of the signal entering HEAT
    KWeighting autoGainOutWeighting[2];      // left, right: loudness after the GLUE gain
    double autoGainEnergy[2][2] = {};        // [pole][input, output] smoothed weighted energies
    double autoGainEnergyCoeff = 0.0;        // one-pole coefficient per control tick (0.5 s)
    float autoGain = 1.0f;                   // linear, loudness compensation gain
    float attackCoeff = 0.0f;                // gain-reduction smoothing per control tick
    float releaseCoeff = 0.0f;               // likewise
    float grDb = 0.0f;                       // dB, smoothed gain reduction, 0 or more
    float peak = 0.0f;                       // linear, GLUE's held peak
    float peakReleaseCoeff = 0.0f;           // peak decay per oversampled sample
    int holdSamples = 0;                     // oversampled samples, 20 ms
    int holdCount = 0;                       // hold samples left
    int controlInterval = 8;                 // oversampled samples per control tick, 2^order
    int controlCounter = 0;                  // 0 .. controlInterval - 1; 0 marks a control tick
    double controlRate = 48000.0;            // Hz, equal to the base rate
    float gain = 1.0f;                       // linear, GLUE gain on the current oversampled sample
    float gainStep = 0.0f;                   // its increment per oversampled sample
    float heatTarget = 0.0f;                 // heat value h, 0 .. 0.8
    float glueTarget = 0.0f;                 // GLUE amount, 0 .. 1
    float puffTarget = 0.0f;                 // PUFF amount, 0 .. 1
    LinearFloat heatSmoothed { 0.0f };       // h, one step per oversampled sample
    LinearFloat glueSmoothed { 0.0f };       // GLUE amount, one step per control tick
    LinearDouble puffSmoothed { 0.0 };       // PUFF mix, one step per oversampled sample
    MultiplicativeFloat inputGain { 1.0f };  // linear INPUT gain, one step per base-rate sample
    InflatorCurve inflatorCurve;             // PUFF's curve
    BandSplit bandSplit;                     // PUFF's three-band split, both channels
    double midBandScale = 1.0;               // PUFF's mid-band factor k
    bool multiband = false;                  // PUFF works in three bands
    std::atomic<float> maxGainReductionDb { 0.0f }; // dB, largest grDb of the last call
    float alignRing[2][16] = {};             // left, right, at the oversampled rate
    int alignWrite = 0;                      // 0 .. 15
    int alignDelay = 0;                      // oversampled samples, 0 .. 15
    int latencySamples = 0;                  // base-rate samples; 0 until the first prepare

    Engine() = default;

    /** Prepares every stage for a sample rate (Hz) and the longest call, in base-rate samples.
        Allocates; never runs concurrently with process. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Processes numSamples (1 .. the prepared maximum) base-rate samples of both channels in
        place. Does nothing before the first prepare. Allocates nothing, locks nothing. */
    void process (float* left, float* right, int numSamples) noexcept;

    /** Stores the GLUE times (ms) and derives the attack and release coefficients at the control
        rate and the peak follower's release at the oversampled rate. Times below 0.1 ms count as
        0.1 ms. */
    void setCompressorTimes (float attackMs, float releaseMs) noexcept;

    /** The GLUE step on one oversampled pair leaving HEAT: peak follower, the gain computer on a
        control tick, the interpolated gain and the loudness compensation. xL and xR are the pair
        as it entered HEAT. */
    void processGlue (float& L, float& R, float xL, float xR) noexcept;

    /** The PUFF step on one oversampled pair after the limiter; leaves it within the ceiling. */
    void processPuff (float& L, float& R) noexcept;

private:
    // The oversampled chain runs stage by stage over runs of this many samples (a multiple of
    // every control interval); each stage still sees the samples one after another in order.
    static constexpr int passLength = 256;

    /** The four loudness weightings of the GLUE step held as two stereo pairs while a run of
        samples goes through; stored back afterwards. */
    struct LoudnessWeightings
    {
        BiquadPair inShelf, inHighPass, outShelf, outHighPass;

        explicit LoudnessWeightings (const Engine& e) noexcept;
        void store (Engine& e) const noexcept;
    };

    /** HEAT on n oversampled pairs: the stage values follow the ramp sample by sample, else are
        set from the target at the first sample of the call (firstOfCall). */
    void processHeat (float* left, float* right, int n, bool firstOfCall) noexcept;

    /** The GLUE step on n pairs; tickLeft and tickRight hold the pairs as they entered HEAT at the
        control ticks, in order. Raises maxReduction to the largest grDb reached. */
    void processGlueBlock (float* left, float* right, const float* tickLeft, const float* tickRight,
                           int n, float& maxReduction) noexcept;

    /** The PUFF step on n pairs after the limiter. */
    void processPuffBlock (float* left, float* right, int n) noexcept;

    /** The alignment ring on n pairs, in place. */
    void processAlignment (float* left, float* right, int n) noexcept;

    // GLUE's peak follower on the pair leaving HEAT.
    void followPeak (float L, float R) noexcept;

    // On a control tick: recomputes the coefficients when the active mode's times changed.
    void refreshCompressorTimes() noexcept;

    // The gain computer: the target reduction in dB for the GLUE amount g and a held peak, and
    // the mode's makeup in dB.
    float reductionTarget (float g, float heldPeak, float& makeup) const noexcept;

    // Moves grDb toward the target and returns the linear gain G that the period approaches.
    float smoothReduction (float target, float makeup) noexcept;

    // G for a reduction and a makeup in dB.
    static float gainFor (float reductionDb, float makeup) noexcept;

    // The rest of a control tick: the new gain step, the gain, the loudness compensation.
    void applyTick (float& L, float& R, float xL, float xR, float G, LoudnessWeightings& weightings) noexcept;

    // GLUE's and the loudness compensation's running state back to their prepared values.
    void resetGlueState() noexcept;

    // Clears every recursive state after something non-finite got into the chain.
    void recoverFromNonFiniteState() noexcept;

    bool statesAreFinite() const noexcept;

    void updateLoudnessCompensation (float xL, float xR, float L, float R, bool advanced,
                                     LoudnessWeightings& weightings) noexcept;
};
