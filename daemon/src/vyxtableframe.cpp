#include "vyxtableframe.h"

#include <sys/mman.h>
#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>

#include "vyxforttable.h"

namespace {

// Lines of a text, the empty one after a last line feed included, as libfort splits a cell.
size_t lineCount(const char* text)
{
    size_t lines = 1;
    for (const char* c = text; *c != '\0'; ++c) {
        lines += *c == '\n' ? 1 : 0;
    }
    return lines;
}

// Advice for the whole pages inside [begin, begin + length); a refusal changes nothing.
void adviseInside(const char* begin, size_t length, size_t unit, int advice)
{
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + unit - 1) & ~(unit - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(begin) + length) & ~(unit - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, advice);
    }
}

// Advice that an older C library's headers lack is skipped; the text is then only reserved.
#ifdef MADV_HUGEPAGE
const int kAdviseHugePage = MADV_HUGEPAGE;
#else
const int kAdviseHugePage = -1;
#endif
#ifdef MADV_POPULATE_WRITE
const int kAdvisePopulateWrite = MADV_POPULATE_WRITE;
#else
const int kAdvisePopulateWrite = -1;
#endif

// Large texts go into memory advised for huge pages and faulted in with one call: faulting in
// tens of megabytes 4 KiB at a time costs more than the copy itself.
void reserveForText(std::string& out, size_t total)
{
    const size_t before = out.size();
    out.reserve(total);
    const size_t length = total - before;
    const size_t hugePage = size_t{2} << 20;
    if (kAdviseHugePage >= 0 && length >= 2 * hugePage) {
        adviseInside(&out[0] + before, length, hugePage, kAdviseHugePage);
    }
    if (kAdvisePopulateWrite >= 0 && length >= (size_t{256} << 10)) {
        // kernels before 5.14 refuse it; the pages are then faulted in as written
        adviseInside(&out[0] + before, length, 4096, kAdvisePopulateWrite);
    }
}

// The text is copied once, straight from the table's own rendering into out.
bool appendRendered(const fort::char_table& table, std::string& out)
{
    std::string_view text;
    if (!renderedView(table, text)) {
        return false;
    }
    reserveForText(out, out.size() + text.size());
    out.append(text.data(), text.size());
    return true;
}

} // namespace

void writeCell(fort::char_table& table, const char* text)
{
    if (!table.write(text) || !vyxFortGrowthGuarded()) {
        throw std::bad_alloc();
    }
}

void writeCell(fort::char_table& table, const std::string& text)
{
    writeCell(table, text.c_str());
}

void endRow(fort::char_table& table)
{
    table << fort::endr;
}

// Creating the table itself is the member initialiser's job (it throws std::bad_alloc). libfort
// reports a setting it could not store by its result; such a table would be drawn unlike the
// others, so it counts as the memory failure it is.
void buildFrame(fort::char_table& table, std::initializer_list<const char*> titles)
{
    if (!table.set_border_style(FT_SIMPLE_STYLE) || !table.set_cell_text_align(fort::text_align::left) ||
        !table.set_cell_left_padding(0) || !table.set_cell_right_padding(1)) {
        throw std::bad_alloc();
    }
    table << fort::header;
    size_t titleLines = 1;
    for (const char* title : titles) {
        writeCell(table, title);
        titleLines = std::max(titleLines, lineCount(title));
    }
    table << fort::endr << fort::separator;
    // libfort's manipulators drop their results, and the rule under the titles needs memory of
    // its own: the frame is rendered once to see it whole.
    const char* frame = table.c_str();
    if (frame == nullptr || lineCount(frame) != titleLines + 2 || !vyxFortGrowthGuarded()) {
        throw std::bad_alloc();
    }
}

bool renderedView(const fort::char_table& table, std::string_view& text)
{
    const char* rendered = nullptr;
    try {
        rendered = table.c_str();
    } catch (const std::exception&) {
        // reported below like a missing text
    }
    if (rendered == nullptr) {
        syslog(LOG_WARNING, "to_string threw an exception");
        return false;
    }
    text = rendered;
    return true;
}

std::string renderTable(const fort::char_table& table)
{
    std::string text;
    try {
        appendRendered(table, text);
    } catch (const std::exception&) {
        syslog(LOG_WARNING, "to_string threw an exception");
        return std::string();
    }
    return text;
}
