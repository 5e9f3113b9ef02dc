/*
 * Wraps every heap entry point of the process, the C malloc family and all global operator new and
 * delete forms, so that each call forwards to glibc's own allocator and records the usable size of
 * the block it gets or gives back. Each thread keeps counters of its allocations, frees and net
 * bytes, and a process-wide atomic holds the total live bytes. ThreadScope takes a snapshot of the
 * calling thread's counters when it is built, and its accessors return the change since then. When
 * QUOREL_HOST_COUNT_ALLOCATIONS is off, nothing is replaced and every query returns false or zero.
 */
#include "HostAllocations.h"

#include <cstdlib>
#include <new>

#if QUOREL_HOST_COUNT_ALLOCATIONS

#include <atomic>
#include <malloc.h>

// glibc's own entry points, which the replacements below forward to.
extern "C"
{
    // The replacements forward here and not to malloc or free, because those names now resolve to
    // the replacements themselves and the calls would recurse.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
    // Per-thread counters: the plug-in runs a message thread of its own, and only what happens on
    // the thread that calls into the plug-in belongs to that call. Constant-initialised
    // thread_locals of the executable live in static TLS and need no allocation themselves.
    thread_local std::size_t threadAllocations = 0;
    thread_local std::size_t threadDeallocations = 0;
    thread_local long long threadBytes = 0;
    // Any thread may change this total, so it is atomic; relaxed ordering keeps each update whole
    // but orders no other memory.
    std::atomic<long long> processBytes { 0 };

    inline void* noteAllocation (void* p) noexcept
    {
        // A failed allocation returns null and counts nothing.
        if (p != nullptr)
        {
            // The usable size is recorded, not the requested size, so that the later free, which
            // can only measure the usable size, subtracts exactly what this added.
            const auto size = static_cast<long long> (malloc_usable_size (p));
            ++threadAllocations;
            threadBytes += size;
            processBytes.fetch_add (size, std::memory_order_relaxed);
        }
        return p;
    }

    // The freeing thread is charged, so a block allocated on one thread and freed on another
    // lowers the second thread's byte count.
    inline void noteFree (void* p) noexcept
    {
        if (p != nullptr)
        {
            const auto size = static_cast<long long> (malloc_usable_size (p));
            ++threadDeallocations;
            threadBytes -= size;
            processBytes.fetch_sub (size, std::memory_order_relaxed);
        }
    }

    void* allocateOrThrow (std::size_t size)
    {
        // A zero size becomes one byte so that operator new still returns a distinct non-null
        // pointer; a null result from glibc throws std::bad_alloc, as the throwing forms must.
        if (auto* p = noteAllocation (__libc_malloc (size == 0 ? 1 : size)))
            return p;
        throw std::bad_alloc();
    }

    void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
    {
        // memalign takes the alignment first and the size second, the reverse of the operator's
        // parameters.
        if (auto* p = noteAllocation (__libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size)))
            return p;
        throw std::bad_alloc();
    }

    inline void release (void* p) noexcept
    {
        // The block is measured before it goes back to glibc, because its usable size cannot be
        // read after it is freed.
        noteFree (p);
        __libc_free (p);
    }
}

bool HostAllocations::available() noexcept { return true; }
// This is the sum over all threads, so other threads' work shows up in it, unlike in a
// ThreadScope.
long long HostAllocations::liveBytes() noexcept { return processBytes.load (std::memory_order_relaxed); }

// Copies this thread's counters, so a scope must be read on the thread that built it; on any other
// thread its differences would mix two threads' counters.
HostAllocations::ThreadScope::ThreadScope() noexcept
    : startAllocations (threadAllocations), startDeallocations (threadDeallocations), startBytes (threadBytes) {}

std::size_t HostAllocations::ThreadScope::allocations() const noexcept { return threadAllocations - startAllocations; }
std::size_t HostAllocations::ThreadScope::deallocations() const noexcept { return threadDeallocations - startDeallocations; }
// The result can be negative when the thread frees blocks that were allocated before the scope
// began or on another thread.
long long HostAllocations::ThreadScope::netBytes() const noexcept { return threadBytes - startBytes; }

//==============================================================================
extern "C"
{
    // Defining these C symbols in the executable makes every caller in the process, including a
    // module loaded later, use them in place of libc's.
    void* malloc (std::size_t size) { return noteAllocation (__libc_malloc (size)); }
    void* calloc (std::size_t count, std::size_t size) { return noteAllocation (__libc_calloc (count, size)); }

    void* realloc (void* p, std::size_t size)
    {
        // The old block leaves the count before the new one enters it; with a null p, noteFree
        // does nothing and the call counts as a fresh allocation.
        noteFree (p);
        return noteAllocation (__libc_realloc (p, size));
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) { return noteAllocation (__libc_memalign (alignment, size)); }
    void* memalign (std::size_t alignment, std::size_t size) { return noteAllocation (__libc_memalign (alignment, size)); }

    // posix_memalign reports failure through its return value and leaves *result untouched when it
    // fails.
    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        if (auto* p = noteAllocation (__libc_memalign (alignment, size)))
        {
            *result = p;
            return 0;
        }
        return 12; // ENOMEM
    }

    // free (nullptr) is harmless here: noteFree skips null and glibc's free accepts it.
    void free (void* p) { release (p); }
}

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
// The nothrow forms also round zero up to one byte, but they return null on failure instead of
// throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return noteAllocation (__libc_malloc (size == 0 ? 1 : size)); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return noteAllocation (__libc_malloc (size == 0 ? 1 : size)); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return noteAllocation (__libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size));
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return noteAllocation (__libc_memalign (static_cast<std::size_t> (alignment), size == 0 ? 1 : size));
}

// Every delete form ends in the same release; the size and alignment arguments are not needed,
// because the usable size is read from the block itself.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

#else

// With counting compiled out, every query reports nothing, and available() tells callers to skip
// tests that rely on the counts.
bool HostAllocations::available() noexcept { return false; }
long long HostAllocations::liveBytes() noexcept { return 0; }

// The start values are zeroed only to give the members a defined value; nothing reads them.
HostAllocations::ThreadScope::ThreadScope() noexcept : startAllocations (0), startDeallocations (0), startBytes (0) {}
std::size_t HostAllocations::ThreadScope::allocations() const noexcept { return 0; }
std::size_t HostAllocations::ThreadScope::deallocations() const noexcept { return 0; }
long long HostAllocations::ThreadScope::netBytes() const noexcept { return 0; }

#endif
