#include "engine/HalfbandFir.h"

#include <algorithm>

void HalfbandFir::setCoefficients (const juce::dsp::FIR::Coefficients<float>& coefficients)
{
    const int n = coefficients.coefficients.size();
    const float* source = coefficients.getRawCoefficients();

    taps.assign (source, source + n);
    numTaps = n;
    centre = n / 2;
    numEvenTaps = (centre + 1) / 2;

    evenTaps.resize ((size_t) numEvenTaps);
    for (int j = 0; j < numEvenTaps; ++j)
        evenTaps[(size_t) j] = taps[(size_t) (2 * j)];

    oddDelay = centre / 2;
    ringLength = (n - 1) / 2 + 1;

    for (int c = 0; c < 2; ++c)
    {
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
        oddPos[c] = oddDelay;
    }
}

void HalfbandFir::upsample (int channel, const float* input, float* output, int n) noexcept
{
    // The odd outputs see only the centre tap: for N = 4n + 3 it meets the sample pushed
    // (N - centre - 2) / 2 = n steps ago.
    const int oddIndex = (numTaps - centre - 2) / 2;
    const float centreTap = taps[(size_t) centre];

    for (int i = 0; i < n; ++i)
    {
        const float* window = push (channel, input[i] + input[i]);
        output[2 * i] = evenSum (window);
        output[2 * i + 1] = window[oddIndex] * centreTap;
    }
}

void HalfbandFir::downsample (int channel, const float* input, float* output, int n) noexcept
{
    // The odd input samples meet only the centre tap, oddDelay + 1 outputs later: a short ring,
    // read before it is overwritten.
    const float centreTap = taps[(size_t) centre];
    float* odd = oddRings[channel].data();
    int pos = oddPos[channel];

    for (int j = 0; j < n; ++j)
    {
        const float* window = push (channel, input[2 * j]);
        const float out = centreTap * odd[pos] + evenSum (window);
        odd[pos] = input[2 * j + 1];
        pos = pos != 0 ? pos - 1 : oddDelay;
        output[j] = out;
    }

    oddPos[channel] = pos;
}
