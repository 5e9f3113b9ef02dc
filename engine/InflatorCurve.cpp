/*
 * Evaluates the inflator's piecewise odd curve, with coefficients that setAmount derives from the
 * amount.
 */
#include "engine/InflatorCurve.h"

#include <cmath>

void InflatorCurve::setAmount (float p) noexcept
{
    const double w = 20.0 * static_cast<double> (p);

    // A + B + C is always 1 and the D term vanishes at 1, so F(1) = 1; at p = 0.5, w = 10 gives A
    // 1.6, B -0.2, C -0.4, D 0.04.
    A = 1.5 + 0.01 * w;
    B = -0.02 * w;
    C = 0.01 * w - 0.5;
    D = 0.0625 - 0.0025 * w + 0.000025 * w * w;
}

double InflatorCurve::shape (double v) const noexcept
{
    const double a = std::abs (v);
    double F = 0.0;

    if (a < 1.0)
    {
        const double a2 = a * a;
        const double a3 = a2 * a;
        const double a4 = a3 * a;
        F = A * a + B * a2 + C * a3 - D * (a2 - 2.0 * a3 + a4);
    }
    else if (a < 2.0)
    {
        F = 2.0 * a - a * a;
    }

    // A NaN fails both range tests, so F stays 0 and 0 is returned; infinities also give 0.
    return v < 0.0 ? -F : F;
}
