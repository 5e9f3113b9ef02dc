#pragma once

#include <cstring>

/** Exact comparisons of floating-point numbers, each named for the exactness it means. They
    differ only for zeros of opposite sign and for NaN. */
namespace ExactFloat
{
    /** Equal as numbers, as operator== compares them: +0 equals -0, and a NaN equals nothing. */
    template <typename Float>
    constexpr bool sameValue (Float a, Float b) noexcept
    {
        return a <= b && a >= b;
    }

    /** The same bit pattern: +0 and -0 differ, and a NaN equals a NaN with the same bits. */
    template <typename Float>
    bool sameBits (Float a, Float b) noexcept
    {
        return std::memcmp (&a, &b, sizeof (Float)) == 0;
    }
}
