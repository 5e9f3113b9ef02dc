// The allocation count that the process-call checks rest on: a thread's scope sees what that
// thread allocates and frees, and nothing of what other threads (the plug-in's message thread,
// JUCE's timer thread) do meanwhile.

#include "HostAllocations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
    // Allocations are published here so that the compiler cannot drop an allocation and its free.
    std::atomic<void*> sink { nullptr };

    /** One block from malloc and one from operator new, both freed again. */
    void allocateTwoAndFree()
    {
        auto* a = std::malloc (100);
        sink.store (a);
        auto* b = new double[16];
        sink.store (b);
        delete[] b;
        std::free (a);
    }
}

TEST (HostAllocations, aThreadScopeCountsItsOwnThreadOnly)
{
    if (! HostAllocations::available())
        GTEST_SKIP() << "allocation counting is not compiled into this build";

    // The other thread exists and waits before the count starts; it allocates only while this
    // thread's scope is alive.
    std::atomic<bool> go { false }, done { false };

    std::thread other ([&]
    {
        while (! go.load())
            std::this_thread::yield();

        for (int i = 0; i < 50; ++i)
            allocateTwoAndFree();

        done.store (true);
    });

    HostAllocations::ThreadScope scope;
    go.store (true);

    while (! done.load())
        std::this_thread::yield();

    const auto whileOtherRan = scope.allocations();
    allocateTwoAndFree();

    const auto allocations = scope.allocations();
    const auto deallocations = scope.deallocations();
    const auto netBytes = scope.netBytes();
    other.join();

    EXPECT_EQ (whileOtherRan, 0u) << "the other thread's 100 allocations were counted here";
    EXPECT_EQ (allocations, 2u);
    EXPECT_EQ (deallocations, 2u);
    EXPECT_EQ (netBytes, 0);
}
