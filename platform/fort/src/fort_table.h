#pragma once
// The table behind ft_table_t: cells kept compactly in write order, column
// widths and row heights kept up to date as cells arrive, so rendering is a
// single pass into one buffer of the exact size. Rendering gives the cells'
// text back as it is copied, so a large table never holds its cells and its
// text at once; a later change first takes the cells back from the text.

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

    // Throw std::bad_alloc: the cells may have to be taken back from the text.
    void setLeftPadding(size_t value);
    void setRightPadding(size_t value);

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

    struct Layout {
        std::vector<size_t> width;
        std::vector<size_t> colStart;
        size_t lineLen = 0;
        size_t lines = 0;
        bool separatorBelow = false;
    };

    // Where the last cell of a column lies, for a cell below it with the same text.
    struct LastCell {
        const char* text = nullptr;
        size_t len = 0;
        size_t row = kNoRow;
    };
    static constexpr size_t kNoRow = static_cast<size_t>(-1);

    static char* reserveText(std::vector<Chunk>& chunks, size_t len);
    static const char* nextCellText(const std::vector<Chunk>& chunks, size_t len, size_t& chunk, size_t& chunkPos);
    Layout layout() const;
    // Before anything that changes the layout of a rendered table.
    void takeTextsBack();

    // Single-line cell texts back to back, in write order; a cell never spans
    // two chunks. Given back as they are rendered.
    mutable std::vector<Chunk> chunks_;
    // Cells of several lines, kept through rendering: their line breaks cannot
    // be told from the text.
    std::vector<Chunk> multiLineChunks_;
    // Cell lengths, one byte each, with three marks: kRepeatCell, a cell with
    // the same single line as the one above it, which keeps no text (columns
    // repeat a lot); kLongCell and kMultiLineCell, whose length is the next
    // entry of longCellLen_. Deques grow without copying or leaving half-used
    // blocks.
    static constexpr uint8_t kRepeatCell = 0xfd;
    static constexpr uint8_t kLongCell = 0xfe;
    static constexpr uint8_t kMultiLineCell = 0xff;
    std::deque<uint8_t> cellLen_;
    std::deque<size_t> longCellLen_;
    std::deque<Row> rows_;
    // Widest line of each column, without padding.
    std::vector<size_t> colTextWidth_;
    std::vector<LastCell> lastCell_;
    // Rows with a separator line above them, ascending; rows_.size() or more
    // means below the last row.
    std::vector<size_t> separators_;

    size_t curRow_ = 0;
    size_t leftPadding_ = 1;
    size_t rightPadding_ = 1;

    // Set while the single-line texts live only in rendered_.
    mutable bool textsInRendering_ = false;
    mutable Buffer rendered_;
};

}  // namespace fort_impl
