#include "engine/LookaheadLimiter.h"
#include "engine/ExactFloat.h"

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
    Memo memo;
    step (left, right, memo);
}

void LookaheadLimiter::step (float& left, float& right, Memo& memo) noexcept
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
    // The target is a function of the sum alone, the gain of stateDb alone: while limiting, both
    // often stay as they were on the previous sample, whose results are then taken again. Equal
    // values are meant; for these two (a positive sum, a negative level) they are equal bits.
    if (! ExactFloat::sameValue (minimaSum, memo.sum))
    {
        const double mean = minimaSum / W;
        memo.sum = minimaSum;
        memo.target = 0.0f;

        if (mean < 0.999999999)
            memo.target = 8.68588924f * std::log (std::max (1.0e-9f, (float) mean)); // 20 log10, floor -180 dB
    }

    const float target = memo.target;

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

    float gain = 1.0f;

    if (stateDb < 0.0f)
    {
        if (! ExactFloat::sameValue (stateDb, memo.stateDb))
        {
            memo.stateDb = stateDb;
            memo.gain = std::exp (stateDb * 0.115129255f);
        }

        gain = memo.gain;
    }

    const int d = (w - W) & ringMask;
    const float outLeft = gain * delayLeft[d];
    const float outRight = gain * delayRight[d];
    delayLeft[w] = left;
    delayRight[w] = right;

    left = outLeft < -ceiling ? -ceiling : std::min (ceiling, outLeft);
    right = outRight < -ceiling ? -ceiling : std::min (ceiling, outRight);

    writeIndex = (w + 1) & ringMask;
}

bool LookaheadLimiter::isIdle() const noexcept
{
    // Values, not bits: a gain of exactly 1 and a level of 0 dB (either zero).
    return queueTail == ((queueHead + 1) & ringMask)
        && ExactFloat::sameValue (requiredGains[queue[queueHead]], 1.0f)
        && ExactFloat::sameValue (stateDb, 0.0f)
        && ! (minimaSum / windowLength < 0.999999999);
}

void LookaheadLimiter::process (float* left, float* right, int n) noexcept
{
    Memo memo;
    int j = 0;

    while (j < n)
    {
        if (isIdle())
        {
            // At rest, a sample that needs no reduction (required gain 1) pops the single queue
            // entry and takes its place, leaves the minimum at 1 and, while the minimum leaving
            // the running sum is 1 as well, the sum, the mean and stateDb exactly as they are:
            // the delayed pair comes out times exactly 1, clamped.
            const int W = windowLength;
            const int head = queueHead;
            const float threshold = thresholdGain;
            const float c = ceiling;
            int w = writeIndex;

            for (; j < n; ++j)
            {
                const float l = left[j];
                const float r = right[j];
                const float peak = std::max (std::abs (l), std::abs (r));

                if (peak > threshold || ! ExactFloat::sameValue (windowMinima[(w - W) & ringMask], 1.0f))
                    break;

                requiredGains[w] = 1.0f;
                queue[head] = w;
                windowMinima[w] = 1.0f;

                const int d = (w - W) & ringMask;
                const float outLeft = delayLeft[d];
                const float outRight = delayRight[d];
                delayLeft[w] = l;
                delayRight[w] = r;

                left[j] = outLeft < -c ? -c : std::min (c, outLeft);
                right[j] = outRight < -c ? -c : std::min (c, outRight);

                w = (w + 1) & ringMask;
            }

            writeIndex = w;

            if (j == n)
                break;
        }

        step (left[j], right[j], memo);
        ++j;
    }
}
