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
void countThisThread(bool on);
long threadAllocations();
void resetThreadAllocations();

// Makes the k-th allocation from now (k >= 1), on any thread, throw
// std::bad_alloc; 0 disarms. allocationFailed() tells whether it was thrown.
void failAllocation(long k);
bool allocationFailed();

}  // namespace z60test
