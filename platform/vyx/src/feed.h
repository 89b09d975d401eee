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

// Bump allocator whose blocks never move: the pointers it hands out stay valid until it dies.
class Arena {
public:
    void* allocate(size_t size, size_t align);
    const char* copyText(std::string_view text);
    // Forgets every allocation but keeps the blocks of the usual size for the next round.
    void reset();

private:
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t capacity;
    };
    std::vector<Block> blocks_;
    size_t current_ = 0;  // block in use
    size_t used_ = 0;     // bytes used in it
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
