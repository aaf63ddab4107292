// Counts heap allocations of the test program while switched on: the test
// binary replaces the global operator new.
#pragma once

namespace z60test {

// Allocations made since the last call to startCounting(), while counting.
void startCounting();
long stopCounting();

}  // namespace z60test
