#pragma once

#include <cstddef>

/** Counts heap allocations made through the malloc-family replacements linked into this test
    program (operator new included, which allocates through malloc), per thread: a count covers the
    calling thread only, so that what other threads do meanwhile (JUCE's timer and message threads
    among them) never shows up in it. */
namespace AllocationCounter
{
    /** Allocations made on the calling thread since it started. */
    std::size_t count() noexcept;

    /** Allocations made on the thread that created the scope, while the scope is alive. Create it
        and read it on the thread under test. */
    class Scope
    {
    public:
        Scope() noexcept;
        std::size_t allocations() const noexcept;

    private:
        std::size_t start;
    };
}
