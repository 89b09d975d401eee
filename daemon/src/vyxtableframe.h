#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <fort.hpp>

// The frame every text table of a reply shares, the writing of its cells and its rendering into
// the reply. A cell, a setting or a rule that cannot be stored throws std::bad_alloc.

// A cell that cannot be stored must not be skipped: the rest of its row would move one column
// to the left, and the table would be shown cut as if it were whole. A write that used up the
// reserve for libfort's growth ends the table as well: the next growth could not be caught.
void writeCell(fort::char_table& table, const char* text);
void writeCell(fort::char_table& table, const std::string& text);
void endRow(fort::char_table& table);

// Simple border style, left aligned, no left padding, one blank of right padding, the header
// row of titles and the separator under it.
void buildFrame(fort::char_table& table, std::initializer_list<const char*> titles);

// The table's own text, without a copy; false (a warning logged) when it cannot be rendered.
bool renderedView(const fort::char_table& table, std::string_view& text);
// The rendered table; empty (and a warning logged) when rendering fails.
std::string renderTable(const fort::char_table& table);
