#pragma once

#include <cstddef>

namespace vyx {
namespace bench {

// Bytes in use: heap blocks, as seen by the malloc family that heap_meter.cpp puts in front of
// glibc's, plus the anonymous mappings made outside malloc.
// Only programs linked with heap_meter.cpp have it.
size_t heapInUse();
// The most bytes in use at once since the last resetHeapPeak().
size_t heapPeak();
void resetHeapPeak();

} // namespace bench
} // namespace vyx
