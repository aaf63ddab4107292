/*
 * Replaces the global allocation functions and pthread_mutex_lock, so that each call passes a few
 * atomic counters before it reaches malloc, free or the C library. Every form of new ends in
 * allocate() or allocateAligned(), which ask takeAllocation() first; every delete ends in
 * release(). Two sets of counters run side by side: one for all threads while counting is on, one
 * for threads that have set their own flag. The armed failure is a countdown shared by all threads
 * and works whether or not anything is counted.
 */
#include "alloc_counter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};
std::atomic<long> failIn{0};  // allocations until the armed failure; 0 none
std::atomic<bool> failed{false};
thread_local bool countThread = false;
std::atomic<long> threadAllocs{0};
std::atomic<long> threadLocksTaken{0};

// Counts an allocation and tells whether it is the one to fail.
bool takeAllocation() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    if (countThread) threadAllocs.fetch_add(1);
    // With failIn at 3, two allocations pass and the third sees fetch_sub return 1 and fails.
    // Should two threads both read 1, only one gets 1 back; the other leaves the count below zero,
    // which still means disarmed.
    if (failIn.load(std::memory_order_relaxed) <= 0 || failIn.fetch_sub(1) != 1) return false;
    failed.store(true);
    return true;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool LOCKS_COUNTED = false;  // ThreadSanitizer's own pthread_mutex_lock stays
#else
constexpr bool LOCKS_COUNTED = true;
#endif

void release(void* p) noexcept {
    if (p && counting.load(std::memory_order_relaxed)) releases.fetch_add(1);
    std::free(p);
}

void* allocate(std::size_t n) {
    if (takeAllocation()) throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory here, so an empty request
    // takes one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t n, std::align_val_t al) {
    if (takeAllocation()) throw std::bad_alloc();
    const std::size_t a = static_cast<std::size_t>(al);
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become 163 /
    // 64 * 64 = 128.
    if (void* p = std::aligned_alloc(a, (n + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
}  // namespace

// Every form of the global allocation functions goes through malloc/free, so
// that memory from any of them may be released by any matching delete.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        // An armed failure thus reaches nothrow callers as a null pointer.
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

#if !defined(__SANITIZE_THREAD__)
// Every pthread_mutex_lock of the process, the plug-in module's included,
// comes here first (the test program's definition is found before the C
// library's) and is counted for the counted threads.
extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* m) {
    using Lock = int (*)(pthread_mutex_t*);
    static std::atomic<Lock> real{nullptr};
    Lock f = real.load(std::memory_order_acquire);
    if (!f) {
        // RTLD_NEXT skips this definition; a plain call by name would recurse. Threads that race
        // here store the same pointer.
        f = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        if (!f) std::abort();
        real.store(f, std::memory_order_release);
    }
    if (countThread) threadLocksTaken.fetch_add(1);
    return f(m);
}
#endif

namespace z60test {

void startCounting() {
    allocations.store(0);
    releases.store(0);
    counting.store(true);
}

long stopCounting() {
    counting.store(false);
    return allocations.load();
}

long releasesCounted() { return releases.load(); }

void countThisThread(bool on) { countThread = on; }
long threadAllocations() { return threadAllocs.load(); }
long threadLocks() { return LOCKS_COUNTED ? threadLocksTaken.load() : -1; }
void resetThreadAllocations() {
    threadAllocs.store(0);
    threadLocksTaken.store(0);
}

void failAllocation(long k) {
    // Disarmed first and armed last, so that a failure on another thread cannot be wiped out by
    // clearing the flag.
    failIn.store(0);
    failed.store(false);
    failIn.store(k < 0 ? 0 : k);
}

bool allocationFailed() { return failed.load(); }

}  // namespace z60test
