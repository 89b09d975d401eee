#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace {

// -1: no allocation fails.
long firstFailing = -1;
bool onlyOne = false;
long counted = 0;
bool refused = false;

void arm(long nth, bool single)
{
    counted = 0;
    refused = false;
    onlyOne = single;
    firstFailing = nth;
}

bool refuseThis()
{
    if (firstFailing < 0) {
        return false;
    }
    const long number = counted++;
    if (number == firstFailing || (!onlyOne && number > firstFailing)) {
        refused = true;
        return true;
    }
    return false;
}

} // namespace

namespace vyx {
namespace test {

void failAllocation(long nth)
{
    arm(nth, true);
}

void failAllocationsFrom(long from)
{
    arm(from, false);
}

void stopFailingAllocations()
{
    firstFailing = -1;
}

bool allocationRefused()
{
    return refused;
}

} // namespace test
} // namespace vyx

// The replacements pair operator new with malloc and operator delete with free, which gcc cannot
// see through once they are inlined into each other.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    if (refuseThis()) {
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
