#include "common/AllocationCounter.h"

#include <cstdlib>

// The C library's allocator entry points are interposed here, so every heap allocation of this
// program is counted on the thread that makes it, whether it comes through operator new (which
// calls malloc), JUCE's HeapBlock (std::malloc and friends) or anything else.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
}

namespace
{
    // A constant-initialised thread_local of the executable lives in its static TLS block: reading
    // and writing it allocates nothing and calls nothing, so it is safe inside malloc itself.
    thread_local std::size_t threadAllocations = 0;

    inline void noteAllocation() noexcept { ++threadAllocations; }
}

std::size_t AllocationCounter::count() noexcept { return threadAllocations; }

AllocationCounter::Scope::Scope() noexcept : start (count()) {}
std::size_t AllocationCounter::Scope::allocations() const noexcept { return count() - start; }

extern "C"
{
    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        if (auto* p = __libc_memalign (alignment, size))
        {
            *result = p;
            return 0;
        }
        return 12; // ENOMEM
    }
}
