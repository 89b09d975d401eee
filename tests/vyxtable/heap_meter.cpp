// Counts the heap in use by wrapping glibc's allocator; every block is counted at its usable size.
#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<size_t> inUse{0};
std::atomic<size_t> peak{0};

void* counted(void* block)
{
    if (block != nullptr) {
        size_t now = inUse.fetch_add(malloc_usable_size(block), std::memory_order_relaxed) + malloc_usable_size(block);
        size_t seen = peak.load(std::memory_order_relaxed);
        while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
    return block;
}

void uncount(void* block)
{
    if (block != nullptr) {
        inUse.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
    }
}

} // namespace

extern "C" {

void* malloc(size_t size)
{
    return counted(__libc_malloc(size));
}

void free(void* block)
{
    uncount(block);
    __libc_free(block);
}

void* calloc(size_t count, size_t size)
{
    return counted(__libc_calloc(count, size));
}

void* realloc(void* block, size_t size)
{
    size_t old = block != nullptr ? malloc_usable_size(block) : 0;
    void* moved = __libc_realloc(block, size);
    if (moved != nullptr || (block != nullptr && size == 0)) {
        inUse.fetch_sub(old, std::memory_order_relaxed);
    }
    return counted(moved);
}

void* memalign(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *result = counted(block);
    return 0;
}

} // extern "C"

namespace vyx {
namespace bench {

size_t heapInUse()
{
    return inUse.load(std::memory_order_relaxed);
}

size_t heapPeak()
{
    return peak.load(std::memory_order_relaxed);
}

void resetHeapPeak()
{
    peak.store(inUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

} // namespace bench
} // namespace vyx
