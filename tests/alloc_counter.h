// Counts heap allocations and releases of the test program while switched
// on: the test binary replaces the global operator new and delete.
#pragma once

namespace z60test {

// Allocations made since the last call to startCounting(), while counting.
void startCounting();
long stopCounting();
// Releases (deletes) made between the last startCounting() and stopCounting().
long releasesCounted();

}  // namespace z60test
