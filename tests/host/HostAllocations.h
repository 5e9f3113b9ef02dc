#pragma once

#include <cstddef>

/** Heap allocations of the whole process, the loaded plug-in module included.

    The program replaces malloc and its relatives and the global operator new family, and exports
    them, so that a module loaded with dlopen binds to them too. Counting can be compiled out (the
    sanitizer build brings its own allocator interceptors); then available() is false. */
namespace HostAllocations
{
    bool available() noexcept;

    /** Bytes allocated and not yet freed by the whole process (usable sizes). */
    long long liveBytes() noexcept;

    /** Allocations and frees made on the calling thread while the scope is alive. */
    class ThreadScope
    {
    public:
        ThreadScope() noexcept;
        std::size_t allocations() const noexcept;
        std::size_t deallocations() const noexcept;
        /** Bytes allocated minus bytes freed on this thread (usable sizes), while alive. */
        long long netBytes() const noexcept;

    private:
        // Unused when counting is compiled out.
        [[maybe_unused]] std::size_t startAllocations;
        [[maybe_unused]] std::size_t startDeallocations;
        [[maybe_unused]] long long startBytes;
    };
}
