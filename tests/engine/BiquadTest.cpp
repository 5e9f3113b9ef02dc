#include <gtest/gtest.h>

#include "engine/Biquad.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    // |H(e^jw)| of a section, in dB, from its coefficients.
    double magnitudeDb (const Biquad& s, double sampleRate, double frequency)
    {
        const double w = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
        const std::complex<double> z1 = std::polar (1.0, -w);
        const std::complex<double> z2 = z1 * z1;
        const auto h = (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
        return 20.0 * std::log10 (std::abs (h));
    }

    std::uint32_t bits (float f)
    {
        std::uint32_t u;
        std::memcpy (&u, &f, sizeof u);
        return u;
    }
}

TEST (Biquad, identitySectionReturnsEveryInputBitForBit)
{
    Biquad s;
    // A negative zero comes back as +0 (b0 x + s1 with s1 = +0), equal in value; everything else,
    // subnormals included, keeps its bits.
    EXPECT_EQ (s.process (-0.0f), 0.0f);

    const float specials[] = { 0.0f, 1.0f, -1.0f, 1.0e-40f, -3.4e38f, 3.4e38f, 0.96605086f,
                               std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min() };
    for (float x : specials)
        EXPECT_EQ (bits (s.process (x)), bits (x)) << "input " << x;

    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-4.0f, 4.0f);
    for (int i = 0; i < 10000; ++i)
    {
        const float x = dist (rng);
        ASSERT_EQ (bits (s.process (x)), bits (x)) << "sample " << i << " input " << x;
    }
}

// A direct-form I reference in double: the transposed form must produce the same difference
// equation (up to double rounding, far below float resolution).
TEST (Biquad, processFollowsTheDifferenceEquation)
{
    Biquad s;
    designHighShelf (s, 48000.0, 1681.0, 1.2589254117941673);
    s.reset();

    std::mt19937 rng (42);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int i = 0; i < 5000; ++i)
    {
        const float x = dist (rng);
        const double ref = s.b0 * x + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        const float got = s.process (x);
        ASSERT_NEAR (got, ref, 1.0e-6) << "sample " << i;
        x2 = x1; x1 = x; y2 = y1; y1 = ref;
    }

    s.reset();
    EXPECT_EQ (s.s1, 0.0);
    EXPECT_EQ (s.s2, 0.0);
}

TEST (Biquad, designsAreRepeatableAndLeaveTheStateAlone)
{
    using Design = void (*) (Biquad&);
    const Design designs[] = {
        [] (Biquad& b) { designHighPass (b, 176400.0, 8.0, 0.7071); },
        [] (Biquad& b) { designLowPass (b, 176400.0, 12000.0); },
        [] (Biquad& b) { designHighShelf (b, 44100.0, 1681.0, 1.2589254117941673); },
    };

    for (auto design : designs)
    {
        Biquad a, b;
        a.s1 = 0.25; a.s2 = -0.5;
        design (a);
        design (b);
        design (b);
        EXPECT_EQ (a.s1, 0.25);
        EXPECT_EQ (a.s2, -0.5);
        EXPECT_EQ (a.b0, b.b0);
        EXPECT_EQ (a.b1, b.b1);
        EXPECT_EQ (a.b2, b.b2);
        EXPECT_EQ (a.a1, b.a1);
        EXPECT_EQ (a.a2, b.a2);
    }
}

// The tube stages' 8 Hz high-pass (q 0.7071, divisor 1.4142) and 12 kHz low-pass at every
// oversampled rate the engine runs: -3.01 dB at the corner, flat in the pass band.
TEST (Biquad, tubeFiltersAreMinus3dBAtTheirCorners)
{
    const double rates[] = { 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
    for (double rate : rates)
    {
        Biquad hp, lp;
        designHighPass (hp, rate, 8.0, 0.7071);
        designLowPass (lp, rate, 12000.0);

        EXPECT_NEAR (magnitudeDb (hp, rate, 8.0), -3.01, 0.005) << "high-pass at " << rate << " Hz";
        EXPECT_NEAR (magnitudeDb (lp, rate, 12000.0), -3.01, 0.005) << "low-pass at " << rate << " Hz";

        EXPECT_NEAR (magnitudeDb (hp, rate, 1000.0), 0.0, 0.001) << "high-pass pass band at " << rate;
        EXPECT_NEAR (magnitudeDb (lp, rate, 100.0), 0.0, 0.001) << "low-pass pass band at " << rate;
        EXPECT_LT (magnitudeDb (hp, rate, 0.5), -45.0) << "high-pass stop band at " << rate;
        EXPECT_LT (magnitudeDb (lp, rate, 0.45 * rate), -20.0) << "low-pass stop band at " << rate;
    }

    // q 0.7071 gives the tube stages' divisor 1.4142 exactly.
    Biquad viaQ;
    designHighPass (viaQ, 192000.0, 8.0, 0.7071);
    const double w = (8.0 * 6.283185307179586) / 192000.0;
    const double alpha = std::sin (w) / 1.4142;
    EXPECT_EQ (viaQ.a2, (1.0 - alpha) / (1.0 + alpha));
}

// Run a steady sine through process() and compare the measured gain with the analytic one.
TEST (Biquad, measuredGainMatchesTheDesign)
{
    struct Case { const char* name; double frequency; };
    const double rate = 176400.0;
    const Case cases[] = { { "lp corner", 12000.0 }, { "lp stop", 40000.0 }, { "pass", 1000.0 } };

    for (const auto& c : cases)
    {
        Biquad lp;
        designLowPass (lp, rate, 12000.0);
        lp.reset();

        const int settle = 4000, length = 17640; // whole periods of 1 kHz at 176.4 kHz
        double inEnergy = 0, outEnergy = 0;
        for (int i = 0; i < settle + length; ++i)
        {
            const float x = (float) std::sin (2.0 * 3.14159265358979323846 * c.frequency * i / rate);
            const float y = lp.process (x);
            if (i >= settle)
            {
                inEnergy += (double) x * x;
                outEnergy += (double) y * y;
            }
        }
        const double measured = 10.0 * std::log10 (outEnergy / inEnergy);
        EXPECT_NEAR (measured, magnitudeDb (lp, rate, c.frequency), 0.02) << c.name;
    }
}
