/*
 * Runs the half-band filter in two forms that compute the same sums in the same order. The block
 * forms copy a channel's history and up to blockChunk new samples into stack arrays, compute four
 * outputs per vector, then write the chunk into the ring with pushAll. The sample-by-sample forms
 * are built on push and evenSum and are used when the history exceeds maxHistory. setCoefficients
 * must run before any processing, since it sizes rings and oddRings. The upsampler keeps doubled
 * input in the ring, while the decimator pushes even input samples there and odd ones into the
 * short ring.
 */
#include "engine/HalfbandFir.h"

#include "engine/Simd.h"

#include <algorithm>

void HalfbandFir::setCoefficients (const juce::dsp::FIR::Coefficients<float>& coefficients)
{
    const int n = coefficients.coefficients.size();
    const float* source = coefficients.getRawCoefficients();

    taps.assign (source, source + n);
    numTaps = n;
    // For N = 4k + 3, e.g. N = 7: centre 3, numEvenTaps 2, oddDelay 1, ringLength 4. M = 2k + 2 is
    // even, so the M window samples form exactly M / 2 = numEvenTaps symmetric pairs with no
    // middle sample.
    centre = n / 2;
    numEvenTaps = (centre + 1) / 2;

    // The window's samples meet taps 0, 2, ..., N - 1; by symmetry tap 2j equals tap N - 1 - 2j,
    // so only the first half is kept.
    evenTaps.resize ((size_t) numEvenTaps);
    for (int j = 0; j < numEvenTaps; ++j)
        evenTaps[(size_t) j] = taps[(size_t) (2 * j)];

    oddDelay = centre / 2;
    ringLength = (n - 1) / 2 + 1;

    for (int c = 0; c < 2; ++c)
    {
        // Twice M, so that push can write each sample at q and q + M and the M newest always lie
        // contiguous from the write slot.
        rings[c].assign ((size_t) (2 * ringLength), 0.0f);
        oddRings[c].assign ((size_t) (oddDelay + 1), 0.0f);
    }
}

void HalfbandFir::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (rings[c].begin(), rings[c].end(), 0.0f);
        std::fill (oddRings[c].begin(), oddRings[c].end(), 0.0f);
        ringPos[c] = 0;
        // The decimator reads and writes its short ring from oddDelay downwards, wrapping back to
        // oddDelay after slot 0.
        oddPos[c] = oddDelay;
    }
}

//==============================================================================
void HalfbandFir::copyHistory (int channel, float* history) const noexcept
{
    // The ring window runs newest first; the history runs oldest first.
    const float* window = rings[channel].data() + ringPos[channel];
    // M - 1 samples: together with each new sample they fill the M-sample window of the first
    // output of a chunk.
    const int last = ringLength - 2;

    for (int k = 0; k <= last; ++k)
        history[k] = window[last - k];
}

void HalfbandFir::pushAll (int channel, const float* samples, int n) noexcept
{
    const int M = ringLength;
    const int skip = n > M ? n - M : 0;
    // Each push moves the position one slot down, wrapping from 0 to M - 1, so the skipped pushes
    // move it by skip mod M. For M = 4, ringPos 1 and n = 6: skip 2 gives pos 3, the four writes
    // go to slots 2, 1, 0, 3, and the position ends at 3, as six single pushes would leave it.
    int pos = (ringPos[channel] - skip % M + M) % M; // where the skipped pushes would have left it
    float* ring = rings[channel].data();

    for (int t = skip; t < n; ++t)
    {
        const int q = (pos != 0 ? pos : M) - 1;
        ring[q] = samples[t];
        ring[q + M] = samples[t];
        pos = q;
    }

    ringPos[channel] = pos;
}

void HalfbandFir::evenSums (const float* history, float* sums, int count) const noexcept
{
    // Output i: sum over j of (h[i + j] + h[i + M - 1 - j]) x evenTaps[j], the pair added first
    // and the terms accumulated from j = 0 upwards, exactly as the single-output sum does. Four
    // neighbouring outputs take four neighbouring samples per tap, one lane each.
    const int last = ringLength - 1;
    const int numEven = numEvenTaps;
    const float* even = evenTaps.data();

    // Sized for maxHistory: M - 1 of at most 127 gives M of at most 128 and at most 64 even taps.
    simd::Float4 splat[(maxHistory + 1) / 2];
    for (int j = 0; j < numEven; ++j)
        splat[j] = simd::Float4::fill (even[j]);

    int i = 0;

    // Sixteen outputs at a time in four accumulators, so that four chains of additions run
    // side by side, then eight, then four.
    for (; i + 16 <= count; i += 16)
    {
        const float* oldest = history + i;
        const float* newest = history + i + last;
        auto sumA = simd::Float4::zero();
        auto sumB = simd::Float4::zero();
        auto sumC = simd::Float4::zero();
        auto sumD = simd::Float4::zero();

        for (int j = 0; j < numEven; ++j)
        {
            const auto tap = splat[j];
            // Lane l of sumA is output i + l, reading h[i + l + j] and h[i + l + last - j].
            sumA = sumA + (simd::Float4::load (oldest + j) + simd::Float4::load (newest - j)) * tap;
            sumB = sumB + (simd::Float4::load (oldest + j + 4) + simd::Float4::load (newest - j + 4)) * tap;
            sumC = sumC + (simd::Float4::load (oldest + j + 8) + simd::Float4::load (newest - j + 8)) * tap;
            sumD = sumD + (simd::Float4::load (oldest + j + 12) + simd::Float4::load (newest - j + 12)) * tap;
        }

        sumA.store (sums + i);
        sumB.store (sums + i + 4);
        sumC.store (sums + i + 8);
        sumD.store (sums + i + 12);
    }

    for (; i + 8 <= count; i += 8)
    {
        const float* oldest = history + i;
        const float* newest = history + i + last;
        auto sumA = simd::Float4::zero();
        auto sumB = simd::Float4::zero();

        for (int j = 0; j < numEven; ++j)
        {
            sumA = sumA + (simd::Float4::load (oldest + j) + simd::Float4::load (newest - j)) * splat[j];
            sumB = sumB + (simd::Float4::load (oldest + j + 4) + simd::Float4::load (newest - j + 4)) * splat[j];
        }

        sumA.store (sums + i);
        sumB.store (sums + i + 4);
    }

    for (; i + 4 <= count; i += 4)
    {
        const float* oldest = history + i;
        const float* newest = history + i + last;
        auto sum = simd::Float4::zero();

        for (int j = 0; j < numEven; ++j)
            sum = sum + (simd::Float4::load (oldest + j) + simd::Float4::load (newest - j)) * splat[j];

        sum.store (sums + i);
    }

    // The remaining zero to three outputs, in scalar form.
    for (; i < count; ++i)
    {
        const float* oldest = history + i;
        const float* newest = history + i + last;
        float sum = 0.0f;

        for (int j = 0; j < numEven; ++j)
            sum += (oldest[j] + newest[-j]) * even[j];

        sums[i] = sum;
    }
}

//==============================================================================
void HalfbandFir::upsample (int channel, const float* input, float* output, int n) noexcept
{
    const int historyLength = ringLength - 1;

    // The stack arrays hold maxHistory + blockChunk samples, so longer histories cannot use them.
    if (historyLength > maxHistory)
    {
        upsampleSampleBySample (channel, input, output, n);
        return;
    }

    // The odd outputs see only the centre tap: for N = 4n + 3 it meets the sample pushed
    // (N - centre - 2) / 2 = n steps ago.
    const int oddIndex = (numTaps - centre - 2) / 2;
    const auto centreTap = simd::Float4::fill (taps[(size_t) centre]);

    float history[maxHistory + blockChunk];
    float sums[blockChunk];
    float* const fresh = history + historyLength;

    while (n > 0)
    {
        const int count = std::min (n, blockChunk);

        // The history is taken before this chunk is pushed, and the chunk is pushed only after its
        // outputs are computed, so the next chunk's copy starts where this one ended.
        copyHistory (channel, history);
        // Doubled, because the ring holds doubled input, just as the sample-by-sample path pushes
        // input + input.
        for (int i = 0; i < count; ++i)
            fresh[i] = input[i] + input[i];

        evenSums (history, sums, count);

        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            const auto even = simd::Float4::load (sums + i);
            // For i below oddIndex this reads back into the copied history, which holds M - 1 = 2k
            // + 1 samples, more than oddIndex = k.
            const auto odd = simd::Float4::load (fresh + i - oddIndex) * centreTap;
            // Even sums go to the even output slots and odd products to the odd ones, so the
            // output runs even, odd, even, odd as in the scalar loop below.
            interleaveLow (even, odd).store (output + 2 * i);
            interleaveHigh (even, odd).store (output + 2 * i + 4);
        }
        for (; i < count; ++i)
        {
            output[2 * i] = sums[i];
            output[2 * i + 1] = fresh[i - oddIndex] * taps[(size_t) centre];
        }

        pushAll (channel, fresh, count);

        input += count;
        output += 2 * count;
        n -= count;
    }
}

void HalfbandFir::downsample (int channel, const float* input, float* output, int n) noexcept
{
    const int historyLength = ringLength - 1;

    if (historyLength > maxHistory)
    {
        downsampleSampleBySample (channel, input, output, n);
        return;
    }

    // The odd input samples meet only the centre tap, oddDelay + 1 outputs later: output j takes
    // the odd sample oddHistory[j], the first oddDelay + 1 of which come from the short ring.
    const float centreTap = taps[(size_t) centre];
    // For N = 7, oddDelay 1 gives oddLength 2: output j takes the odd input sample of step j - 2.
    const int oddLength = oddDelay + 1;
    float* const odd = oddRings[channel].data();

    float history[maxHistory + blockChunk];
    float oddHistory[maxHistory + blockChunk];
    float sums[blockChunk];
    float* const freshEven = history + historyLength;
    float* const freshOdd = oddHistory + oddLength;

    while (n > 0)
    {
        const int count = std::min (n, blockChunk);
        const int pos = oddPos[channel];

        copyHistory (channel, history);
        for (int k = 0; k < oddLength; ++k)
            oddHistory[k] = odd[pos - k >= 0 ? pos - k : pos - k + oddLength];

        int j = 0;
        for (; j + 4 <= count; j += 4)
        {
            const auto a = simd::Float4::load (input + 2 * j);
            const auto b = simd::Float4::load (input + 2 * j + 4);
            // Even input samples go to the even phase and odd ones to the delay, matching the
            // scalar loop below.
            evenLanes (a, b).store (freshEven + j);
            oddLanes (a, b).store (freshOdd + j);
        }
        for (; j < count; ++j)
        {
            freshEven[j] = input[2 * j];
            freshOdd[j] = input[2 * j + 1];
        }

        evenSums (history, sums, count);

        // For j >= oddLength, oddHistory[j] is freshOdd[j - oddLength], the odd sample of
        // oddLength steps earlier in this chunk.
        for (j = 0; j < count; ++j)
            output[j] = centreTap * oddHistory[j] + sums[j];

        pushAll (channel, freshEven, count);

        // The short ring as count single steps leave it: step j writes its odd sample to slot
        // pos - j (wrapping), so only the last oddLength writes survive.
        for (j = std::max (0, count - oddLength); j < count; ++j)
            odd[(pos - j % oddLength + oddLength) % oddLength] = freshOdd[j];
        // The position moves down once per output, so count mod oddLength slots in all.
        oddPos[channel] = (pos - count % oddLength + oddLength) % oddLength;

        input += 2 * count;
        output += count;
        n -= count;
    }
}

//==============================================================================
void HalfbandFir::upsampleSampleBySample (int channel, const float* input, float* output, int n) noexcept
{
    // For N = 7, oddIndex is 1: the odd output takes the doubled sample pushed one step before the
    // current one.
    const int oddIndex = (numTaps - centre - 2) / 2;
    const float centreTap = taps[(size_t) centre];

    for (int i = 0; i < n; ++i)
    {
        const float* window = push (channel, input[i] + input[i]);
        output[2 * i] = evenSum (window);
        output[2 * i + 1] = window[oddIndex] * centreTap;
    }
}

void HalfbandFir::downsampleSampleBySample (int channel, const float* input, float* output, int n) noexcept
{
    const float centreTap = taps[(size_t) centre];
    float* odd = oddRings[channel].data();
    int pos = oddPos[channel];

    for (int j = 0; j < n; ++j)
    {
        const float* window = push (channel, input[2 * j]);
        // The slot is read before it is overwritten with this step's odd sample; reversed, the odd
        // phase would lose its delay of oddDelay + 1 outputs.
        const float out = centreTap * odd[pos] + evenSum (window);
        odd[pos] = input[2 * j + 1];
        pos = pos != 0 ? pos - 1 : oddDelay;
        output[j] = out;
    }

    oddPos[channel] = pos;
}
