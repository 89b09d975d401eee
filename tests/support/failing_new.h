#pragma once

// Linked into a test binary, this replaces its global operator new so that a test can make an
// allocation fail as it fails when memory runs out: one chosen allocation (a large block that no
// longer fits while small ones still do), or every allocation from a chosen one on (memory gone
// for good, until the test gives it back). The test must not allocate itself meanwhile.

namespace vyx {
namespace test {

// Allocation number `nth`, counted from 0 after this call, throws std::bad_alloc.
void failAllocation(long nth);
// Every allocation from number `from` on throws std::bad_alloc.
void failAllocationsFrom(long from);
// Allocations succeed again.
void stopFailingAllocations();
// Whether an allocation was refused since the last failAllocation or failAllocationsFrom.
bool allocationRefused();

} // namespace test
} // namespace vyx
