#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <vyx/vyx.h>

#include "json_line.h"

namespace vyx {
namespace sim {

constexpr size_t kGroupCount = VYX_DROP_REASON_GROUP_COUNT;
// Largest record of any kind, so one line fits scratch buffers of this size.
constexpr size_t kMaxRecordSize = 256;

// Bytes in private anonymous pages: given back to the system as soon as they are released, where
// freed heap memory may stay with the process for as long as anything above it lives.
class MappedBytes {
public:
    MappedBytes() = default;
    ~MappedBytes() { release(); }
    MappedBytes(MappedBytes&& other) noexcept;
    MappedBytes& operator=(MappedBytes&& other) noexcept;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    // Appends size bytes; throws std::bad_alloc. Growing moves the pages rather than copying
    // them, so the old and the new array are never held at once.
    void append(const void* bytes, size_t size);
    // The next size bytes, left for the caller to write; throws std::bad_alloc.
    uint8_t* extend(size_t size);
    // Room for at least capacity bytes without content, for a caller that fills it itself.
    void reserve(size_t capacity);
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    void release();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Bump allocator whose blocks never move: the pointers it hands out stay valid until it dies.
class Arena {
public:
    void* allocate(size_t size, size_t align);
    // Equal texts among the last few copied share one copy: a feed repeats its reasons.
    const char* copyText(std::string_view text);
    // Forgets every allocation and gives the blocks back.
    void reset();

private:
    struct RecentText {
        const char* text = nullptr;
        size_t size = 0;
    };
    static constexpr size_t kRecentTexts = 64;

    std::vector<MappedBytes> blocks_;
    RecentText recent_[kRecentTexts];
};

// One feed line turned into a library record (or key and data for an aggregate).
struct ParsedDrop {
    vyx_drop_reason_group group = VYX_DROP_REASON_GROUP_BUFFER_E;
    bool aggregate = false;
    bool timestampGiven = false;
    alignas(8) uint8_t key[kMaxRecordSize];   // raw record, or aggregate key
    alignas(8) uint8_t data[kMaxRecordSize];  // aggregate data
};

size_t rawRecordSize(vyx_drop_reason_group group);
size_t aggregateKeySize(vyx_drop_reason_group group);
size_t aggregateDataSize(vyx_drop_reason_group group);
// Where a raw record of the group keeps its time stamp.
size_t rawTimestampOffset(vyx_drop_reason_group group);
const char* groupName(uint32_t group);

// Parses and checks one feed line. Texts and packet bytes are copied into the arena; with a
// null arena the line is only checked and the record's pointers stay null. False with a
// reason in error when the line must be rejected.
bool parseDropLine(std::string_view line, JsonLine& json, Arena* arena, ParsedDrop& out, std::string& error);

}  // namespace sim
}  // namespace vyx
