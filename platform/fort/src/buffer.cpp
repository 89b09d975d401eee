#include "buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace fort_impl {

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
    // Only advice: without huge pages the block still works.
    madvise(data_, size_, MADV_HUGEPAGE);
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
