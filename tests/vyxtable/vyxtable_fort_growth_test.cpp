// A table whose libfort runs out of memory while it grows its arrays, as the daemon fills it: the
// formatter ends the table with std::bad_alloc, is destroyed without harm, and the next table is
// whole. libfort loses an array whose realloc fails, so destroying such a table unguarded reads
// through a null pointer.
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_names.h"
#include "log_capture.h"
#include "table_text.h"
#include "vyxtable.h"

// libfort's growth function; the subset has none.
extern "C" {
extern void* (*fort_realloc)(void* block, size_t size) __attribute__((weak));
}

namespace {

vyx::test::FakeNetDB netDb;
vyx::test::FakeIfNameCache ifNames;

// libfort's allocator boundary: growth number failAt fails, once or from there on.
long growths = 0;
long failAt = -1;
bool failForGood = false;

void* failingRealloc(void* block, size_t size)
{
    const long number = growths++;
    if (failAt >= 0 && (number == failAt || (failForGood && number > failAt))) {
        return nullptr;
    }
    return std::realloc(block, size);
}

// Installed before the first table, so that the guard wraps it.
const bool failingInstalled = [] {
    if (&fort_realloc == nullptr) {
        return false;
    }
    fort_realloc = &failingRealloc;
    return true;
}();

const int kRows = 300;
const std::vector<VyxRawEvent> kEvents = vyx::test::typicalEvents();

// Fills a raw table as the daemon does; the rows added before the table ended.
int fill(VyxRawTableFormatter& table)
{
    int added = 0;
    try {
        for (int i = 0; i < kRows; ++i) {
            table.addEntry(kEvents[i % kEvents.size()]);
            ++added;
        }
    } catch (const std::bad_alloc&) {
    }
    return added;
}

std::string wholeTable()
{
    VyxRawTableFormatter table(netDb, ifNames);
    EXPECT_EQ(fill(table), kRows);
    return table.toString();
}

class FortGrowth : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef VYX_INSTALLED_LIBFORT
        ASSERT_TRUE(failingInstalled) << "libfort 0.5.0 grows its arrays through fort_realloc";
#endif
        if (!failingInstalled) {
            GTEST_SKIP() << "this libfort grows its tables without realloc";
        }
        failAt = -1;
        failForGood = false;
        reference = wholeTable();
        growths = 0;
        {
            VyxRawTableFormatter counted(netDb, ifNames);
            fill(counted);
        }
        total = growths;
        ASSERT_GT(total, 5) << "the rows' array grows several times over " << kRows << " rows";
    }

    void TearDown() override { failAt = -1; }

    std::string reference;
    long total = 0;
};

// Memory came back at once: the reserve is held again and the table goes on, whole.
TEST_F(FortGrowth, AGrowthThatFailsOnceLeavesAWholeTable)
{
    ASSERT_TRUE(vyxFortGrowthHooked());
    for (long nth = 0; nth < total; ++nth) {
        SCOPED_TRACE("growth " + std::to_string(nth) + " of " + std::to_string(total) + " fails");
        growths = 0;
        failAt = nth;
        VyxRawTableFormatter table(netDb, ifNames);
        EXPECT_EQ(fill(table), kRows);
        EXPECT_EQ(table.toString(), reference);
        EXPECT_TRUE(vyxFortGrowthGuarded());
    }
}

TEST_F(FortGrowth, AGrowthThatFailsForGoodKeepsTheTableAndLogsIt)
{
    for (long nth = 0; nth < total; ++nth) {
        SCOPED_TRACE("growths from " + std::to_string(nth) + " of " + std::to_string(total) + " fail");
        vyx::test::LogCapture log;
        growths = 0;
        failAt = nth;
        failForGood = true;
        int added = -1;
        try {
            VyxRawTableFormatter table(netDb, ifNames);
            added = fill(table);
        } catch (const std::bad_alloc&) {
            // the frame itself could not grow
        }
        failAt = -1;
        failForGood = false;
        EXPECT_LT(added, kRows);
        EXPECT_TRUE(
            log.contains(LOG_ERR, "libfort could not grow a table even with its reserve: the table's memory is kept"))
            << log.dump();
        EXPECT_EQ(wholeTable(), reference);
    }
}

long vmSize()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stol(line.substr(7)) * 1024;
        }
    }
    return -1;
}

// Real scarcity: a child fills a table under an address-space cap until memory runs out, at
// every cap in a range; each must end on its own. Its status tells whether the failure met a
// growth of libfort's arrays (the reserve was spent) or some other allocation.
TEST(FortGrowthUnderCap, EveryCapEndsTheTableNotTheProcess)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under a cap";
#endif
    const long mib = 1L << 20;
    int reserveSpent = 0;
    std::string seen;
    for (long headroom = mib / 2; headroom <= 24 * mib; headroom += mib / 4) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit cap{static_cast<rlim_t>(vmSize() + headroom), RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &cap) != 0) {
                _exit(3);
            }
            try {
                VyxRawTableFormatter table(netDb, ifNames);
                for (int i = 0; i < 2000000; ++i) {
                    table.addEntry(kEvents[i % kEvents.size()]);
                }
            } catch (const std::bad_alloc&) {
                _exit(vyxFortGrowthGuarded() ? 0 : 1);
            }
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string outcome =
            WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : std::to_string(WEXITSTATUS(status));
        seen += std::to_string(headroom >> 10) + " KiB: " + outcome + "\n";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "headroom " << (headroom >> 10) << " KiB: " << outcome;
        reserveSpent += WIFEXITED(status) && WEXITSTATUS(status) == 1 ? 1 : 0;
    }
    if (vyxFortGrowthHooked()) {
        EXPECT_GT(reserveSpent, 0) << "no cap met a growth of libfort's arrays\n" << seen;
    }
}

} // namespace
