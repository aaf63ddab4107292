// Counts heap allocations and releases of the test program while switched
// on, and fails one on request: the test binary replaces the global
// operator new and delete.
#pragma once

namespace z60test {

// Allocations made since the last call to startCounting(), while counting.
void startCounting();
long stopCounting();
// Releases (deletes) made between the last startCounting() and stopCounting().
long releasesCounted();

// Counts the allocations of whichever threads are between
// countThisThread(true) and countThisThread(false), whatever other threads
// allocate meanwhile; threadAllocations() tells how many since the last reset.
// threadLocks() tells how many times those threads waited for a mutex
// (pthread_mutex_lock, which std::mutex uses; a try_lock is no wait), or -1
// in a build whose sanitizer takes that function over itself.
void countThisThread(bool on);
long threadAllocations();
long threadLocks();
void resetThreadAllocations();

// Makes the k-th allocation from now (k >= 1), on any thread, throw
// std::bad_alloc; 0 disarms. allocationFailed() tells whether it was thrown.
void failAllocation(long k);
bool allocationFailed();

}  // namespace z60test
