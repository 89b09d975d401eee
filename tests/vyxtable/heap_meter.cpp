// Counts the memory in use by wrapping glibc's allocator (every block at its usable size) and the
// anonymous mappings that the program's own code makes: the table library takes its large text
// blocks straight from mmap, where a malloc count alone would not see them.
#include "heap_meter.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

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

void add(size_t bytes)
{
    size_t now = inUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void* counted(void* block)
{
    if (block != nullptr) {
        add(malloc_usable_size(block));
    }
    return block;
}

size_t pageRounded(size_t length)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (length + page - 1) / page * page;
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

// glibc's allocator maps its own large blocks through an internal call, so these see only the
// mappings of the program's code, which are never counted twice.
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    void* mapped = reinterpret_cast<void*>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
    if (mapped != MAP_FAILED && (flags & MAP_ANONYMOUS) != 0) {
        add(pageRounded(length));
    }
    return mapped;
}

// Only anonymous mappings are counted, and only they are unmapped in the measured code.
int munmap(void* address, size_t length)
{
    int result = static_cast<int>(syscall(SYS_munmap, address, length));
    if (result == 0) {
        inUse.fetch_sub(pageRounded(length), std::memory_order_relaxed);
    }
    return result;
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
