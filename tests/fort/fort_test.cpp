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

// The environment variable overrides the fixture file only when it is set and non-empty; otherwise
// the path built into the test is used.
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
    // Failures below are non-fatal, so the table is still returned for the caller to finish; only
    // a failed creation returns null, which callers check.
    ft_table_t* table = ft_create_table();
    if (table == nullptr) {
        ADD_FAILURE() << "no table";
        return nullptr;
    }
    EXPECT_EQ(ft_set_border_style(table, FT_SIMPLE_STYLE), FT_SUCCESS);
    EXPECT_EQ(ft_set_cell_prop(table, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_TEXT_ALIGN, FT_ALIGNED_LEFT), FT_SUCCESS);
    EXPECT_EQ(ft_set_cell_prop(table, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING, 0), FT_SUCCESS);
    EXPECT_EQ(ft_set_cell_prop(table, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_RIGHT_PADDING, 1), FT_SUCCESS);
    // FT_CUR_ROW is row 0 of the fresh table, so the header type lands on the titles written next;
    // the separator follows ft_ln so it falls between the header and the first data row.
    EXPECT_EQ(ft_set_cell_prop(table, FT_CUR_ROW, FT_ANY_COLUMN, FT_CPROP_ROW_TYPE, FT_ROW_HEADER), FT_SUCCESS);
    for (const auto& title : header) {
        EXPECT_EQ(ft_nwrite(table, 1, title.c_str()), FT_SUCCESS);
    }
    EXPECT_EQ(ft_ln(table), FT_SUCCESS);
    EXPECT_EQ(ft_add_separator(table), FT_SUCCESS);
    return table;
}

// One check for all the calls, however many rows: it names the first call the table refused.
void writeRowsWithCalls(ft_table_t* table, Rows::const_iterator begin, Rows::const_iterator end)
{
    // refused counts every refused call while first keeps only the earliest, since refused++ == 0
    // holds once; rows are numbered from 1 relative to begin and cells from 1, leaving 0 for
    // ft_ln.
    size_t refused = 0;
    std::string first;
    // cell 0 is the row's end
    const auto note = [&refused, &first](int status, long row, size_t cell) {
        if (status != FT_SUCCESS && refused++ == 0) {
            first = (cell == 0 ? std::string("the end") : "cell " + std::to_string(cell)) + " of row " +
                    std::to_string(row) + " of those written here: status " + std::to_string(status);
        }
    };
    for (auto row = begin; row != end; ++row) {
        for (size_t c = 0; c < row->size(); ++c) {
            note(ft_nwrite(table, 1, (*row)[c].c_str()), row - begin + 1, c + 1);
        }
        note(ft_ln(table), row - begin + 1, 0);
    }
    EXPECT_EQ(refused, 0U) << "calls refused, the first: " << first;
}

std::string renderWithCalls(const std::vector<std::string>& header, const Rows& rows)
{
    ft_table_t* table = frameWithCalls(header);
    if (table == nullptr) {
        return std::string();
    }
    writeRowsWithCalls(table, rows.begin(), rows.end());
    const char* text = ft_to_string(table);
    // A null text becomes "<null>", so a failed rendering shows as a mismatch instead of building
    // a string from a null pointer.
    std::string rendered = text != nullptr ? text : "<null>";
    ft_destroy_table(table);
    return rendered;
}

// The same frame through fort::char_table.
std::string renderWithTable(const std::vector<std::string>& header, const Rows& rows)
{
    // Set up as in frameWithCalls, with fort::header marking the row the titles go into and endr
    // then separator ending it.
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

// Straightforward layout of the simple style (left padding 0, right 1), with the separator under
// the header, to check tables too large for hand-written expectations. It walks the cells' lines
// in place rather than splitting them: the large cases are several MiB.
std::string referenceRender(const std::vector<std::string>& header, Rows::const_iterator begin,
                            Rows::const_iterator end)
{
    // Every pass walks the header first and then the data rows, so the header takes part in the
    // column widths too.
    const auto forEachRow = [&header, begin, end](const auto& visit) {
        visit(header);
        for (auto row = begin; row != end; ++row) {
            visit(*row);
        }
    };
    // Height is one more than the row's largest count of line feeds, so an empty row is one line
    // and "end\n" is two, the second empty.
    const auto height = [](const std::vector<std::string>& row) {
        size_t lines = 1;
        for (const auto& cell : row) {
            size_t cellLines = 1;
            for (size_t feed = cell.find('\n'); feed != std::string::npos; feed = cell.find('\n', feed + 1)) {
                ++cellLines;
            }
            lines = std::max(lines, cellLines);
        }
        return lines;
    };
    // A column's width is its longest cell line across all rows; a row longer than any before
    // grows widths, and shorter rows leave their missing columns alone.
    std::vector<size_t> widths;
    size_t lines = 1;  // the separator's
    forEachRow([&widths, &lines, &height](const std::vector<std::string>& row) {
        if (widths.size() < row.size()) {
            widths.resize(row.size(), 0);
        }
        for (size_t c = 0; c < row.size(); ++c) {
            for (size_t start = 0;;) {
                const size_t feed = row[c].find('\n', start);
                widths[c] = std::max(widths[c], (feed == std::string::npos ? row[c].size() : feed) - start);
                if (feed == std::string::npos) {
                    break;
                }
                start = feed + 1;
            }
        }
        lines += height(row);
    });
    size_t lineLength = 0;
    for (const size_t width : widths) {
        // Each column takes its width, one blank of right padding and one byte for the joining
        // blank or the final feed; widths {1, 3} give 3 + 5 = 8 bytes a line, used only to size
        // the reserve.
        lineLength += width + 2;
    }
    std::string out;
    out.reserve(lines * lineLength);
    // where the next line of each cell of the row starts; npos once the cell has no more
    std::vector<size_t> next(widths.size());
    const auto renderRow = [&out, &widths, &next, &height](const std::vector<std::string>& row) {
        std::fill(next.begin(), next.end(), 0);
        for (size_t l = height(row); l > 0; --l) {
            for (size_t c = 0; c < widths.size(); ++c) {
                size_t length = 0;
                // Missing cells of a short row and cells already out of lines print nothing here,
                // so the column is filled by blanks alone.
                if (c < row.size() && next[c] != std::string::npos) {
                    const size_t feed = row[c].find('\n', next[c]);
                    length = (feed == std::string::npos ? row[c].size() : feed) - next[c];
                    out.append(row[c], next[c], length);
                    next[c] = feed == std::string::npos ? std::string::npos : feed + 1;
                }
                // Text and blanks together make width + 1, the padded cell: width 3 with text "ab"
                // appends two blanks.
                out.append(widths[c] + 1 - length, ' ');
                out += c + 1 < widths.size() ? ' ' : '\n';
            }
        }
    };
    renderRow(header);
    // The rule under the header has width + 1 dashes per column, blank-separated like the cells,
    // so a column of width 2 gets "---".
    for (size_t c = 0; c < widths.size(); ++c) {
        out.append(widths[c] + 1, '-');
        out += c + 1 < widths.size() ? ' ' : '\n';
    }
    for (auto row = begin; row != end; ++row) {
        renderRow(*row);
    }
    return out;
}

// Equality of two rendered tables; a difference is told by its first line rather than by the
// whole texts, which run to MiB.
testing::AssertionResult sameText(const std::string& actual, const std::string& expected)
{
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    // Only the common prefix is compared, so when one text is a prefix of the other the difference
    // is at the shorter one's end.
    const size_t common = std::min(actual.size(), expected.size());
    const size_t at = static_cast<size_t>(
        std::mismatch(actual.begin(), actual.begin() + static_cast<long>(common), expected.begin()).first -
        actual.begin());
    // The differing line starts after the last feed before the difference; a difference at offset
    // 0, or on the first line, gives start 0.
    const size_t lastFeed = at == 0 ? std::string::npos : actual.rfind('\n', at - 1);
    const size_t lineStart = lastFeed == std::string::npos ? 0 : lastFeed + 1;
    // Both texts agree up to the difference, so one start offset finds the line in each; a text
    // ending before it shows "<end of text>", and lines over 400 bytes are cut.
    const auto lineOf = [lineStart](const std::string& text) {
        if (lineStart >= text.size()) {
            return std::string("<end of text>");
        }
        const size_t feed = text.find('\n', lineStart);
        const std::string line =
            text.substr(lineStart, (feed == std::string::npos ? text.size() : feed) - lineStart);
        return "\"" + (line.size() > 400 ? line.substr(0, 400) + "\"..." : line + "\"");
    };
    // The line number is the count of feeds before the difference, plus one.
    return testing::AssertionFailure() << "line "
                                       << std::count(actual.begin(), actual.begin() + static_cast<long>(at), '\n') + 1
                                       << " is the first that differs (" << actual.size() << " bytes, "
                                       << expected.size() << " expected)\n     got: " << lineOf(actual)
                                       << "\nexpected: " << lineOf(expected);
}

TEST(FortFixtures, EveryRecordedCaseRendersByteForByte)
{
    std::ifstream file(fixturePath());
    ASSERT_TRUE(file) << "cannot open " << fixturePath();
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    // The file must parse as JSON with a non-empty "cases" array; each case gives a name, a
    // header, rows of strings and the expected text.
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
        // The C calls and the C++ wrapper must each produce the recorded text exactly.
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
    // Each case builds on a fresh table; the captureless lambdas convert to the build function
    // pointer.
    const std::vector<Case> cases = {
        {"a table without cells renders as empty text", [](ft_table_t*) {}, ""},
        {"libfort's default paddings are one blank on each side",
         [](ft_table_t* t) {
             // With default paddings each cell gets one blank on both sides and cells are joined
             // by a blank: " a " + " " + " bb ".
             ft_nwrite(t, 2, "a", "bb");
             ft_ln(t);
         },
         " a   bb \n"},
        {"a separator after the last row closes the table",
         [](ft_table_t* t) {
             // The padding properties are flags, so one call sets both to 0; the separator is as
             // wide as the column, two dashes for "ab".
             ft_set_cell_prop(t, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING | FT_CPROP_RIGHT_PADDING, 0);
             ft_nwrite(t, 1, "ab");
             ft_ln(t);
             ft_add_separator(t);
         },
         "ab\n--\n"},
        {"two separators at one place draw one line, between rows too",
         [](ft_table_t* t) {
             // Right padding keeps its default 1, so "a" is drawn as "a " and the rule has two
             // dashes; the row of "b" is never ended by ft_ln.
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
             // Both widths are 1: "a  b " is a, padding, joining blank, b, padding; the empty
             // ended row is five blanks, and "c" leaves its second cell empty.
             ft_nwrite(t, 2, "a", "b");
             ft_ln(t);
             ft_ln(t);
             ft_nwrite(t, 1, "c");
         },
         "a  b \n     \nc    \n"},
        {"several cells in one call fill the row left to right",
         [](ft_table_t* t) {
             // Left padding 2 and right 0: "  x", blank, "  y", blank, then the empty column of
             // width 0 as two blanks; z goes under y on the second line.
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
             // The left padding set after ft_to_string applies to both rows when rendered again,
             // the repeated "a" included.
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
             // Widths stay 1 and 1, so the separator is "- -" and the open row after it is drawn
             // last.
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
    const std::vector<std::string> header = {"#", "Text", "Lines"};
    Rows rows;
    // Lengths run 0 to 112 from (r * 37) % 113, and 255 to 304 on every 13th row; the Lines column
    // takes "one\ntwo" on multiples of 7, which win over multiples of 11.
    for (int r = 1; r <= 40000; ++r) {
        // some cells at and above 255 bytes, whose lengths are kept apart
        const size_t len = r % 13 == 0 ? 255 + static_cast<size_t>(r % 50) : static_cast<size_t>((r * 37) % 113);
        std::string text(len, static_cast<char>('a' + r % 26));
        std::string lines = r % 7 == 0 ? "one\ntwo" : (r % 11 == 0 ? "end\n" : "");
        if (r == 20000) {
            // 1.5 MiB of short lines, so the column stays narrow
            text.clear();
            // 24576 lines of 63 bytes plus a feed make 1,572,864 bytes; at 63 wide they stay under
            // the 304-byte cells, and the trailing feed adds an empty last line.
            for (int l = 0; l < 24576; ++l) {
                text += std::string(63, 'z') + "\n";
            }
        }
        rows.push_back({std::to_string(r), text, lines});
    }
    EXPECT_TRUE(sameText(renderWithCalls(header, rows), referenceRender(header, rows.begin(), rows.end())));
}

TEST(FortLayout, RowsWrittenAfterRenderingAJoinTheTakenBackCells)
{
    // Several MiB whose columns mostly repeat the row above: long, empty and
    // multi-line cells among them, and rows of fewer cells.
    const std::vector<std::string> header = {"#", "Port", "Reason", "Note"};
    Rows rows;
    for (int r = 1; r <= 60000; ++r) {
        // Reasons repeat except the last 10 of each 1000 rows, 300 bytes long, and every 97th row,
        // two lines; Port changes only on every 500th row, Note is empty on every 3rd, and every
        // 701st row loses its Note.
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
    // The first 30,000 rows are written, rendered and checked before the second half joins the
    // same table.
    const size_t half = rows.size() / 2;
    ft_table_t* table = frameWithCalls(header);
    ASSERT_NE(table, nullptr);
    writeRowsWithCalls(table, rows.begin(), rows.begin() + static_cast<long>(half));
    const char* first = ft_to_string(table);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(sameText(first, referenceRender(header, rows.begin(), rows.begin() + static_cast<long>(half))));
    writeRowsWithCalls(table, rows.begin() + static_cast<long>(half), rows.end());
    const std::string expected = referenceRender(header, rows.begin(), rows.end());
    // Two renderings with nothing changed between them must give the same full text.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("rendering " + std::to_string(round) + " of the whole table");
        const char* text = ft_to_string(table);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(sameText(text, expected));
    }
    ft_destroy_table(table);
}

TEST(FortTable, RenderingKeepsRowsAndSeesLaterWrites)
{
    fort::char_table table;
    table.set_cell_left_padding(0);
    table.set_cell_right_padding(0);
    // The int 12 is written as the text "12"; with no padding the columns are joined by one blank.
    table << "a" << 12 << fort::endr;
    EXPECT_EQ(table.to_string(), "a 12\n");
    EXPECT_EQ(table.to_string(), "a 12\n");
    // "bcd" widens column 0 to 3, so "a" gets two blanks before the joining one and the empty
    // second cell of the new row three.
    table << "bcd" << fort::endr;
    EXPECT_EQ(table.to_string(), "a   12\nbcd   \n");
    EXPECT_EQ(table.row_count(), 2U);
    EXPECT_EQ(table.col_count(), 2U);

    // An embedded NUL ends the cell, as for the C text it is handed over as.
    fort::char_table other;
    other.set_cell_left_padding(0);
    other.set_cell_right_padding(0);
    // The std::string carries all five bytes, but only "ab" reaches the table.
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
    // Every call below runs while the vector is built, in order and on the same table, before the
    // checks.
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
    // The write stops at the null cell: "a" stays, drawn with the default one-blank paddings, so
    // none of the refused padding calls above took effect.
    EXPECT_EQ(ft_nwrite(table, 3, "a", static_cast<const char*>(nullptr), "c"), FT_EINVAL);
    EXPECT_EQ(std::string(ft_to_string(table)), " a \n") << "cells before the null one stay, paddings unchanged";
    // Rendering a null table gives null, and destroying one is accepted.
    EXPECT_EQ(ft_to_string(nullptr), nullptr);
    ft_destroy_table(nullptr);
    ft_destroy_table(table);

    fort::char_table cxx;
    EXPECT_FALSE(cxx.set_border_style(&otherStyle));
    EXPECT_FALSE(cxx.write(static_cast<const char*>(nullptr)));
    // After the move the source holds no table: c_str gives null and to_string throws, while the
    // target renders as empty text.
    fort::char_table moved(std::move(cxx));
    EXPECT_EQ(cxx.c_str(), nullptr);
    EXPECT_THROW(cxx.to_string(), std::runtime_error);
    EXPECT_EQ(moved.to_string(), "");
}

}  // namespace
