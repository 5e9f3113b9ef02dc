#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** One half-band FIR of an oversampling stage, run as a polyphase filter.

    The design has N = 4n + 3 symmetric taps (tap i equals tap N - 1 - i) and every odd tap other
    than the centre one (0.5) is zero. So the even phase needs only the numEvenTaps distinct even
    taps, each applied to a pair of samples added first, and the odd phase is a pure delay times
    the centre tap.

    Each channel keeps its last M = (N - 1) / 2 + 1 input samples in a ring stored twice, M slots
    apart: whatever the write position, the M newest samples lie contiguous in memory (newest
    first) and nothing is ever shifted. */
struct HalfbandFir
{
    std::vector<float> taps;     // all N taps of the design, in order
    std::vector<float> evenTaps; // taps[0], taps[2], ..., numEvenTaps of them
    int numEvenTaps = 0;         // (centre + 1) / 2
    int numTaps = 1;             // N
    int centre = 0;              // N / 2, index of the centre tap
    int oddDelay = 0;            // centre / 2
    int ringLength = 1;          // M, past samples the even-phase sum needs
    std::vector<float> rings[2];    // per channel, 2M samples: the last M inputs, each stored twice
    std::vector<float> oddRings[2]; // per channel, oddDelay + 1 samples: the odd-phase delay (decimator)
    int ringPos[2] = { 0, 0 };      // per channel, slot of the newest sample in rings
    int oddPos[2] = { 0, 0 };       // per channel, current slot of oddRings

    /** Takes the taps of a half-band design and sizes the rings (allocates). */
    void setCoefficients (const juce::dsp::FIR::Coefficients<float>& coefficients);

    /** Clears the rings and puts the positions back to their starting slots. */
    void reset() noexcept;

    /** Interpolates one channel by two: n input samples give 2n outputs, the full convolution of
        the taps with the input doubled and zero-stuffed (the doubling restores the gain the
        zeros take away). */
    void upsample (int channel, const float* input, float* output, int n) noexcept;

    /** Decimates one channel by two: 2n input samples give n outputs, every even sample of the
        full convolution of the taps with the input. */
    void downsample (int channel, const float* input, float* output, int n) noexcept;

private:
    // The block forms work on a stack copy of the history followed by up to blockChunk new
    // samples, in time order, so that four neighbouring outputs read four neighbouring samples
    // per tap; designs with more history than maxHistory take the sample-by-sample path.
    static constexpr int blockChunk = 256;
    static constexpr int maxHistory = 127;

    void upsampleSampleBySample (int channel, const float* input, float* output, int n) noexcept;
    void downsampleSampleBySample (int channel, const float* input, float* output, int n) noexcept;

    /** Writes the last M - 1 pushed samples of a channel to history, oldest first. */
    void copyHistory (int channel, float* history) const noexcept;

    /** Pushes n samples into a channel's ring as n single pushes would; only the last M of them
        can still be in the ring afterwards, so only those are written. */
    void pushAll (int channel, const float* samples, int n) noexcept;

    /** The even-phase sums of count neighbouring outputs from a time-ordered history: output i
        sees the window h[i + M - 1] (newest) .. h[i] (oldest). */
    void evenSums (const float* history, float* sums, int count) const noexcept;

    /** Pushes v into the channel's ring and returns the window of the M newest samples,
        window[j] being the sample pushed j steps ago. */
    const float* push (int channel, float v) noexcept
    {
        const int p = ringPos[channel] != 0 ? ringPos[channel] : ringLength;
        const int q = p - 1;
        ringPos[channel] = q;
        float* ring = rings[channel].data();
        ring[q] = v;
        ring[q + ringLength] = v;
        return ring + q;
    }

    /** The even-phase sum over the window, symmetric pairs added before the multiplication. */
    float evenSum (const float* window) const noexcept
    {
        const int last = ringLength - 1; // (N - 1) / 2
        const float* even = evenTaps.data();
        float sum = 0.0f;
        for (int j = 0; j < numEvenTaps; ++j)
            sum += (window[last - j] + window[j]) * even[j];
        return sum;
    }
};
