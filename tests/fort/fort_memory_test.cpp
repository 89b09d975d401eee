// The table library when memory runs out: libfort is a C library and reports that by its
// results (FT_MEMORY_ERROR, a null table or text, a false write), so no exception may leave it,
// whichever of its allocations is the first to fail. Once memory is back the table works again.
#include <gtest/gtest.h>

#include <fort.h>
#include <fort.hpp>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "failing_new.h"

namespace {

using vyx::test::failAllocationsFrom;
using vyx::test::stopFailingAllocations;

// The calls of one table's life, each reported by its status; a call after a failed one still
// comes, as a caller that ignores a status would make it.
struct Step {
    const char* name;
    std::function<int(ft_table_t*)> call;
};

int rendered(ft_table_t* table)
{
    return ft_to_string(table) != nullptr ? FT_SUCCESS : FT_MEMORY_ERROR;
}

std::vector<Step> tableLife()
{
    // cells long enough to fill more than the first storage block, one of several lines
    const std::string longCell(6000, 'x');
    std::vector<Step> steps = {
        {"left padding", [](ft_table_t* t) { return ft_set_cell_prop(t, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_LEFT_PADDING, 0); }},
        {"header row", [](ft_table_t* t) { return ft_set_cell_prop(t, FT_CUR_ROW, FT_ANY_COLUMN, FT_CPROP_ROW_TYPE, FT_ROW_HEADER); }},
        {"titles", [](ft_table_t* t) { return ft_nwrite(t, 3, "#", "Name", "Rule"); }},
        {"line", [](ft_table_t* t) { return ft_ln(t); }},
        {"separator", [](ft_table_t* t) { return ft_add_separator(t); }},
    };
    for (int row = 0; row < 8; ++row) {
        steps.push_back({"row", [longCell, row](ft_table_t* t) {
                             const std::string index = std::to_string(row);
                             int status = ft_nwrite(t, 3, index.c_str(), longCell.c_str(), "a\nb");
                             return FT_IS_SUCCESS(status) ? ft_ln(t) : status;
                         }});
    }
    steps.push_back({"render", rendered});
    // after a rendering the cells are taken back before anything changes
    steps.push_back({"write after rendering", [](ft_table_t* t) { return ft_nwrite(t, 1, "late"); }});
    steps.push_back({"render again", rendered});
    steps.push_back({"padding after rendering", [](ft_table_t* t) {
                         return ft_set_cell_prop(t, FT_ANY_ROW, FT_ANY_COLUMN, FT_CPROP_RIGHT_PADDING, 2);
                     }});
    steps.push_back({"render once more", rendered});
    steps.push_back({"separator after rendering", [](ft_table_t* t) { return ft_add_separator(t); }});
    return steps;
}

TEST(FortMemory, EveryCallReportsAMemoryFailureByItsResult)
{
    const std::vector<Step> steps = tableLife();
    bool someCallFailed = true;
    // one more allocation may fail each round, until the whole life needs no more than that
    long rounds = 0;
    for (long from = 0; someCallFailed; ++from, ++rounds) {
        SCOPED_TRACE("allocations fail from number " + std::to_string(from));
        someCallFailed = false;
        failAllocationsFrom(from);
        ft_table_t* table = nullptr;
        try {
            table = ft_create_table();
        } catch (...) {
            stopFailingAllocations();
            ADD_FAILURE() << "an exception left ft_create_table";
            break;
        }
        if (table == nullptr) {
            stopFailingAllocations();
            someCallFailed = true;
            continue;
        }
        for (const Step& step : steps) {
            int status = FT_SUCCESS;
            try {
                status = step.call(table);
            } catch (...) {
                stopFailingAllocations();
                ADD_FAILURE() << "an exception left the call: " << step.name;
                ft_destroy_table(table);
                return;
            }
            if (FT_IS_ERROR(status)) {
                EXPECT_EQ(status, FT_MEMORY_ERROR) << step.name;
                someCallFailed = true;
            }
        }
        stopFailingAllocations();
        // memory is back: the table takes cells and renders again
        EXPECT_EQ(ft_nwrite(table, 1, "after"), FT_SUCCESS);
        const char* text = ft_to_string(table);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text).find("after"), std::string::npos);
        ft_destroy_table(table);
    }
    // the table's life needs a good number of allocations; each was the first to fail once
    EXPECT_GT(rounds, 20);
}

TEST(FortMemory, CxxTableReportsByResultsAndItsConstructorThrows)
{
    fort::char_table table;
    ASSERT_TRUE(table.write("a"));
    const std::string longCell(100000, 'x');
    failAllocationsFrom(0);
    const bool written = table.write(longCell);
    const char* text = table.c_str();
    bool constructed = true;
    try {
        fort::char_table other;
    } catch (const std::bad_alloc&) {
        constructed = false;
    }
    stopFailingAllocations();
    EXPECT_FALSE(written);
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(constructed) << "a table that cannot be created throws std::bad_alloc";
    EXPECT_TRUE(table.write("b"));
    EXPECT_NE(table.c_str(), nullptr);
}

} // namespace
