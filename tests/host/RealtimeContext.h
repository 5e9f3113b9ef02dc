#pragma once

// Marks a stretch of code as running on a real-time audio thread. In the RealtimeSanitizer build
// every allocation, lock, system call or other blocking call made inside it (by this program or by
// the plug-in module) is reported; in other builds it does nothing.

#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define QUOREL_HOST_REALTIME_SANITIZER 1
 #endif
#endif

#ifndef QUOREL_HOST_REALTIME_SANITIZER
 #define QUOREL_HOST_REALTIME_SANITIZER 0
#endif

#if QUOREL_HOST_REALTIME_SANITIZER
extern "C"
{
    void __rtsan_realtime_enter();
    void __rtsan_realtime_exit();
}
#endif

struct ScopedRealtimeContext
{
#if QUOREL_HOST_REALTIME_SANITIZER
    ScopedRealtimeContext() noexcept { __rtsan_realtime_enter(); }
    ~ScopedRealtimeContext() { __rtsan_realtime_exit(); }
#else
    ScopedRealtimeContext() noexcept {}
#endif

    ScopedRealtimeContext (const ScopedRealtimeContext&) = delete;
    ScopedRealtimeContext& operator= (const ScopedRealtimeContext&) = delete;
};
