#pragma once

/** The fixed settings of GLUE's basic mode: a 2:1 compressor whose threshold falls from -18 dB
    to -30 dB with the GLUE amount and whose reduction is softly limited to 3 dB times the amount. */
struct GlueSettings
{
    float attackMs = 80.0f;       // ms
    float releaseMs = 10.0f;      // ms
    float thresholdDb = -30.0f;   // dB, reached at GLUE 100 %
    float ratio = 2.0f;           // :1
    float maxReductionDb = 3.0f;  // dB, at GLUE 100 %

    GlueSettings() noexcept = default;
};

/** GLUE's advanced-mode settings, copied from the parameters once per block. */
struct AdvancedSettings
{
    bool enabled = false;         // the advanced mode is on
    float thresholdDb = -30.0f;   // dB
    float ratio = 2.0f;           // :1, used limited to 1 .. 20
    float attackMs = 80.0f;       // ms, floored at 0.1 where it becomes a coefficient
    float releaseMs = 10.0f;      // ms, likewise

    AdvancedSettings() noexcept = default;
};
