/*
 * Tests convertTimeout and socketTimeoutSeconds against tables of cases. In the first table, each
 * text goes through convertTimeout into an int preset to -7. The test checks both the returned
 * acceptance and what the int holds afterwards, so a refused text must leave the int alone. In the
 * second table, parsed seconds map to the socket time-out, and the negative values that wrapped
 * parsing yields become 0.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "timeoutoption.h"

namespace {

struct TimeoutCase {
    std::string text;
    bool accepted;
    int seconds; // what seconds holds afterwards; it starts at -7
    const char* reason;
};

// Accepted texts are read as one number of up to 64 bits, in the base their prefix picks, and only
// the low 32 bits are kept. For example, 4294967301 is 2^32 + 5, whose low word reads back as 5.
TEST(ConvertTimeout, ReadsOneWholeNumberAndKeepsTheLow32Bits) {
    const std::vector<TimeoutCase> cases = {
        {"15", true, 15, "decimal"},
        {"0", true, 0, "zero means no limit to the socket"},
        {"0x1f", true, 31, "hex by its 0x prefix"},
        {"0X10", true, 16, "upper-case prefix"},
        {"017", true, 15, "octal by its leading 0"},
        {"  12", true, 12, "leading blanks are skipped"},
        {"+5", true, 5, "a plus sign"},
        {"-1", true, -1, "a minus sign wraps to all ones, read back as -1"},
        {"4294967295", true, -1, "all 32 bits set"},
        {"4294967296", true, 0, "only the low 32 bits are kept"},
        {"4294967301", true, 5, "2^32 + 5"},
        {"2147483648", true, INT32_MIN, "bit 31 turns negative"},
        {"18446744073709551615", true, -1, "the largest 64-bit value"},
        {"18446744073709551616", false, -7, "past 64 bits"},
        {"", false, -7, "empty"},
        {"   ", false, -7, "blanks only"},
        {"abc", false, -7, "no digits"},
        {"12s", false, -7, "trailing text"},
        {"12 ", false, -7, "a trailing blank"},
        {"08", false, -7, "8 is no octal digit"},
        {"0x", false, -7, "0x without digits leaves the x over"},
    };
    for (const TimeoutCase& row : cases) {
        SCOPED_TRACE("\"" + row.text + "\": " + row.reason);
        // -7 is a value that no accepted row yields, so a refused text that still wrote to seconds
        // would show up.
        int seconds = -7;
        EXPECT_EQ(convertTimeout(row.text.c_str(), seconds), row.accepted);
        EXPECT_EQ(seconds, row.seconds);
    }
}

// A negative seconds, as "-1" or "2147483648" give, must map to 0 so the socket waits without
// limit.
TEST(ConvertTimeout, NegativeMeansNoLimitForTheSockets) {
    struct Row {
        int seconds;
        int socketSeconds; // 0: no limit
        const char* reason;
    };
    const std::vector<Row> rows = {
        {15, 15, "the default of vyxcli"},
        {0, 0, "zero stays zero"},
        {-1, 0, "\"-1\" and \"0xffffffff\""},
        {INT32_MIN, 0, "\"2147483648\""},
        {INT32_MAX, INT32_MAX, "the largest timeout"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.seconds) + ": " + row.reason);
        EXPECT_EQ(socketTimeoutSeconds(row.seconds), row.socketSeconds);
    }
}

} // namespace
