#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined (__SSE2__) || defined (_M_X64) || defined (_M_AMD64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
 #define QUOREL_SSE2 1
 #include <emmintrin.h>
#else
 #define QUOREL_SSE2 0
#endif

/** Small fixed-width vectors for the engine's inner loops: four floats and two doubles.

    Every operation works lane by lane with exactly the IEEE operation a scalar expression would
    use (no fused multiply-add, no reciprocal estimates), so a lane computes bit for bit what the
    same expression computes on one float or double. The stages use them to run the left and
    right channel, or several independent outputs of one filter, side by side. On SSE2 they map
    onto single instructions; elsewhere they fall back to plain per-lane arithmetic. */
namespace simd
{
#if QUOREL_SSE2
    struct Float4
    {
        __m128 v;

        static Float4 load (const float* p) noexcept    { return { _mm_loadu_ps (p) }; }
        static Float4 fill (float x) noexcept           { return { _mm_set1_ps (x) }; }
        static Float4 zero() noexcept                   { return { _mm_setzero_ps() }; }
        /** Lanes { a, b, c, d }. */
        static Float4 set (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
        void store (float* p) const noexcept            { _mm_storeu_ps (p, v); }
        float lane (int i) const noexcept               { float x[4]; store (x); return x[i]; }
        /** Lanes { p[0], p[1], 0, 0 }. */
        static Float4 loadPair (const float* p) noexcept
        {
            double both;
            std::memcpy (&both, p, sizeof both);
            return { _mm_castpd_ps (_mm_set_sd (both)) };
        }
        /** Lanes 0 and 1 to p[0], p[1]. */
        void storePair (float* p) const noexcept
        {
            const double both = _mm_cvtsd_f64 (_mm_castps_pd (v));
            std::memcpy (p, &both, sizeof both);
        }

        friend Float4 operator+ (Float4 a, Float4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
        friend Float4 operator- (Float4 a, Float4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
        friend Float4 operator* (Float4 a, Float4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
        friend Float4 operator/ (Float4 a, Float4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }

        /** -x, the sign bit flipped. */
        friend Float4 negate (Float4 a) noexcept { return { _mm_xor_ps (a.v, _mm_set1_ps (-0.0f)) }; }
        /** |x|, the sign bit cleared. */
        friend Float4 abs (Float4 a) noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), a.v) }; }
        /** a > b ? a : b per lane (b when either is NaN), as the scalar conditional. */
        friend Float4 greaterOr (Float4 a, Float4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }
        /** a > b per lane, as an all-ones mask. */
        friend Float4 greater (Float4 a, Float4 b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
        /** a >= b per lane, as an all-ones mask. */
        friend Float4 greaterEqual (Float4 a, Float4 b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }
        /** mask ? a : b per lane. */
        friend Float4 select (Float4 mask, Float4 a, Float4 b) noexcept
        {
            return { _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v)) };
        }
        /** Whether any lane of a mask is set. */
        friend bool any (Float4 mask) noexcept { return _mm_movemask_ps (mask.v) != 0; }

        /** { a0, a1, b0, b1 }. */
        friend Float4 lowHalves (Float4 a, Float4 b) noexcept { return { _mm_movelh_ps (a.v, b.v) }; }
        /** { a2, a3, a2, a3 }: the upper half moved down. */
        friend Float4 upperHalf (Float4 a) noexcept { return { _mm_movehl_ps (a.v, a.v) }; }
        /** { a0, b0, a1, b1 } and { a2, b2, a3, b3 }. */
        friend Float4 interleaveLow (Float4 a, Float4 b) noexcept { return { _mm_unpacklo_ps (a.v, b.v) }; }
        friend Float4 interleaveHigh (Float4 a, Float4 b) noexcept { return { _mm_unpackhi_ps (a.v, b.v) }; }
        /** { a0, a2, b0, b2 } and { a1, a3, b1, b3 }. */
        friend Float4 evenLanes (Float4 a, Float4 b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (2, 0, 2, 0)) }; }
        friend Float4 oddLanes (Float4 a, Float4 b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 1, 3, 1)) }; }
    };

    struct Double2
    {
        __m128d v;

        static Double2 load (const double* p) noexcept     { return { _mm_loadu_pd (p) }; }
        static Double2 fill (double x) noexcept            { return { _mm_set1_pd (x) }; }
        void store (double* p) const noexcept              { _mm_storeu_pd (p, v); }
        /** Lanes { a, b }. */
        static Double2 set (double a, double b) noexcept   { return { _mm_setr_pd (a, b) }; }
        double lane (int i) const noexcept                 { double x[2]; _mm_storeu_pd (x, v); return x[i]; }

        /** Lanes 0 and 1 of a Float4, widened exactly. */
        static Double2 widen (Float4 f) noexcept           { return { _mm_cvtps_pd (f.v) }; }
        /** Both lanes rounded to float (to nearest), in lanes 0 and 1 of a Float4 (2 and 3 zero). */
        Float4 narrow() const noexcept                     { return { _mm_cvtpd_ps (v) }; }

        friend Double2 operator+ (Double2 a, Double2 b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
        friend Double2 operator- (Double2 a, Double2 b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
        friend Double2 operator* (Double2 a, Double2 b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
        friend Double2 operator/ (Double2 a, Double2 b) noexcept { return { _mm_div_pd (a.v, b.v) }; }

        friend Double2 negate (Double2 a) noexcept { return { _mm_xor_pd (a.v, _mm_set1_pd (-0.0)) }; }
        friend Double2 abs (Double2 a) noexcept    { return { _mm_andnot_pd (_mm_set1_pd (-0.0), a.v) }; }
        /** a < b ? a : b per lane (b when either is NaN), as the scalar conditional. */
        friend Double2 lessOr (Double2 a, Double2 b) noexcept    { return { _mm_min_pd (a.v, b.v) }; }
        /** a > b ? a : b per lane (b when either is NaN), as the scalar conditional. */
        friend Double2 greaterOr (Double2 a, Double2 b) noexcept { return { _mm_max_pd (a.v, b.v) }; }
        /** a < b per lane, as an all-ones mask. */
        friend Double2 less (Double2 a, Double2 b) noexcept { return { _mm_cmplt_pd (a.v, b.v) }; }
        /** mask ? a : b per lane. */
        friend Double2 select (Double2 mask, Double2 a, Double2 b) noexcept
        {
            return { _mm_or_pd (_mm_and_pd (mask.v, a.v), _mm_andnot_pd (mask.v, b.v)) };
        }
        /** mask ? a : +0.0 per lane. */
        friend Double2 selectOrZero (Double2 mask, Double2 a) noexcept { return { _mm_and_pd (mask.v, a.v) }; }
        /** The sign bit of every lane whose mask is set flipped: mask ? -a : a. */
        friend Double2 negateWhere (Double2 mask, Double2 a) noexcept
        {
            return { _mm_xor_pd (a.v, _mm_and_pd (mask.v, _mm_set1_pd (-0.0))) };
        }
    };
#else
    namespace detail
    {
        inline float maskFloat (bool b) noexcept
        {
            const std::uint32_t bits = b ? 0xffffffffu : 0u;
            float f;
            std::memcpy (&f, &bits, sizeof f);
            return f;
        }

        inline bool maskSet (float f) noexcept
        {
            std::uint32_t bits;
            std::memcpy (&bits, &f, sizeof bits);
            return bits != 0;
        }

        inline double maskDouble (bool b) noexcept
        {
            const std::uint64_t bits = b ? ~std::uint64_t (0) : 0u;
            double d;
            std::memcpy (&d, &bits, sizeof d);
            return d;
        }

        inline bool maskSet (double d) noexcept
        {
            std::uint64_t bits;
            std::memcpy (&bits, &d, sizeof bits);
            return bits != 0;
        }
    }

    struct Float4
    {
        float v[4];

        static Float4 load (const float* p) noexcept    { return { { p[0], p[1], p[2], p[3] } }; }
        static Float4 fill (float x) noexcept           { return { { x, x, x, x } }; }
        static Float4 zero() noexcept                   { return fill (0.0f); }
        static Float4 set (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
        void store (float* p) const noexcept            { for (int i = 0; i < 4; ++i) p[i] = v[i]; }
        float lane (int i) const noexcept               { return v[i]; }
        static Float4 loadPair (const float* p) noexcept { return { { p[0], p[1], 0.0f, 0.0f } }; }
        void storePair (float* p) const noexcept        { p[0] = v[0]; p[1] = v[1]; }

        template <typename Op>
        static Float4 map (Float4 a, Float4 b, Op op) noexcept
        {
            return { { op (a.v[0], b.v[0]), op (a.v[1], b.v[1]), op (a.v[2], b.v[2]), op (a.v[3], b.v[3]) } };
        }

        friend Float4 operator+ (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return x + y; }); }
        friend Float4 operator- (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return x - y; }); }
        friend Float4 operator* (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return x * y; }); }
        friend Float4 operator/ (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return x / y; }); }
        friend Float4 negate (Float4 a) noexcept { return map (a, a, [] (float x, float) { return -x; }); }
        friend Float4 abs (Float4 a) noexcept { return map (a, a, [] (float x, float) { return std::abs (x); }); }
        friend Float4 greaterOr (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return x > y ? x : y; }); }
        friend Float4 greater (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return detail::maskFloat (x > y); }); }
        friend Float4 greaterEqual (Float4 a, Float4 b) noexcept { return map (a, b, [] (float x, float y) { return detail::maskFloat (x >= y); }); }
        friend Float4 select (Float4 mask, Float4 a, Float4 b) noexcept
        {
            Float4 r;
            for (int i = 0; i < 4; ++i)
                r.v[i] = detail::maskSet (mask.v[i]) ? a.v[i] : b.v[i];
            return r;
        }
        friend bool any (Float4 mask) noexcept
        {
            return detail::maskSet (mask.v[0]) || detail::maskSet (mask.v[1]) || detail::maskSet (mask.v[2]) || detail::maskSet (mask.v[3]);
        }
        friend Float4 lowHalves (Float4 a, Float4 b) noexcept { return { { a.v[0], a.v[1], b.v[0], b.v[1] } }; }
        friend Float4 upperHalf (Float4 a) noexcept { return { { a.v[2], a.v[3], a.v[2], a.v[3] } }; }
        friend Float4 interleaveLow (Float4 a, Float4 b) noexcept { return { { a.v[0], b.v[0], a.v[1], b.v[1] } }; }
        friend Float4 interleaveHigh (Float4 a, Float4 b) noexcept { return { { a.v[2], b.v[2], a.v[3], b.v[3] } }; }
        friend Float4 evenLanes (Float4 a, Float4 b) noexcept { return { { a.v[0], a.v[2], b.v[0], b.v[2] } }; }
        friend Float4 oddLanes (Float4 a, Float4 b) noexcept { return { { a.v[1], a.v[3], b.v[1], b.v[3] } }; }
    };

    struct Double2
    {
        double v[2];

        static Double2 load (const double* p) noexcept     { return { { p[0], p[1] } }; }
        static Double2 fill (double x) noexcept            { return { { x, x } }; }
        void store (double* p) const noexcept              { p[0] = v[0]; p[1] = v[1]; }
        static Double2 set (double a, double b) noexcept   { return { { a, b } }; }
        double lane (int i) const noexcept                 { return v[i]; }
        static Double2 widen (Float4 f) noexcept           { return { { f.v[0], f.v[1] } }; }
        Float4 narrow() const noexcept                     { return { { static_cast<float> (v[0]), static_cast<float> (v[1]), 0.0f, 0.0f } }; }

        template <typename Op>
        static Double2 map (Double2 a, Double2 b, Op op) noexcept { return { { op (a.v[0], b.v[0]), op (a.v[1], b.v[1]) } }; }

        friend Double2 operator+ (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return x + y; }); }
        friend Double2 operator- (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return x - y; }); }
        friend Double2 operator* (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return x * y; }); }
        friend Double2 operator/ (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return x / y; }); }
        friend Double2 negate (Double2 a) noexcept { return map (a, a, [] (double x, double) { return -x; }); }
        friend Double2 abs (Double2 a) noexcept    { return map (a, a, [] (double x, double) { return std::abs (x); }); }
        friend Double2 lessOr (Double2 a, Double2 b) noexcept    { return map (a, b, [] (double x, double y) { return x < y ? x : y; }); }
        friend Double2 greaterOr (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return x > y ? x : y; }); }
        friend Double2 less (Double2 a, Double2 b) noexcept { return map (a, b, [] (double x, double y) { return detail::maskDouble (x < y); }); }
        friend Double2 select (Double2 mask, Double2 a, Double2 b) noexcept
        {
            return { { detail::maskSet (mask.v[0]) ? a.v[0] : b.v[0], detail::maskSet (mask.v[1]) ? a.v[1] : b.v[1] } };
        }
        friend Double2 negateWhere (Double2 mask, Double2 a) noexcept
        {
            return { { detail::maskSet (mask.v[0]) ? -a.v[0] : a.v[0], detail::maskSet (mask.v[1]) ? -a.v[1] : a.v[1] } };
        }
        friend Double2 selectOrZero (Double2 mask, Double2 a) noexcept { return select (mask, a, fill (0.0)); }
    };
#endif

    /** Returns x unchanged, but hides its value from the optimiser. Constants of an inner loop
        made with this before the loop stay in a register or on the stack; otherwise GCC tends to
        rebuild each broadcast from its scalar (two instructions) at every use inside the loop. */
    inline Float4 keep (Float4 x) noexcept
    {
       #if QUOREL_SSE2 && defined (__GNUC__)
        asm ("" : "+x" (x.v));
       #endif
        return x;
    }

    inline Double2 keep (Double2 x) noexcept
    {
       #if QUOREL_SSE2 && defined (__GNUC__)
        asm ("" : "+x" (x.v));
       #endif
        return x;
    }

    /** pairs[2j] = left[j], pairs[2j + 1] = right[j] for j < n. */
    inline void interleave (const float* left, const float* right, float* pairs, int n) noexcept
    {
        int j = 0;
        for (; j + 4 <= n; j += 4)
        {
            const auto l = Float4::load (left + j);
            const auto r = Float4::load (right + j);
            interleaveLow (l, r).store (pairs + 2 * j);
            interleaveHigh (l, r).store (pairs + 2 * j + 4);
        }
        for (; j < n; ++j)
        {
            pairs[2 * j] = left[j];
            pairs[2 * j + 1] = right[j];
        }
    }

    /** left[j] = pairs[2j], right[j] = pairs[2j + 1] for j < n. */
    inline void deinterleave (const float* pairs, float* left, float* right, int n) noexcept
    {
        int j = 0;
        for (; j + 4 <= n; j += 4)
        {
            const auto a = Float4::load (pairs + 2 * j);
            const auto b = Float4::load (pairs + 2 * j + 4);
            evenLanes (a, b).store (left + j);
            oddLanes (a, b).store (right + j);
        }
        for (; j < n; ++j)
        {
            left[j] = pairs[2 * j];
            right[j] = pairs[2 * j + 1];
        }
    }
}
