#include "engine/TubeStage.h"

#include <cmath>

namespace
{
    // The operating point's tanh and the reciprocal of tanh's slope there, in single precision.
    const float tubeOffset = std::tanh (0.35f);
    const float tubeNorm = 1.0f / (1.0f - tubeOffset * tubeOffset);

    // 10^(dB / 20) in single precision.
    float decibelsToGain (float dB) noexcept
    {
        return std::exp (dB * 0.115129254758358f);
    }
}

float tubeShape (float x) noexcept
{
    const float u = x + 0.35f;
    const float a = std::abs (u);
    float r;

    if (a >= 9.0f)
    {
        r = u < 0.0f ? -1.0f : 1.0f;
    }
    else if (a >= 5.0f)
    {
        const float t = 1.0f - 2.0f / (std::exp (2.0f * a) + 1.0f);
        r = u < 0.0f ? -t : t;
    }
    else
    {
        // [9/8] Pade approximant of tanh; 34459424 is the float nearest 34459425.
        const float g = u * u;
        r = u * ((((g + 990.0f) * g + 135135.0f) * g + 4729725.0f) * g + 34459424.0f)
              / ((((45.0f * g + 13860.0f) * g + 945945.0f) * g + 16216200.0f) * g + 34459424.0f);
    }

    return (r - tubeOffset) * tubeNorm;
}

void TubeStage::prepare (double oversampledRate) noexcept
{
    const auto attack = static_cast<float> (std::exp (-1.0 / (0.002 * oversampledRate)));
    const auto release = static_cast<float> (std::exp (-1.0 / (0.06 * oversampledRate)));

    for (int ch = 0; ch < 2; ++ch)
    {
        // q = 0.7071 makes the divisor 2q exactly 1.4142, as in the low-pass design.
        designHighPass (highPass[ch], oversampledRate, 8.0, 0.7071);
        highPass[ch].reset();
        designLowPass (lowPass[ch], oversampledRate, 12000.0);
        lowPass[ch].reset();

        envelope[ch].level = 0.0f;
        envelope[ch].attackCoeff = attack;
        envelope[ch].releaseCoeff = release;
    }
}

void TubeStage::setAmount (float a) noexcept
{
    drive = decibelsToGain (8.0f * a * a + 8.0f * a + 4.0f);
    const float u = 4.0f * a * a * a + 0.7f * a;
    mix = u / (u + 1.0f);
    makeup = decibelsToGain (1.5f * a * a);
}

float TubeStage::secondStageAmount (float h) noexcept
{
    float s = 2.0f * h - 1.0f;
    s = s < 0.0f ? 0.0f : (s < 1.0f ? s : 1.0f);
    return s * s * (3.0f - 2.0f * s);
}
