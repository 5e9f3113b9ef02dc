#pragma once

/** The inflator's odd curve: lifts everything below full scale, keeps full scale at full scale
    (F(1) = 1 with zero slope on both sides) and folds anything above it back to 0 by 2.

    For a = |v| < 1:  F(a) = A a + B a^2 + C a^3 - D (a^2 - 2 a^3 + a^4)
    for 1 <= a < 2:   F(a) = 2a - a^2
    from 2 on:        F(a) = 0
    f(v) = F(|v|) with the sign of v. The slope at 0 is A, 1.5 .. 1.7. */
struct InflatorCurve
{
    double A = 1.5;    // linear term, the slope at 0
    double B = 0.0;    // quadratic term
    double C = -0.5;   // cubic term
    double D = 0.0625; // weight of a^2 (1 - a)^2, which vanishes with its slope at 0 and at 1

    InflatorCurve() noexcept = default;

    /** Sets the coefficients from the amount p (0 .. 1): (1.5, 0, -0.5, 0.0625) at 0,
        (1.7, -0.4, -0.3, 0.0225) at 1. */
    void setAmount (float p) noexcept;

    /** The odd curve f(v), in full-scale units. */
    double shape (double v) const noexcept;
};
