// The allocation counter that the real-time checks of this program rest on: it sees every way of
// allocating on the thread under test, and nothing that other threads allocate meanwhile.

#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
    // Allocations are published here so that the compiler cannot drop an allocation and its free.
    std::atomic<void*> sink { nullptr };

    void keep (void* p) noexcept { sink.store (p, std::memory_order_release); }

    struct AllocationCase
    {
        const char* name;
        void (*allocateAndFree)();
    };

    const AllocationCase allocationCases[] {
        { "malloc", [] { auto* p = std::malloc (24); keep (p); std::free (p); } },
        { "calloc", [] { auto* p = std::calloc (3, 8); keep (p); std::free (p); } },
        { "realloc of nothing", [] { auto* p = std::realloc (nullptr, 24); keep (p); std::free (p); } },
        { "posix_memalign", []
          {
              void* p = nullptr;
              if (posix_memalign (&p, 64, 256) == 0)
                  keep (p);
              std::free (p);
          } },
        { "operator new", [] { auto* p = new int (7); keep (p); delete p; } },
        { "operator new[]", [] { auto* p = new float[64]; keep (p); delete[] p; } },
        { "aligned operator new", []
          {
              auto* p = ::operator new (256, std::align_val_t { 64 });
              keep (p);
              ::operator delete (p, std::align_val_t { 64 });
          } },
    };
}

TEST (AllocationCounter, countsEachWayOfAllocatingOnThisThreadOnce)
{
    for (const auto& c : allocationCases)
    {
        AllocationCounter::Scope scope;
        c.allocateAndFree();
        EXPECT_EQ (scope.allocations(), 1u) << c.name;
    }
}

TEST (AllocationCounter, ignoresWhatOtherThreadsAllocateMeanwhile)
{
    // The other thread exists and waits before the count starts; it allocates only while this
    // thread's scope is alive, and this thread allocates nothing meanwhile.
    std::atomic<bool> go { false }, done { false };

    std::thread other ([&]
    {
        while (! go.load())
            std::this_thread::yield();

        for (const auto& c : allocationCases)
            for (int i = 0; i < 10; ++i)
                c.allocateAndFree();

        done.store (true);
    });

    std::size_t counted = 0;
    {
        AllocationCounter::Scope scope;
        go.store (true);

        while (! done.load())
            std::this_thread::yield();

        counted = scope.allocations();
    }

    other.join();
    EXPECT_EQ (counted, 0u) << "the other thread's " << 10 * std::size (allocationCases) << " allocations were counted here";
}
