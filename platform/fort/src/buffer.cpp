#include "buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace fort_impl {

namespace {

// Advice that an older C library's headers lack is skipped; the block works without it.
#ifdef MADV_HUGEPAGE
constexpr int kAdviseHugePage = MADV_HUGEPAGE;
#else
constexpr int kAdviseHugePage = -1;
#endif
#ifdef MADV_POPULATE_WRITE
constexpr int kAdvisePopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kAdvisePopulateWrite = -1;
#endif

void prefaultRange(char* begin, size_t length)
{
    // small blocks are not worth the system call
    constexpr size_t kSmallest = size_t{256} << 10;
    constexpr uintptr_t kPage = 4096;
    if (kAdvisePopulateWrite < 0 || begin == nullptr || length < kSmallest) {
        return;
    }
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) & ~(kPage - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + length) & ~(kPage - 1);
    if (last > first) {
        // refused by kernels older than 5.14: the pages are then faulted in as written
        madvise(reinterpret_cast<void*>(first), last - first, kAdvisePopulateWrite);
    }
}

}  // namespace

Buffer::Buffer(size_t size)
{
    if (size < kHugePage) {
        data_ = new char[size == 0 ? 1 : size];
        size_ = size;
        return;
    }
    if (size > SIZE_MAX - 2 * kHugePage) {
        throw std::bad_alloc();
    }
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    // Map one huge page more than needed, then trim to an aligned range.
    const size_t span = rounded + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) {
        munmap(raw, aligned - start);
    }
    const uintptr_t end = start + span;
    if (end > aligned + rounded) {
        munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
    }
    data_ = reinterpret_cast<char*>(aligned);
    size_ = rounded;
    mapped_ = true;
    // Only advice: without huge pages the block still works. The tail past the last whole huge
    // page of the request stays in small pages, so a rendered text does not hold up to 2 MiB
    // it never uses.
    if (kAdviseHugePage >= 0) {
        madvise(data_, size / kHugePage * kHugePage, kAdviseHugePage);
    }
}

void Buffer::prefault(size_t bytes) const
{
    prefaultRange(data_, bytes < size_ ? bytes : size_);
}

Buffer::~Buffer()
{
    release();
}

Buffer::Buffer(Buffer&& other) noexcept : data_(other.data_), size_(other.size_), mapped_(other.mapped_)
{
    other.data_ = nullptr;
    other.size_ = 0;
    other.mapped_ = false;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        mapped_ = other.mapped_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.mapped_ = false;
    }
    return *this;
}

void Buffer::release() noexcept
{
    if (data_ == nullptr) {
        return;
    }
    if (mapped_) {
        munmap(data_, size_);
    } else {
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

}  // namespace fort_impl
