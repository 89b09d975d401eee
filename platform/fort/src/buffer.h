#pragma once
// Raw memory for the table's text. Large blocks are mapped on 2 MiB
// boundaries and offered to the kernel as huge pages: tables of many MiB are
// otherwise dominated by the cost of faulting in 4 KiB pages.

#include <cstddef>

namespace fort_impl {

class Buffer {
public:
    Buffer() = default;
    // At least size bytes; throws std::bad_alloc.
    explicit Buffer(size_t size);
    ~Buffer();

    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    char* data() const { return data_; }
    // Usable bytes (the request rounded up for mapped blocks).
    size_t size() const { return size_; }

    // Faults in the first bytes in one go, for a block about to be written whole: a page
    // fault each 4 KiB costs more than the writing. Advice only.
    void prefault(size_t bytes) const;

    static constexpr size_t kHugePage = size_t{2} << 20;

private:
    void release() noexcept;

    char* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
};

}  // namespace fort_impl
