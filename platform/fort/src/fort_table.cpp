#include "fort_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace fort_impl {

namespace {

size_t checkedAdd(size_t a, size_t b)
{
    if (b > std::numeric_limits<size_t>::max() - a) {
        throw std::length_error("table too large to render");
    }
    return a + b;
}

size_t checkedMul(size_t a, size_t b)
{
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a) {
        throw std::length_error("table too large to render");
    }
    return a * b;
}

}  // namespace

char* Table::reserveText(size_t len)
{
    if (chunks_.empty() || chunks_.back().bytes.size() - chunks_.back().used < len) {
        size_t capacity = chunks_.empty() ? kFirstChunk : std::min(chunks_.back().bytes.size() * 2, kLargestChunk);
        capacity = std::max(capacity, len);
        chunks_.reserve(chunks_.size() + 1);
        chunks_.push_back(Chunk{Buffer(capacity), 0});
    }
    Chunk& chunk = chunks_.back();
    char* place = chunk.bytes.data() + chunk.used;
    chunk.used += len;
    return place;
}

void Table::write(const char* text, size_t len)
{
    while (rows_.size() <= curRow_) {
        rows_.push_back(Row{0, 1});
    }
    Row& row = rows_.back();
    const size_t col = row.cells;
    if (col == std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("too many cells in a row");
    }
    if (colTextWidth_.size() <= col) {
        colTextWidth_.resize(col + 1, 0);
    }

    size_t height = 1;
    size_t widest = 0;
    const char* lineStart = text;
    const char* end = text + len;
    while (const char* feed = static_cast<const char*>(std::memchr(lineStart, '\n', end - lineStart))) {
        widest = std::max<size_t>(widest, feed - lineStart);
        lineStart = feed + 1;
        ++height;
    }
    widest = std::max<size_t>(widest, end - lineStart);
    if (height > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("cell of too many lines");
    }

    const bool longCell = len >= kLongCell;
    if (longCell) {
        longCellLen_.push_back(len);
    }
    try {
        cellLen_.push_back(longCell ? kLongCell : static_cast<uint8_t>(len));
        if (len > 0) {
            try {
                std::memcpy(reserveText(len), text, len);
            } catch (...) {
                cellLen_.pop_back();
                throw;
            }
        }
    } catch (...) {
        if (longCell) {
            longCellLen_.pop_back();
        }
        throw;
    }
    colTextWidth_[col] = std::max(colTextWidth_[col], widest);
    ++row.cells;
    row.height = std::max(row.height, static_cast<uint32_t>(height));
}

void Table::addSeparator()
{
    if (separators_.empty() || separators_.back() != curRow_) {
        separators_.push_back(curRow_);
    }
}

size_t Table::curCol() const
{
    if (curRow_ < rows_.size()) {
        return rows_[curRow_].cells;
    }
    return 0;
}

const char* Table::nextCellText(size_t len, size_t& chunk, size_t& chunkPos) const
{
    // A cell that did not fit the rest of a chunk was put at the start of the next.
    if (chunks_[chunk].used - chunkPos < len) {
        ++chunk;
        chunkPos = 0;
    }
    const char* text = chunks_[chunk].bytes.data() + chunkPos;
    chunkPos += len;
    return text;
}

const char* Table::render() const
{
    rendered_ = Buffer();
    const size_t columns = colTextWidth_.size();
    if (columns == 0) {
        rendered_ = Buffer(1);
        rendered_.data()[0] = '\0';
        return rendered_.data();
    }

    std::vector<size_t> width(columns);
    std::vector<size_t> colStart(columns);
    size_t lineLen = 0;
    for (size_t c = 0; c < columns; ++c) {
        width[c] = checkedAdd(checkedAdd(leftPadding_, colTextWidth_[c]), rightPadding_);
        colStart[c] = lineLen;
        // each column is followed by one blank, the last by the line feed
        lineLen = checkedAdd(lineLen, checkedAdd(width[c], 1));
    }

    size_t lines = 0;
    for (const Row& row : rows_) {
        lines = checkedAdd(lines, row.height);
    }
    bool separatorBelow = false;
    for (size_t at : separators_) {
        if (at < rows_.size()) {
            ++lines;
        } else {
            separatorBelow = true;
        }
    }
    if (separatorBelow) {
        ++lines;
    }

    const size_t total = checkedMul(lines, lineLen);
    rendered_ = Buffer(checkedAdd(total, 1));
    rendered_.prefault(total + 1);
    char* const base = rendered_.data();
    std::memset(base, ' ', total);
    base[total] = '\0';
    for (size_t line = 1; line <= lines; ++line) {
        base[line * lineLen - 1] = '\n';
    }

    char* out = base;
    auto drawSeparator = [&]() {
        for (size_t c = 0; c < columns; ++c) {
            std::memset(out + colStart[c], '-', width[c]);
        }
        out += lineLen;
    };

    size_t nextSeparator = 0;
    size_t cell = 0;
    auto cellLen = cellLen_.begin();
    auto longCellLen = longCellLen_.begin();
    size_t chunk = 0;
    size_t chunkPos = 0;
    for (size_t r = 0; r < rows_.size(); ++r) {
        if (nextSeparator < separators_.size() && separators_[nextSeparator] == r) {
            drawSeparator();
            ++nextSeparator;
        }
        const Row& row = rows_[r];
        const size_t cellEnd = cell + row.cells;
        for (size_t c = 0; cell < cellEnd; ++c, ++cell, ++cellLen) {
            const size_t len = *cellLen == kLongCell ? *longCellLen++ : *cellLen;
            if (len == 0) {
                continue;
            }
            const char* text = nextCellText(len, chunk, chunkPos);
            char* place = out + colStart[c] + leftPadding_;
            if (row.height == 1) {
                std::memcpy(place, text, len);
                continue;
            }
            const char* end = text + len;
            while (text < end) {
                const char* feed = static_cast<const char*>(std::memchr(text, '\n', end - text));
                const char* lineEnd = feed != nullptr ? feed : end;
                std::memcpy(place, text, lineEnd - text);
                if (feed == nullptr) {
                    break;
                }
                text = feed + 1;
                place += lineLen;
            }
        }
        out += row.height * lineLen;
    }
    if (separatorBelow) {
        drawSeparator();
    }
    return base;
}

}  // namespace fort_impl
