#pragma once

#include "engine/Biquad.h"

/** Loudness weighting: a +4 dB high shelf at 1681 Hz followed by a 38 Hz high-pass with q 0.5.
    Constructed as two identity sections, so an unprepared weighting passes samples through. */
struct KWeighting
{
    Biquad shelf;
    Biquad highPass;

    /** Designs both sections for sampleRate (Hz) and clears their state. */
    void prepare (double sampleRate) noexcept;

    /** One sample through the shelf, then that float result through the high-pass. */
    float process (float x) noexcept { return highPass.process (shelf.process (x)); }
};
