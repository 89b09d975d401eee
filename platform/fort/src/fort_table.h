#pragma once
// The table behind ft_table_t: cells kept compactly in write order, column
// widths and row heights kept up to date as cells arrive, so rendering is a
// single pass into one buffer of the exact size.

#include "buffer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace fort_impl {

class Table {
public:
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Throws std::bad_alloc or std::length_error.
    void write(const char* text, size_t len);
    void ln() { ++curRow_; }
    void addSeparator();

    void setLeftPadding(size_t value) { leftPadding_ = value; }
    void setRightPadding(size_t value) { rightPadding_ = value; }

    size_t curRow() const { return curRow_; }
    size_t curCol() const;
    size_t rowCount() const { return rows_.size(); }
    size_t colCount() const { return colTextWidth_.size(); }
    bool empty() const { return rows_.empty(); }

    // Renders into the table's own buffer (NUL-terminated); throws on
    // memory failure.
    const char* render() const;

private:
    // Eight bytes a row: tables of many rows keep only their cells.
    struct Row {
        uint32_t cells;
        uint32_t height;
    };

    struct Chunk {
        Buffer bytes;
        size_t used;
    };

    // Chunks grow from small (small tables stay small) to one huge page.
    static constexpr size_t kFirstChunk = size_t{16} << 10;
    static constexpr size_t kLargestChunk = Buffer::kHugePage;

    char* reserveText(size_t len);
    const char* nextCellText(size_t len, size_t& chunk, size_t& chunkPos) const;

    // Cell texts back to back, in write order; a cell never spans two chunks.
    std::vector<Chunk> chunks_;
    // Cell lengths, one byte each; kLongCell stands for the next entry of
    // longCellLen_. Deques grow without copying or leaving half-used blocks.
    static constexpr uint8_t kLongCell = 0xff;
    std::deque<uint8_t> cellLen_;
    std::deque<size_t> longCellLen_;
    std::deque<Row> rows_;
    // Widest line of each column, without padding.
    std::vector<size_t> colTextWidth_;
    // Rows with a separator line above them, ascending; rows_.size() or more
    // means below the last row.
    std::vector<size_t> separators_;

    size_t curRow_ = 0;
    size_t leftPadding_ = 1;
    size_t rightPadding_ = 1;

    mutable Buffer rendered_;
};

}  // namespace fort_impl
