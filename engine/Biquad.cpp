/*
 * Computes the coefficients of a high-pass, a low-pass and a slope-one high shelf, each divided by
 * a0 so that Biquad need not store it.
 */
#include "engine/Biquad.h"

#include <cmath>

namespace
{
    // Angular frequency in radians per sample; the product is formed before the division.
    double angularFrequency (double sampleRate, double frequency) noexcept
    {
        // At 48 kHz, 1000 Hz gives w = 0.1309 radians per sample.
        return (frequency * 6.283185307179586) / sampleRate;
    }
}

void designHighPass (Biquad& section, double sampleRate, double frequency, double q) noexcept
{
    const double w = angularFrequency (sampleRate, frequency);
    const double cosW = std::cos (w);
    // q + q is 2q; a q of 0.7071 gives the divisor 1.4142.
    const double alpha = std::sin (w) / (q + q);
    const double a0 = 1.0 + alpha;

    section.b0 = (1.0 + cosW) * 0.5 / a0;
    section.b1 = -(1.0 + cosW) / a0;
    section.b2 = section.b0;
    section.a1 = (-2.0 * cosW) / a0;
    section.a2 = (1.0 - alpha) / a0;
}

void designLowPass (Biquad& section, double sampleRate, double frequency) noexcept
{
    const double w = angularFrequency (sampleRate, frequency);
    const double cosW = std::cos (w);
    const double alpha = std::sin (w) / 1.4142; // 1.4142, deliberately not sqrt (2)
    const double a0 = 1.0 + alpha;

    section.b0 = (1.0 - cosW) * 0.5 / a0;
    section.b1 = (1.0 - cosW) / a0;
    section.b2 = section.b0;
    section.a1 = (-2.0 * cosW) / a0;
    section.a2 = (1.0 - alpha) / a0;
}

void designHighShelf (Biquad& section, double sampleRate, double frequency, double a) noexcept
{
    const double w = angularFrequency (sampleRate, frequency);
    const double cosW = std::cos (w);
    // Slope one: 2 sqrt(a) alpha with alpha = sin w / 1.4142 (the same rounded root of two as above).
    const double t = (std::sin (w) / 1.4142) * (2.0 * std::sqrt (a));
    // With a = 1 the numerator equals the denominator: a0 = 2 + t, b0 = 1, b1 = a1 and b2 = a2.
    // The shelf then passes every frequency unchanged.
    const double a0 = (a + 1.0) - (a - 1.0) * cosW + t;

    section.b0 = ((a - 1.0) * cosW + (a + 1.0) + t) * a / a0;
    section.b1 = ((a + 1.0) * cosW + (a - 1.0)) * (-2.0 * a) / a0;
    section.b2 = ((a - 1.0) * cosW + (a + 1.0) - t) * a / a0;
    section.a1 = ((a - 1.0) - (a + 1.0) * cosW) * 2.0 / a0;
    section.a2 = ((a + 1.0) - (a - 1.0) * cosW - t) / a0;
}
