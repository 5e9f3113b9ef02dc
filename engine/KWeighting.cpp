#include "engine/KWeighting.h"

#include <cmath>

void KWeighting::prepare (double sampleRate) noexcept
{
    // Shelf amplitude 10^0.1: the gain far above the corner is its square, 10^0.2 = +4 dB.
    const double a = std::pow (10.0, 0.1);
    designHighShelf (shelf, sampleRate, 1681.0, a);

    // q 0.5 makes alpha = sin w: the high-pass is -6.02 dB at 38 Hz.
    designHighPass (highPass, sampleRate, 38.0, 0.5);

    shelf.reset();
    highPass.reset();
}
