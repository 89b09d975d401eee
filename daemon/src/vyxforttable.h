#pragma once

#include <cstddef>

#include <fort.hpp>

// A libfort table that a failed growth of libfort's own arrays cannot turn into a crash.
//
// libfort grows a table's arrays with its realloc and, when that fails, keeps the array's length
// but loses the array: the table can then be neither written, rendered nor destroyed. So while
// tables live, an address-space reserve large enough for the next growth of any of their arrays
// is held back; a growth that finds no memory gives the reserve up and is tried once more. The
// reserve is then gone, vyxFortGrowthGuarded() turns false, and the table's owner must end the
// request as out of memory before the table grows again. A growth that fails even then leaves
// every table that lived at that moment undestroyed (their memory is kept, and logged), never
// touched again. libfort builds that grow nothing with realloc need no reserve and hold none.
class VyxFortTable {
public:
    // Throws std::bad_alloc when the reserve cannot be held back or the table cannot be created.
    VyxFortTable();
    ~VyxFortTable();
    VyxFortTable(const VyxFortTable&) = delete;
    VyxFortTable& operator=(const VyxFortTable&) = delete;

    fort::char_table& get() { return table; }
    const fort::char_table& get() const { return table; }
    operator fort::char_table&() { return table; }
    operator const fort::char_table&() const { return table; }

private:
    unsigned long brokenGrowthsAtStart;
    union {
        fort::char_table table;
    };
};

// True while a growth of libfort's arrays cannot fail: the reserve for it is held back (always
// true where libfort's growth needs no reserve).
bool vyxFortGrowthGuarded();

// For the tests: whether libfort's growth runs through the guard.
bool vyxFortGrowthHooked();
