/*
 * Sets both channels' low-pass coefficients for a rate, clearing their states, and gives the mid
 * band's scale from those coefficients.
 */
#include "engine/BandSplit.h"

#include <cmath>

void BandSplit::prepare (double oversampledRate) noexcept
{
    // pi x 240 and pi x 2400: the bilinear transform's pre-warped corners.
    const double t240 = std::tan (753.9822368615503 / oversampledRate);
    const double t2400 = std::tan (7539.822368615503 / oversampledRate);

    for (auto& c : channels)
    {
        c.g240 = t240 / (1.0 + t240);
        c.s240 = 0.0;
        c.g2400 = t2400 / (1.0 + t2400);
        c.s2400 = 0.0;
    }
}

double BandSplit::midBandScale() const noexcept
{
    const auto& c = channels[0];
    // Reads channel 0 only; prepare() gives both channels the same coefficients.
    return (1.0 - c.g240) * c.g2400 / (c.g2400 - c.g240);
}
