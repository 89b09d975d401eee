/*
 * Keeps a table in a compact form and renders it into one block of text. Each cell leaves a
 * one-byte mark in cellLen_; a length too long for the mark, or any multi-line length, goes to
 * longCellLen_ in cell order. Single-line bytes are appended to chunks_ and multi-line ones to
 * multiLineChunks_, while a cell equal to the one just above it in its column stores only a repeat
 * mark. render lays out a grid of blanks from the column widths and copies the texts in, freeing
 * single-line chunks as it passes them, so afterwards those texts live only in the rendering.
 * Every change must first call takeTextsBack, which copies them back into fresh chunks while the
 * layout is still the one they were drawn with.
 */
#include "fort_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace fort_impl {

namespace {

// Overflow throws length_error rather than wrapping round to a small size that the render would
// then write past.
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

// Returns room for len bytes at the end of the last chunk, or opens a new one. The first is
// kFirstChunk, then each is twice the last one's size up to kLargestChunk, and never under len.
// The rest of a chunk that a cell did not fit stays unused, which nextCellText mirrors.
char* Table::reserveText(std::vector<Chunk>& chunks, size_t len)
{
    if (chunks.empty() || chunks.back().bytes.size() - chunks.back().used < len) {
        size_t capacity = chunks.empty() ? kFirstChunk : std::min(chunks.back().bytes.size() * 2, kLargestChunk);
        capacity = std::max(capacity, len);
        // Room in the vector is made before the block is allocated, so push_back does not need to
        // reallocate once the block exists.
        chunks.reserve(chunks.size() + 1);
        chunks.push_back(Chunk{Buffer(capacity), 0});
    }
    Chunk& chunk = chunks.back();
    char* place = chunk.bytes.data() + chunk.used;
    chunk.used += len;
    return place;
}

void Table::write(const char* text, size_t len)
{
    // The layout and chunks must still match the rendering when the texts are copied back out of
    // it, so this runs before anything changes.
    takeTextsBack();
    while (rows_.size() <= curRow_) {
        rows_.push_back(Row{0, 1});
    }
    Row& row = rows_.back();
    const size_t col = row.cells;
    if (col == std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("too many cells in a row");
    }
    if (colTextWidth_.size() <= col) {
        // a column of widths is what the rendering shows, so it grows last
        lastCell_.resize(col + 1);
        colTextWidth_.resize(col + 1, 0);
    }

    // height counts lines and widest is the longest line in bytes: "ab\ncde" gives height 2 and
    // widest 3.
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

    LastCell& last = lastCell_[col];
    // Only a non-empty single-line text equal to the last one kept for this column, on the row
    // directly above, becomes a repeat. Because a repeat moves last.row on, a whole run of equal
    // cells down a column matches.
    const bool repeat = height == 1 && len > 0 && last.row != kNoRow && last.row + 1 == curRow_ &&
                        last.len == len && std::memcmp(last.text, text, len) == 0;
    // A single-line length below kRepeatCell is stored as the mark itself.
    const bool lengthApart = !repeat && (height > 1 || len >= kRepeatCell);
    if (lengthApart) {
        longCellLen_.push_back(len);
    }
    const char* stored = nullptr;
    // If storing fails, the marks pushed for this cell are popped again, so both length lists keep
    // exactly one entry per counted cell.
    try {
        cellLen_.push_back(repeat ? kRepeatCell
                                  : (height > 1 ? kMultiLineCell : (lengthApart ? kLongCell : static_cast<uint8_t>(len))));
        if (len > 0 && !repeat) {
            try {
                char* place = reserveText(height > 1 ? multiLineChunks_ : chunks_, len);
                std::memcpy(place, text, len);
                stored = place;
            } catch (...) {
                cellLen_.pop_back();
                throw;
            }
        }
    } catch (...) {
        if (lengthApart) {
            longCellLen_.pop_back();
        }
        throw;
    }
    if (repeat) {
        last.row = curRow_;
    } else if (height == 1 && len > 0) {
        // stored points into chunks_ until render frees them; takeTextsBack sets it again before
        // any write can read it.
        last = LastCell{stored, len, curRow_};
    } else {
        // An empty or multi-line cell is never repeated by the row below.
        last = LastCell();
    }
    colTextWidth_[col] = std::max(colTextWidth_[col], widest);
    ++row.cells;
    row.height = std::max(row.height, static_cast<uint32_t>(height));
}

void Table::addSeparator()
{
    if (separators_.empty() || separators_.back() != curRow_) {
        takeTextsBack();
        separators_.push_back(curRow_);
    }
}

void Table::setLeftPadding(size_t value)
{
    if (value != leftPadding_) {
        takeTextsBack();
        leftPadding_ = value;
    }
}

void Table::setRightPadding(size_t value)
{
    if (value != rightPadding_) {
        takeTextsBack();
        rightPadding_ = value;
    }
}

size_t Table::curCol() const
{
    if (curRow_ < rows_.size()) {
        return rows_[curRow_].cells;
    }
    return 0;
}

// Cells are read back in the order reserveText stored them, and chunk and chunkPos carry the
// position from one cell to the next.
const char* Table::nextCellText(const std::vector<Chunk>& chunks, size_t len, size_t& chunk, size_t& chunkPos)
{
    // A cell that did not fit the rest of a chunk was put at the start of the next.
    if (chunks[chunk].used - chunkPos < len) {
        ++chunk;
        chunkPos = 0;
    }
    const char* text = chunks[chunk].bytes.data() + chunkPos;
    chunkPos += len;
    return text;
}

// Example: two columns with text widths 3 and 5 and padding 1 each give widths 5 and 7, starts 0
// and 6, and a line length of 6 + 8 = 14.
Table::Layout Table::layout() const
{
    Layout l;
    const size_t columns = colTextWidth_.size();
    l.width.resize(columns);
    l.colStart.resize(columns);
    for (size_t c = 0; c < columns; ++c) {
        l.width[c] = checkedAdd(checkedAdd(leftPadding_, colTextWidth_[c]), rightPadding_);
        l.colStart[c] = l.lineLen;
        // each column is followed by one blank, the last by the line feed
        l.lineLen = checkedAdd(l.lineLen, checkedAdd(l.width[c], 1));
    }
    for (const Row& row : rows_) {
        l.lines = checkedAdd(l.lines, row.height);
    }
    // All separators at or past the last row become a single line below the table.
    for (size_t at : separators_) {
        if (at < rows_.size()) {
            ++l.lines;
        } else {
            l.separatorBelow = true;
        }
    }
    if (l.separatorBelow) {
        ++l.lines;
    }
    return l;
}

void Table::takeTextsBack()
{
    if (!textsInRendering_) {
        return;
    }
    // Each single-line text stands in the rendering at its cell's place, exactly as written.
    const Layout l = layout();
    std::vector<Chunk> chunks;
    std::vector<LastCell> last(lastCell_.size());
    const char* line = rendered_.data();
    size_t nextSeparator = 0;
    auto cellLen = cellLen_.begin();
    auto longCellLen = longCellLen_.begin();
    for (size_t r = 0; r < rows_.size(); ++r) {
        if (nextSeparator < separators_.size() && separators_[nextSeparator] == r) {
            // The separator line above this row holds no cell text.
            line += l.lineLen;
            ++nextSeparator;
        }
        const Row& row = rows_[r];
        for (size_t c = 0; c < row.cells; ++c, ++cellLen) {
            const uint8_t mark = *cellLen;
            const size_t len = mark == kLongCell || mark == kMultiLineCell ? *longCellLen++ : mark;
            // A repeat's text stands in the row above, so only the row of the column's last text
            // moves on.
            if (mark == kRepeatCell) {
                last[c].row = r;
                continue;
            }
            // Multi-line texts were never freed and stay in multiLineChunks_.
            if (mark == kMultiLineCell || len == 0) {
                last[c] = LastCell();
                continue;
            }
            char* place = reserveText(chunks, len);
            std::memcpy(place, line + l.colStart[c] + leftPadding_, len);
            last[c] = LastCell{place, len, r};
        }
        line += row.height * l.lineLen;
    }
    chunks_ = std::move(chunks);
    lastCell_ = std::move(last);
    textsInRendering_ = false;
}

const char* Table::render() const
{
    if (textsInRendering_) {
        // nothing changed since
        return rendered_.data();
    }
    // The old rendering is freed first, so two renderings are never held at once.
    rendered_ = Buffer();
    const size_t columns = colTextWidth_.size();
    // With no cell written the result is an empty string, and separators are not drawn.
    if (columns == 0) {
        rendered_ = Buffer(1);
        rendered_.data()[0] = '\0';
        return rendered_.data();
    }

    const Layout l = layout();
    const size_t lineLen = l.lineLen;
    const size_t lines = l.lines;
    const size_t total = checkedMul(lines, lineLen);
    rendered_ = Buffer(checkedAdd(total, 1));
    // The whole block is written by the memset below.
    rendered_.prefault(total + 1);
    char* const base = rendered_.data();
    std::memset(base, ' ', total);
    base[total] = '\0';
    // The blank after the last column falls on the line's last byte, which takes the line feed.
    for (size_t line = 1; line <= lines; ++line) {
        base[line * lineLen - 1] = '\n';
    }

    char* out = base;
    auto drawSeparator = [&]() {
        for (size_t c = 0; c < columns; ++c) {
            std::memset(out + l.colStart[c], '-', l.width[c]);
        }
        out += lineLen;
    };

    size_t nextSeparator = 0;
    auto cellLen = cellLen_.begin();
    auto longCellLen = longCellLen_.begin();
    size_t chunk = 0;
    size_t chunkPos = 0;
    size_t multiChunk = 0;
    size_t multiChunkPos = 0;
    const char* rowAbove = nullptr;
    // what a repeated cell copies from the row above
    std::vector<size_t> lenAbove(columns, 0);
    for (size_t r = 0; r < rows_.size(); ++r) {
        if (nextSeparator < separators_.size() && separators_[nextSeparator] == r) {
            drawSeparator();
            ++nextSeparator;
        }
        const Row& row = rows_[r];
        for (size_t c = 0; c < row.cells; ++c, ++cellLen) {
            const uint8_t mark = *cellLen;
            const size_t len = mark == kLongCell || mark == kMultiLineCell ? *longCellLen++ : mark;
            char* place = out + l.colStart[c] + leftPadding_;
            if (mark == kRepeatCell) {
                // The text is copied from the first line of the row above. lenAbove still holds
                // the length through a run of repeats, because a repeat skips updating it.
                std::memcpy(place, rowAbove + l.colStart[c] + leftPadding_, lenAbove[c]);
                continue;
            }
            lenAbove[c] = len;
            if (len == 0) {
                continue;
            }
            if (mark != kMultiLineCell) {
                const size_t before = chunk;
                std::memcpy(place, nextCellText(chunks_, len, chunk, chunkPos), len);
                if (chunk != before) {
                    // the renderer is past it for good
                    chunks_[before].bytes = Buffer();
                }
                continue;
            }
            const char* text = nextCellText(multiLineChunks_, len, multiChunk, multiChunkPos);
            const char* end = text + len;
            // Each line of the cell goes one line length further down in the same column; the
            // row's height already counts them.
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
        rowAbove = out;
        out += row.height * lineLen;
    }
    if (l.separatorBelow) {
        drawSeparator();
    }
    // The single-line texts now live only in rendered_, and lastCell_ must not be read until
    // takeTextsBack rebuilds it.
    chunks_.clear();
    textsInRendering_ = true;
    return base;
}

}  // namespace fort_impl
