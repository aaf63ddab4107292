/*
 * Replaces the global operator new and delete with malloc and free, tallying allocations from
 * whichever thread between startCounting() and stopCounting().
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    // malloc(0) may return null, which would pass for exhausted memory here, so zero bytes become
    // one.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace z60test {

void startCounting() {
    // Zeroed before counting goes on, so no allocation of the new span is wiped.
    allocations.store(0);
    counting.store(true);
}

long stopCounting() {
    counting.store(false);
    return allocations.load();
}

}  // namespace z60test
