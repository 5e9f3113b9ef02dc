#pragma once

/** Two one-pole low-passes per channel (240 Hz and 2400 Hz, trapezoidal zero-delay form) from
    which the inflator takes three bands that add back to the input: low = lp240,
    high = v - lp2400, mid = what lies between. Double precision throughout. */
struct BandSplit
{
    struct Channel
    {
        double g240 = 0.0;  // g = t / (1 + t), t = tan(pi 240 / rate)
        double s240 = 0.0;  // integrator state of the 240 Hz low-pass
        double g2400 = 0.0; // same for 2400 Hz
        double s2400 = 0.0;
    };

    Channel channels[2]; // left, right

    BandSplit() noexcept = default;

    /** Designs both channels' low-passes for the oversampled rate in Hz and clears the states.
        Needs a rate above 4800 Hz (the tangent's argument stays below pi / 2). */
    void prepare (double oversampledRate) noexcept;

    /** Advances both low-passes of one channel by one sample and gives their outputs. */
    void process (int channel, double v, double& low240, double& low2400) noexcept
    {
        auto& c = channels[channel];
        low240 = step (c.g240, c.s240, v);
        low2400 = step (c.g2400, c.s2400, v);
    }

    /** The factor k = (1 - g240) g2400 / (g2400 - g240) by which the mid band is raised to
        about its own full scale before the curve (and lowered after it). */
    double midBandScale() const noexcept;

private:
    // Trapezoidal integrator: y = s + g (v - s), then s = 2y - s.
    static double step (double g, double& s, double v) noexcept
    {
        const double t = (v - s) * g;
        const double y = s + t;
        s = y + t;
        return y;
    }
};
