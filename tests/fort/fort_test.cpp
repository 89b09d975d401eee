// Rendering of the table library: the recorded cases byte for byte, plus the
// cursor, separator, storage and error paths that those cases do not reach.
#include <gtest/gtest.h>

#include <json/json.h>

#include <fort.h>
#include <fort.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string fixturePath()
{
    const char* path = std::getenv("VYX_TABLE_FIXTURES");
    return path != nullptr && *path != '\0' ? path : VYX_FIXTURES_DIR "/table-rendering.json";
}

std::vector<std::string> toStrings(const Json::Value& list)
{
    std::vector<std::string> texts;
    for (const auto& item : list) {
        texts.push_back(item.asString());
    }
    return texts;
}

// The formatter frame's calls, through the C interface: the header row and
// its separator.
ft_table_t* frameWithCalls(const std::vector<std::string>& header)
{
    ft_table_t* table = ft_create_table();
    if (table == nullptr) {
        ADD_FAILURE() << "no table";
        return nullptr;
    }
    EXPECT_EQ(ft_set_border_style(table, FT_SIMPLE_STYLE), FT_SUCCESS);
    EXPECT_EQ(ft_set_cell_prop(table, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_TEXT_ALIGN, FT_ALIGNED_LEFT), FT_SUCCESS);
    EXPECT_EQ(ft_set_cell_prop(table, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING, 0), FT_SUCCESS);
    EXPECT_EQ(ft_set_cell_prop(table, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_RIGHT_PADDING, 1), FT_SUCCESS);
    EXPECT_EQ(ft_set_cell_prop(table, FT_CUR_ROW, FT_ANY_COLUMN, FT_CPROP_ROW_TYPE, FT_ROW_HEADER), FT_SUCCESS);
    for (const auto& title : header) {
        EXPECT_EQ(ft_nwrite(table, 1, title.c_str()), FT_SUCCESS);
    }
    EXPECT_EQ(ft_ln(table), FT_SUCCESS);
    EXPECT_EQ(ft_add_separator(table), FT_SUCCESS);
    return table;
}

void writeRowsWithCalls(ft_table_t* table, Rows::const_iterator begin, Rows::const_iterator end)
{
    for (auto row = begin; row != end; ++row) {
        for (const auto& cell : *row) {
            EXPECT_EQ(ft_nwrite(table, 1, cell.c_str()), FT_SUCCESS);
        }
        EXPECT_EQ(ft_ln(table), FT_SUCCESS);
    }
}

std::string renderWithCalls(const std::vector<std::string>& header, const Rows& rows)
{
    ft_table_t* table = frameWithCalls(header);
    if (table == nullptr) {
        return std::string();
    }
    writeRowsWithCalls(table, rows.begin(), rows.end());
    const char* text = ft_to_string(table);
    std::string rendered = text != nullptr ? text : "<null>";
    ft_destroy_table(table);
    return rendered;
}

// The same frame through fort::char_table.
std::string renderWithTable(const std::vector<std::string>& header, const Rows& rows)
{
    fort::char_table table;
    EXPECT_TRUE(table.set_border_style(FT_SIMPLE_STYLE));
    EXPECT_TRUE(table.set_cell_text_align(fort::text_align::left));
    EXPECT_TRUE(table.set_cell_left_padding(0));
    EXPECT_TRUE(table.set_cell_right_padding(1));
    table << fort::header;
    for (const auto& title : header) {
        EXPECT_TRUE(table.write(title));
    }
    table << fort::endr << fort::separator;
    for (const auto& row : rows) {
        for (const auto& cell : row) {
            table << cell;
        }
        table << fort::endr;
    }
    return table.to_string();
}

// Straightforward layout of the simple style (left padding 0, right 1), to
// check tables too large for hand-written expectations.
std::string referenceRender(const Rows& rows, size_t separatorAbove)
{
    std::vector<std::vector<std::vector<std::string>>> lines;
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        lines.emplace_back();
        for (size_t c = 0; c < row.size(); ++c) {
            std::vector<std::string> cellLines;
            size_t start = 0;
            for (;;) {
                const size_t feed = row[c].find('\n', start);
                cellLines.push_back(row[c].substr(start, feed == std::string::npos ? std::string::npos : feed - start));
                if (feed == std::string::npos) {
                    break;
                }
                start = feed + 1;
            }
            if (widths.size() <= c) {
                widths.resize(c + 1, 0);
            }
            for (const auto& line : cellLines) {
                widths[c] = std::max(widths[c], line.size());
            }
            lines.back().push_back(cellLines);
        }
    }
    std::string out;
    for (size_t r = 0; r <= rows.size(); ++r) {
        if (r == separatorAbove) {
            for (size_t c = 0; c < widths.size(); ++c) {
                out += std::string(widths[c] + 1, '-') + (c + 1 < widths.size() ? " " : "\n");
            }
        }
        if (r == rows.size()) {
            break;
        }
        size_t height = 1;
        for (const auto& cell : lines[r]) {
            height = std::max(height, cell.size());
        }
        for (size_t l = 0; l < height; ++l) {
            for (size_t c = 0; c < widths.size(); ++c) {
                std::string text;
                if (c < lines[r].size() && l < lines[r][c].size()) {
                    text = lines[r][c][l];
                }
                text.resize(widths[c] + 1, ' ');
                out += text + (c + 1 < widths.size() ? " " : "\n");
            }
        }
    }
    return out;
}

TEST(FortFixtures, EveryRecordedCaseRendersByteForByte)
{
    std::ifstream file(fixturePath());
    ASSERT_TRUE(file) << "cannot open " << fixturePath();
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(builder, file, &root, &errors)) << errors;
    const Json::Value& cases = root["cases"];
    ASSERT_TRUE(cases.isArray());
    ASSERT_GT(cases.size(), 0U);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry["name"].asString());
        const auto header = toStrings(entry["header"]);
        Rows rows;
        for (const auto& row : entry["rows"]) {
            rows.push_back(toStrings(row));
        }
        const std::string expected = entry["expected"].asString();
        EXPECT_EQ(renderWithCalls(header, rows), expected);
        EXPECT_EQ(renderWithTable(header, rows), expected);
    }
}

TEST(FortLayout, CursorSeparatorAndPaddingCases)
{
    struct Case {
        const char* reason;
        void (*build)(ft_table_t*);
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a table without cells renders as empty text", [](ft_table_t*) {}, ""},
        {"libfort's default paddings are one blank on each side",
         [](ft_table_t* t) {
             ft_nwrite(t, 2, "a", "bb");
             ft_ln(t);
         },
         " a   bb \n"},
        {"a separator after the last row closes the table",
         [](ft_table_t* t) {
             ft_set_cell_prop(t, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING | FT_CPROP_RIGHT_PADDING, 0);
             ft_nwrite(t, 1, "ab");
             ft_ln(t);
             ft_add_separator(t);
         },
         "ab\n--\n"},
        {"two separators at one place draw one line, between rows too",
         [](ft_table_t* t) {
             ft_set_cell_prop(t, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING, 0);
             ft_nwrite(t, 1, "a");
             ft_ln(t);
             ft_add_separator(t);
             ft_add_separator(t);
             ft_nwrite(t, 1, "b");
         },
         "a \n--\nb \n"},
        {"an ended row without cells stays a blank line; the open last row is drawn",
         [](ft_table_t* t) {
             ft_set_cell_prop(t, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING, 0);
             ft_nwrite(t, 2, "a", "b");
             ft_ln(t);
             ft_ln(t);
             ft_nwrite(t, 1, "c");
         },
         "a  b \n     \nc    \n"},
        {"several cells in one call fill the row left to right",
         [](ft_table_t* t) {
             ft_set_cell_prop(t, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING, 2);
             ft_set_cell_prop(t, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_RIGHT_PADDING, 0);
             ft_nwrite(t, 3, "x", "y\nz", "");
         },
         "  x   y   \n      z   \n"},
        {"a padding changed after rendering moves every cell, repeated ones too",
         [](ft_table_t* t) {
             ft_set_cell_prop(t, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING | FT_CPROP_RIGHT_PADDING, 0);
             ft_nwrite(t, 2, "a", "b");
             ft_ln(t);
             ft_nwrite(t, 2, "a", "c");
             ft_ln(t);
             ft_to_string(t);
             ft_set_cell_prop(t, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING, 1);
         },
         " a  b\n a  c\n"},
        {"a separator and a row added after rendering, the row repeating the one above",
         [](ft_table_t* t) {
             ft_set_cell_prop(t, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING | FT_CPROP_RIGHT_PADDING, 0);
             ft_nwrite(t, 2, "x", "y\nw");
             ft_ln(t);
             ft_nwrite(t, 2, "x", "y");
             ft_ln(t);
             ft_to_string(t);
             ft_add_separator(t);
             ft_nwrite(t, 2, "x", "z");
         },
         "x y\n  w\nx y\n- -\nx z\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ft_table_t* table = ft_create_table();
        ASSERT_NE(table, nullptr);
        c.build(table);
        const char* text = ft_to_string(table);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.expected);
        ft_destroy_table(table);
    }
}

TEST(FortLayout, LargeTableMatchesReferenceAcrossStorageBlocks)
{
    // Several MiB of text, with one cell larger than a storage block, so cells
    // land on block boundaries and in a block of their own.
    Rows rows;
    rows.push_back({"#", "Text", "Lines"});
    for (int r = 1; r <= 40000; ++r) {
        // some cells at and above 255 bytes, whose lengths are kept apart
        const size_t len = r % 13 == 0 ? 255 + static_cast<size_t>(r % 50) : static_cast<size_t>((r * 37) % 113);
        std::string text(len, static_cast<char>('a' + r % 26));
        std::string lines = r % 7 == 0 ? "one\ntwo" : (r % 11 == 0 ? "end\n" : "");
        if (r == 20000) {
            // 1.5 MiB of short lines, so the column stays narrow
            text.clear();
            for (int l = 0; l < 24576; ++l) {
                text += std::string(63, 'z') + "\n";
            }
        }
        rows.push_back({std::to_string(r), text, lines});
    }
    Rows body(rows.begin() + 1, rows.end());
    EXPECT_TRUE(renderWithCalls(rows[0], body) == referenceRender(rows, 1));
}

TEST(FortLayout, RowsWrittenAfterRenderingAJoinTheTakenBackCells)
{
    // Several MiB whose columns mostly repeat the row above: long, empty and
    // multi-line cells among them, and rows of fewer cells.
    const std::vector<std::string> header = {"#", "Port", "Reason", "Note"};
    Rows rows;
    for (int r = 1; r <= 60000; ++r) {
        std::string reason = r % 1000 < 990 ? "Source MAC is multicast" : std::string(300, 'x');
        if (r % 97 == 0) {
            reason = "two\nlines";
        }
        rows.push_back({std::to_string(r), r % 500 == 0 ? "Ethernet" + std::to_string(r) : "Ethernet4", reason,
                        r % 3 == 0 ? "" : "same"});
        if (r % 701 == 0) {
            rows.back().pop_back();
        }
    }
    Rows all = rows;
    all.insert(all.begin(), header);
    const size_t half = rows.size() / 2;
    ft_table_t* table = frameWithCalls(header);
    ASSERT_NE(table, nullptr);
    writeRowsWithCalls(table, rows.begin(), rows.begin() + static_cast<long>(half));
    const char* first = ft_to_string(table);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(std::string(first) == referenceRender(Rows(all.begin(), all.begin() + static_cast<long>(half) + 1), 1));
    writeRowsWithCalls(table, rows.begin() + static_cast<long>(half), rows.end());
    const std::string expected = referenceRender(all, 1);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("rendering " + std::to_string(round) + " of the whole table");
        const char* text = ft_to_string(table);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(std::string(text) == expected);
    }
    ft_destroy_table(table);
}

TEST(FortTable, RenderingKeepsRowsAndSeesLaterWrites)
{
    fort::char_table table;
    table.set_cell_left_padding(0);
    table.set_cell_right_padding(0);
    table << "a" << 12 << fort::endr;
    EXPECT_EQ(table.to_string(), "a 12\n");
    EXPECT_EQ(table.to_string(), "a 12\n");
    table << "bcd" << fort::endr;
    EXPECT_EQ(table.to_string(), "a   12\nbcd   \n");
    EXPECT_EQ(table.row_count(), 2U);
    EXPECT_EQ(table.col_count(), 2U);

    // An embedded NUL ends the cell, as for the C text it is handed over as.
    fort::char_table other;
    other.set_cell_left_padding(0);
    other.set_cell_right_padding(0);
    other.write(std::string("ab\0cd", 5));
    EXPECT_EQ(other.to_string(), "ab\n");
}

TEST(FortErrors, RefusedCallsReportAndChangeNothing)
{
    ft_table_t* table = ft_create_table();
    ASSERT_NE(table, nullptr);
    static const struct ft_border_style otherStyle = {"="};
    struct Case {
        const char* reason;
        int status;
    };
    const std::vector<Case> cases = {
        {"null table", ft_nwrite(nullptr, 1, "a")},
        {"no cells", ft_nwrite(table, 0, "a")},
        {"null cell", ft_nwrite(table, 1, static_cast<const char*>(nullptr))},
        {"unknown style", ft_set_border_style(table, &otherStyle)},
        {"null style", ft_set_border_style(table, nullptr)},
        {"alignment other than left", ft_set_cell_prop(table, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_TEXT_ALIGN, 1)},
        {"padding of one cell", ft_set_cell_prop(table, 0, 0, FT_CPROP_LEFT_PADDING, 3)},
        {"negative padding", ft_set_cell_prop(table, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_RIGHT_PADDING, -1)},
        {"unknown property", ft_set_cell_prop(table, FT_ANY_ROW, FT_ANY_COLUMN, 1U << 20, 0)},
        {"unknown row type", ft_set_cell_prop(table, FT_CUR_ROW, FT_ANY_COLUMN, FT_CPROP_ROW_TYPE, 2)},
        {"null table for a property", ft_set_cell_prop(nullptr, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING, 0)},
        {"null table for a line end", ft_ln(nullptr)},
        {"null table for a separator", ft_add_separator(nullptr)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, FT_EINVAL) << c.reason;
    }
    EXPECT_EQ(ft_nwrite(table, 3, "a", static_cast<const char*>(nullptr), "c"), FT_EINVAL);
    EXPECT_EQ(std::string(ft_to_string(table)), " a \n") << "cells before the null one stay, paddings unchanged";
    EXPECT_EQ(ft_to_string(nullptr), nullptr);
    ft_destroy_table(nullptr);
    ft_destroy_table(table);

    fort::char_table cxx;
    EXPECT_FALSE(cxx.set_border_style(&otherStyle));
    EXPECT_FALSE(cxx.write(static_cast<const char*>(nullptr)));
    fort::char_table moved(std::move(cxx));
    EXPECT_EQ(cxx.c_str(), nullptr);
    EXPECT_THROW(cxx.to_string(), std::runtime_error);
    EXPECT_EQ(moved.to_string(), "");
}

}  // namespace
