#include "vyxforttable.h"

#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

// libfort's growth function, which its header does not declare. The subset grows its tables
// without realloc and has none: the reference is weak, so such a build holds no reserve.
extern "C" {
extern void* (*fort_realloc)(void* block, size_t size) __attribute__((weak));
}

namespace {

// What the reserve holds beyond the next doubling of the largest array: the cells and texts
// that the same write creates after the growth.
const size_t kSlack = size_t{1} << 20;

void* (*libraryRealloc)(void*, size_t) = nullptr;
bool hooked = false;

void* reserve = nullptr;
size_t reserved = 0;
// The reserve that the next growth of any living table's arrays may need.
size_t needed = kSlack;
// Growths that failed even with the reserve given up.
unsigned long brokenGrowths = 0;
size_t liveTables = 0;

size_t pageRounded(size_t bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// The reserve is mapped, never touched: it holds address space and commit, not memory.
bool holdReserve(size_t bytes)
{
    bytes = pageRounded(bytes);
    if (reserved >= bytes) {
        return true;
    }
    void* grown = reserve == nullptr
                      ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : mremap(reserve, reserved, bytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
        return false;
    }
    reserve = grown;
    reserved = bytes;
    return true;
}

void shrinkReserve(size_t bytes)
{
    bytes = pageRounded(bytes);
    if (reserve != nullptr && reserved > bytes) {
        void* kept = mremap(reserve, reserved, bytes, 0);
        if (kept != MAP_FAILED) {
            reserved = bytes;
        }
    }
}

void releaseReserve()
{
    if (reserve != nullptr) {
        munmap(reserve, reserved);
    }
    reserve = nullptr;
    reserved = 0;
}

void* guardedRealloc(void* block, size_t size)
{
    void* grown = libraryRealloc(block, size);
    if (grown == nullptr && size != 0) {
        releaseReserve();
        grown = libraryRealloc(block, size);
        if (grown == nullptr) {
            ++brokenGrowths;
            return nullptr;
        }
    }
    // libfort doubles an array when it is full: the next growth of this one takes twice as much
    needed = std::max(needed, 2 * size + kSlack);
    // a reserve that cannot grow leaves the guard down, and the owner ends the request
    holdReserve(needed);
    return grown;
}

void hookOnce()
{
    if (hooked || &fort_realloc == nullptr) {
        return;
    }
    libraryRealloc = fort_realloc;
    fort_realloc = &guardedRealloc;
    hooked = true;
}

} // namespace

bool vyxFortGrowthGuarded()
{
    return !hooked || reserved >= pageRounded(needed);
}

bool vyxFortGrowthHooked()
{
    return hooked;
}

VyxFortTable::VyxFortTable() : brokenGrowthsAtStart(brokenGrowths)
{
    hookOnce();
    if (hooked) {
        if (!holdReserve(needed)) {
            throw std::bad_alloc();
        }
    }
    new (&table) fort::char_table();
    ++liveTables;
}

VyxFortTable::~VyxFortTable()
{
    --liveTables;
    if (brokenGrowths != brokenGrowthsAtStart) {
        // libfort may have lost one of this table's arrays: destroying it would read through it
        syslog(LOG_ERR, "libfort could not grow a table even with its reserve: the table's memory is kept");
    } else {
        std::destroy_at(&table);
    }
    if (liveTables == 0) {
        needed = kSlack;
        shrinkReserve(needed);
    }
}
