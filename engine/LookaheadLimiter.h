#pragma once

/** Look-ahead peak limiter on the oversampled stereo signal, one sample pair at a time.

    Both channels are delayed by a window of W samples. For every incoming sample the gain that
    would bring its peak down to the threshold is computed; the minimum of those gains over the
    window (a monotonic queue of ring slots) is smoothed by a running mean over the window, followed
    in dB with an instant attack and a 150 ms release, and applied to the delayed samples, which are
    finally clamped to the ceiling. Every one of the last W minima covers the sample that leaves the
    delay, so their mean never exceeds its required gain: a peak leaves the gain stage at the
    threshold at most.

    All rings are 1024 long and indexed by masking; the queue can hold W + 2 entries within a step,
    so W stays at or below 1021. */
struct LookaheadLimiter
{
    static constexpr int ringSize = 1024;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int maxWindowLength = 1021;

    float delayLeft[ringSize] {};     // left channel delay
    float delayRight[ringSize] {};    // right channel delay
    float requiredGains[ringSize] {}; // linear gain each sample needs to reach the threshold
    float windowMinima[ringSize] {};  // window minima, the last W of which make up minimaSum
    int queue[ringSize] {};           // slots of requiredGains, oldest first, gains strictly increasing
    int windowLength = 1;             // W, oversampled samples
    int queueHead = 0;                // slot of the oldest queue entry
    int queueTail = 0;                // slot one past the newest entry; empty when equal to queueHead
    int writeIndex = 0;               // slot of the current sample in all five rings
    double minimaSum = 0.0;           // sum of the last W window minima (double: it runs forever)
    float ceiling = 1.0f;             // linear output clamp
    float thresholdGain = 1.0f;       // linear level above which gain reduction is required
    float releaseCoeff = 0.0f;        // one-pole release coefficient per oversampled sample
    float stateDb = 0.0f;             // smoothed gain in dB, 0 or negative

    /** Sets a 1 ms window (rounded up to whole base-rate samples) for the base rate and the
        oversampling order k, the levels and the release, and clears the state. Returns the
        look-ahead in base-rate samples. */
    int prepare (double sampleRate, int order) noexcept;

    /** Replaces the pair by the limited pair from W oversampled samples earlier. */
    void processSample (float& left, float& right) noexcept;

    /** processSample on n pairs in turn, in place. While nothing needs limiting it takes a short
        path with the same result: no sample in the window asks for a reduction and none is
        being released, so the gain is exactly 1 and only the rings move. */
    void process (float* left, float* right, int n) noexcept;

private:
    /** The last results of the two transcendental steps and what they were computed from. */
    struct Memo
    {
        double sum = -1.0;      // minimaSum the target belongs to (never negative otherwise)
        float target = 0.0f;    // dB
        float stateDb = 1.0f;   // stateDb the gain belongs to (never positive otherwise)
        float gain = 1.0f;      // linear
    };

    /** processSample, reusing the memo's results where their inputs are unchanged. */
    void step (float& left, float& right, Memo& memo) noexcept;

    /** Whether the limiter rests: one queue entry with gain 1, no reduction held or released and
        a mean of the minima that counts as 0 dB. */
    bool isIdle() const noexcept;
};
