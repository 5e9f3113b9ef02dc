#pragma once

#include "engine/Simd.h"

/** One second-order recursive section in transposed direct form II, computed in double on float
    samples. The five coefficients are already divided by a0, which is not stored:

        y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]

    The defaults make the identity section (every sample passes unchanged). */
struct Biquad
{
    double b0 = 1.0; // feed-forward, current input
    double b1 = 0.0; // feed-forward, input one sample back
    double b2 = 0.0; // feed-forward, input two samples back
    double a1 = 0.0; // feedback, output one sample back
    double a2 = 0.0; // feedback, output two samples back
    double s1 = 0.0; // first state word
    double s2 = 0.0; // second state word

    /** One sample through the section; the arithmetic is double, the result is rounded to float. */
    float process (float x) noexcept
    {
        const double in = x;
        const double y = b0 * in + s1;
        s1 = (b1 * in - a1 * y) + s2;
        s2 = b2 * in - a2 * y;
        return static_cast<float> (y);
    }

    /** Clears the state words; the coefficients stay. */
    void reset() noexcept
    {
        s1 = 0.0;
        s2 = 0.0;
    }
};

/** Two sections run side by side on two lanes (left, right), each lane with its own coefficients
    and state: the arithmetic of Biquad::process, lane by lane. Loaded from two sections for a
    run of samples and stored back afterwards. */
struct BiquadPair
{
    simd::Double2 b0, b1, b2, a1, a2, s1, s2;

    BiquadPair (const Biquad& l, const Biquad& r) noexcept
        : b0 (simd::Double2::set (l.b0, r.b0)), b1 (simd::Double2::set (l.b1, r.b1)),
          b2 (simd::Double2::set (l.b2, r.b2)), a1 (simd::Double2::set (l.a1, r.a1)),
          a2 (simd::Double2::set (l.a2, r.a2)), s1 (simd::Double2::set (l.s1, r.s1)),
          s2 (simd::Double2::set (l.s2, r.s2))
    {
    }

    /** Lanes 0 and 1 of x through the sections; the results rounded to float in lanes 0 and 1. */
    simd::Float4 process (simd::Float4 x) noexcept
    {
        const auto in = simd::Double2::widen (x);
        const auto y = b0 * in + s1;
        s1 = (b1 * in - a1 * y) + s2;
        s2 = b2 * in - a2 * y;
        return y.narrow();
    }

    /** Writes the state words back to the two sections. */
    void storeStates (Biquad& l, Biquad& r) const noexcept
    {
        l.s1 = s1.lane (0);
        r.s1 = s1.lane (1);
        l.s2 = s2.lane (0);
        r.s2 = s2.lane (1);
    }
};

// The designs below write the five coefficients only and leave the state words alone; callers
// clear the state after designing.

/** Second-order high-pass at frequency (Hz) with quality q: alpha = sin w / 2q. A q of 0.7071
    gives the divisor 1.4142 exactly, the value the tube stages use. */
void designHighPass (Biquad& section, double sampleRate, double frequency, double q) noexcept;

/** Second-order low-pass at frequency (Hz), alpha = sin w / 1.4142, so the corner sits at
    20 log10 (0.7071) = -3.01 dB. */
void designLowPass (Biquad& section, double sampleRate, double frequency) noexcept;

/** Slope-one high shelf at frequency (Hz) with shelf amplitude a: the gain is 1 at 0 Hz and tends
    to a squared towards half the sampling rate, and passes a (half the shelf in dB) at the corner. */
void designHighShelf (Biquad& section, double sampleRate, double frequency, double a) noexcept;
