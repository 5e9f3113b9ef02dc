/*
 * Checks the KWeighting filter, a shelf biquad followed by a high-pass biquad. An unprepared
 * instance must return every sample bit for bit. prepare must set both stages' coefficients for
 * the rate and clear their state. The cascade's magnitude is checked two ways: analytically from
 * the coefficients through the helpers below, and by measuring the energy of a steady sine through
 * process. bits compares floats by representation, so +0 and -0 count as different.
 */
#include <gtest/gtest.h>

#include "engine/KWeighting.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>

namespace
{
    struct Coefficients { double b0, b1, b2, a1, a2; };

    void expectCoefficients (const Biquad& s, const Coefficients& e, const char* what)
    {
        // The expected values carry twelve significant digits.
        EXPECT_NEAR (s.b0, e.b0, 1.0e-11) << what << " b0";
        EXPECT_NEAR (s.b1, e.b1, 1.0e-11) << what << " b1";
        EXPECT_NEAR (s.b2, e.b2, 1.0e-11) << what << " b2";
        EXPECT_NEAR (s.a1, e.a1, 1.0e-11) << what << " a1";
        EXPECT_NEAR (s.a2, e.a2, 1.0e-11) << what << " a2";
    }

    // Evaluates the biquad's transfer function at z = e^(jw), with z1 = z^-1 and z2 = z^-2. a1 and
    // a2 enter the denominator with a plus sign, so they are stored with the sign they have there.
    std::complex<double> response (const Biquad& s, double w)
    {
        const std::complex<double> z1 = std::polar (1.0, -w);
        const std::complex<double> z2 = z1 * z1;
        return (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
    }

    // w is in radians per sample, so 1000 Hz at 48 kHz gives about 0.1309. The cascade's response
    // is the product of the two stages', and its dB magnitude is their sum.
    double weightingDb (const KWeighting& k, double sampleRate, double frequency)
    {
        const double w = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
        return 20.0 * std::log10 (std::abs (response (k.shelf, w) * response (k.highPass, w)));
    }

    // memcpy reads the float's representation without aliasing problems.
    std::uint32_t bits (float f)
    {
        std::uint32_t u;
        std::memcpy (&u, &f, sizeof u);
        return u;
    }
}

TEST (KWeighting, unpreparedWeightingPassesSamplesThroughBitForBit)
{
    KWeighting k;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-2.0f, 2.0f);
    for (int i = 0; i < 5000; ++i)
    {
        const float x = dist (rng);
        ASSERT_EQ (bits (k.process (x)), bits (x)) << "sample " << i << " input " << x;
    }
}

TEST (KWeighting, coefficientsAt48And44k1)
{
    struct Case
    {
        double rate;
        Coefficients shelf, highPass;
    };
    const Case cases[] = {
        { 48000.0,
          { 1.52935730615, -2.63642423977, 1.15867799857, -1.65394789502, 0.705558959964 },
          { 0.995044297018, -1.99008859404, 0.995044297018, -1.99007628402, 0.990100904053 } },
        { 44100.0,
          { 1.52460418329, -2.59132835054, 1.12702175712, -1.62389146339, 0.684189053261 },
          { 0.99460780944, -1.98921561888, 0.99460780944, -1.98920104169, 0.989230196067 } },
    };

    for (const auto& c : cases)
    {
        KWeighting k;
        // Nonzero state planted before prepare, so the zero checks below show prepare clears it.
        k.shelf.s1 = k.highPass.s2 = 0.75; // prepare must clear the state
        k.prepare (c.rate);
        SCOPED_TRACE (testing::Message() << "at " << c.rate << " Hz");
        expectCoefficients (k.shelf, c.shelf, "shelf");
        expectCoefficients (k.highPass, c.highPass, "high-pass");
        EXPECT_EQ (k.shelf.s1, 0.0);
        EXPECT_EQ (k.shelf.s2, 0.0);
        EXPECT_EQ (k.highPass.s1, 0.0);
        EXPECT_EQ (k.highPass.s2, 0.0);
    }
}

TEST (KWeighting, magnitudeAt48k)
{
    KWeighting k;
    k.prepare (48000.0);

    struct Case { double frequency, db; };
    const Case cases[] = { { 20.0, -13.27 }, { 38.0, -6.02 }, { 100.0, -1.17 }, { 1000.0, 0.44 },
                           { 1681.0, 2.00 }, { 5000.0, 3.95 }, { 23900.0, 4.00 } };
    for (const auto& c : cases)
        EXPECT_NEAR (weightingDb (k, 48000.0, c.frequency), c.db, 0.005) << "at " << c.frequency << " Hz";
}

// The same figures measured through process(): a steady sine in, its energy gain out.
TEST (KWeighting, measuredGainThroughProcess)
{
    struct Case { double frequency, db; };
    const Case cases[] = { { 100.0, -1.17 }, { 1000.0, 0.44 }, { 5000.0, 3.95 } };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        KWeighting k;
        k.prepare (rate);
        // 100, 1000 and 5000 Hz all fit whole periods into 48000 samples, so the energy ratio has
        // no partial-period bias. The first second only lets the filters settle.
        const int settle = 48000, length = 48000; // one second of whole periods
        double inEnergy = 0, outEnergy = 0;
        for (int i = 0; i < settle + length; ++i)
        {
            const float x = 0.5f * (float) std::sin (2.0 * 3.14159265358979323846 * c.frequency * i / rate);
            const float y = k.process (x);
            if (i >= settle)
            {
                inEnergy += (double) x * x;
                outEnergy += (double) y * y;
            }
        }
        // Energy is squared amplitude, hence 10 log10 rather than 20 log10.
        EXPECT_NEAR (10.0 * std::log10 (outEnergy / inEnergy), c.db, 0.01) << "at " << c.frequency << " Hz";
    }
}

TEST (KWeighting, constantInputDecaysToZero)
{
    KWeighting k;
    k.prepare (48000.0);
    float y = 0.0f;
    // The high-pass numerator sums to about zero (0.995044297018 x 2 - 1.99008859404 = -4e-12 at
    // 48 kHz), so the DC gain vanishes and a constant input dies out.
    for (int i = 0; i < 48000 * 2; ++i)
        y = k.process (1.0f);
    EXPECT_LT (std::abs (y), 1.0e-6f) << "output after two seconds of a constant 1.0";
}
