#pragma once

#include <cstddef>

/** Counts heap allocations made through the global operator new/malloc-family replacements
    linked into this test program, on every thread. */
namespace AllocationCounter
{
    std::size_t count() noexcept;

    /** Allocations made while the scope is alive. */
    class Scope
    {
    public:
        Scope() noexcept;
        std::size_t allocations() const noexcept;

    private:
        std::size_t start;
    };
}
