#pragma once

#include <atomic>

/** The signal-processing engine: processes both channels of one sub-block in place. */
struct Engine
{
    /** Prepares every stage for a sample rate and the longest call, in base-rate samples. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Processes numSamples base-rate samples of both channels in place. */
    void process (float* left, float* right, int numSamples) noexcept;

    std::atomic<float> maxGainReductionDb { 0.0f }; // dB, largest gain reduction of the last call
    int latencySamples = 0;                          // base-rate samples, fixed by prepare
};
