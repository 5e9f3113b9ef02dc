#pragma once

#include "engine/HalfbandFir.h"

#include <array>
#include <vector>

/** One factor-2 stage: an interpolating and a decimating half-band filter and the stage's signal
    at its higher rate. */
struct OversamplerStage
{
    HalfbandFir up;                 // interpolating filter
    HalfbandFir down;               // decimating filter
    std::vector<float> buffers[2];  // left, right at this stage's higher rate (scratch)
};

/** Raises two channels by 2^k through a cascade of half-band stages and brings them back down.
    Stage 0 runs between the base rate and twice it, stage 1 between twice and four times. */
struct Oversampler
{
    std::vector<OversamplerStage> stages;
    double latency = 0.0; // delay of the round trip, up and down, in base-rate samples (fractional)

    /** Builds k stages (0, 1 or 2), designs their filters and sizes their buffers for calls of up
        to maximumBlockSize base-rate samples, computes the latency and resets. Allocates. */
    void prepare (int order, int maximumBlockSize);

    /** Clears every filter's memory; the buffers are scratch and stay as they are. */
    void reset() noexcept;

    /** Upsamples n base-rate samples per channel into the last stage's buffers and returns them
        (n x 2^k samples each); with no stages returns the given pointers. n must not exceed the
        prepared maximum block size. */
    std::array<float*, 2> processUp (float* left, float* right, int n) noexcept;

    /** Decimates the last stage's buffers (n x 2^k samples each) back down into n samples per
        channel at left and right; with no stages does nothing. */
    void processDown (float* left, float* right, int n) noexcept;
};
