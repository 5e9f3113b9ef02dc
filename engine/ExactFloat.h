#pragma once

#include <cstdint>
#include <cstring>

/** Exact comparisons of floating-point numbers where one is meant. There are two meanings, and
    they differ only for zeros and NaNs:

    - sameValue is the IEEE comparison ==: -0 equals +0, and a NaN equals nothing, not even
      itself.
    - sameBits compares the representations: -0 and +0 differ, and a NaN equals a NaN with the
      same bits. A function of the number gives the same result for the same bits, which is what
      a cache of its last result needs. */
namespace ExactFloat
{
   #if defined (__GNUC__) || defined (__clang__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wfloat-equal"
   #endif

    constexpr bool sameValue (float a, float b) noexcept  { return a == b; }
    constexpr bool sameValue (double a, double b) noexcept { return a == b; }

   #if defined (__GNUC__) || defined (__clang__)
    #pragma GCC diagnostic pop
   #endif

    inline bool sameBits (float a, float b) noexcept
    {
        std::uint32_t x, y;
        std::memcpy (&x, &a, sizeof x);
        std::memcpy (&y, &b, sizeof y);
        return x == y;
    }

    inline bool sameBits (double a, double b) noexcept
    {
        std::uint64_t x, y;
        std::memcpy (&x, &a, sizeof x);
        std::memcpy (&y, &b, sizeof y);
        return x == y;
    }
}
