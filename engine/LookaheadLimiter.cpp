#include "engine/LookaheadLimiter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

int LookaheadLimiter::prepare (double sampleRate, int order) noexcept
{
    // 1 ms, rounded up to whole base-rate samples; at least one so that the mean is defined, and
    // short enough for the rings (only base rates above 1021 kHz without oversampling need the cap).
    const int longest = maxWindowLength >> order;
    const double wanted = std::ceil (sampleRate * 0.001);
    const int lookahead = wanted >= 1.0 ? (wanted <= (double) longest ? (int) wanted : longest) : 1;
    windowLength = lookahead << order;

    ceiling = std::exp (-0.3f * 0.115129255f);      // -0.3 dBFS, 0.96605086
    thresholdGain = std::exp (1.7f * 0.115129255f); // +1.7 dBFS, 1.2161860

    const double oversampledRate = sampleRate * (double) (1 << order);
    releaseCoeff = (float) std::exp (-1.0 / (oversampledRate * 0.15));

    std::fill (std::begin (delayLeft), std::end (delayLeft), 0.0f);
    std::fill (std::begin (delayRight), std::end (delayRight), 0.0f);
    std::fill (std::begin (requiredGains), std::end (requiredGains), 1.0f);
    std::fill (std::begin (windowMinima), std::end (windowMinima), 1.0f);
    queueHead = 0;
    queueTail = 0;
    writeIndex = 0;
    minimaSum = (double) windowLength; // W minima of 1.0
    stateDb = 0.0f;

    return lookahead;
}

void LookaheadLimiter::processSample (float& left, float& right) noexcept
{
    const int w = writeIndex;
    const int W = windowLength;

    const float peak = std::max (std::abs (left), std::abs (right));
    const float g = peak > thresholdGain ? thresholdGain / peak : 1.0f;
    requiredGains[w] = g;

    // Sliding-window minimum: drop every newer entry that is not smaller than g (an equal gain
    // is dropped too, so only the newest of equal gains stays), then append this sample.
    while (queueHead != queueTail && requiredGains[queue[(queueTail - 1) & ringMask]] >= g)
        queueTail = (queueTail - 1) & ringMask;

    queue[queueTail] = w;
    queueTail = (queueTail + 1) & ringMask;

    // The window covers this sample and the W before it; one entry at most falls out per step.
    if (((w - queue[queueHead]) & ringMask) > W)
        queueHead = (queueHead + 1) & ringMask;

    const float minimum = requiredGains[queue[queueHead]];

    // Running mean of the last W minima: the sum is kept in double so that the float differences
    // added over hours do not drift.
    minimaSum += (double) (minimum - windowMinima[(w - W) & ringMask]);
    windowMinima[w] = minimum;
    const double mean = minimaSum / W;

    float target = 0.0f;
    if (mean < 0.999999999)
        target = 8.68588924f * std::log (std::max (1.0e-9f, (float) mean)); // 20 log10, floor -180 dB

    if (stateDb > target)
    {
        stateDb = target; // instant attack
    }
    else if (stateDb < 0.0f)
    {
        stateDb = (stateDb - target) * releaseCoeff + target;
        if (stateDb > -1.0e-6f)
            stateDb = 0.0f;
    }

    const float gain = stateDb < 0.0f ? std::exp (stateDb * 0.115129255f) : 1.0f;

    const int d = (w - W) & ringMask;
    const float outLeft = gain * delayLeft[d];
    const float outRight = gain * delayRight[d];
    delayLeft[w] = left;
    delayRight[w] = right;

    left = outLeft < -ceiling ? -ceiling : std::min (ceiling, outLeft);
    right = outRight < -ceiling ? -ceiling : std::min (ceiling, outRight);

    writeIndex = (w + 1) & ringMask;
}
