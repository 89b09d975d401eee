// The readers of ethtool and ip output, on outputs captured from veth ports (data/) and on
// the odd texts a tool may print.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vyxl1.h"

namespace {

// Drives the L1Parser readers through tables whose rows pair a tool output, either captured from
// veth ports under data/ or written inline, with the expected result and a reason printed on
// failure. A missing field gives false, "N/A" or 0. The optional counters are nullopt only when
// the counter's place is found but its figure cannot be read as a 64-bit number. Negative figures
// wrap around in 64 bits, and figures above 18446744073709551615 are rejected. The symbol and CRC
// readers are checked to look up their own ethtool keys.
std::string readData(const std::string& file)
{
    // The path is built from VYX_SOURCE_DIR, so the data is found whatever the working directory
    // is.
    const std::string path = std::string(VYX_SOURCE_DIR) + "/tests/l1/data/" + file;
    std::ifstream in(path);
    // EXPECT rather than ASSERT: a missing file fails the test but returns an empty text, so the
    // remaining rows still run.
    EXPECT_TRUE(in.is_open()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// All 64 bits set (18446744073709551615), the value that "-1" maps to.
constexpr uint64_t kAllBits = ~uint64_t{0};
constexpr std::optional<uint64_t> kNoNumber = std::nullopt;

struct StateRow {
    std::string output;
    bool up;
    std::string why;
};

TEST(L1Parser, PortState)
{
    // A port counts as up only when "Link detected: yes" appears as an exact substring; a
    // different case or extra blanks make it down.
    const std::vector<StateRow> rows{
        {readData("ethtool_veth_up.txt"), true, "ethtool of a veth whose peer is up"},
        {readData("ethtool_veth_down.txt"), false, "ethtool of a veth whose peer is down"},
        {"", false, "no output at all (tool missing)"},
        {"Settings for swp1:\n\tLink detected: yes (but odd)\n", true, "the text anywhere counts"},
        {"\tLink detected: Yes\n", false, "the text is compared exactly"},
        {"\tLink detected:  yes\n", false, "the text is compared exactly"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(L1Parser::getPortState(row.output), row.up) << row.why << "\n" << row.output;
    }
}

struct DownRow {
    std::string output;
    std::string reason;
    std::string description;
    std::string why;
};

TEST(L1Parser, DownReasonAndDescription)
{
    // The reader looks for the first '(' after the link line and the last ')' after it. The first
    // comma splits the text, and the description starts two characters past that comma. So "(A, b,
    // c)" gives "A" and "b, c", while "(Fault,x" gives "Fault" and "" because the skip runs past
    // the x to the end of the output.
    const std::vector<DownRow> rows{
        {readData("ethtool_veth_down.txt"), "N/A", "N/A", "a veth prints no reason"},
        {readData("ethtool_veth_up.txt"), "N/A", "N/A", "a port that is up"},
        {"", "N/A", "N/A", "no output"},
        {"\tLink detected: no (Cable issue, Cable is unplugged)\n", "Cable issue", "Cable is unplugged",
         "reason, comma, blank, description"},
        {"\tLink detected: no (Remote fault)\n", "Remote fault", "N/A", "a reason without a description"},
        {"\tLink detected: no\n", "N/A", "N/A", "no parenthesis"},
        {"\tLink detected: no (half open\n", "half open\n", "N/A",
         "never closed: the reason runs to the end of the output"},
        {"\tLink detected: no (Fault, half open\n", "Fault", "half open\n",
         "never closed: the description runs to the end of the output"},
        {"\tLink detected: no (Fault,", "Fault", "N/A", "the comma ends the output"},
        {"\tLink detected: no (Fault,x", "Fault", "", "one character after the comma is passed over"},
        {"\tLink detected: no (A, b, c)\n", "A", "b, c", "the first comma splits, the last ')' closes"},
        {"Port: (Twisted Pair)\n\tLink detected: no\n", "N/A", "N/A",
         "a parenthesis before the link line is not read"},
        {"\tLink detected: no ) (Late\n", "Late\n", "N/A", "a ')' before the '(' does not close it"},
        {"\tLink detected: no (Fault)\nPHY (x, y)\n", "Fault)\nPHY (x", "y",
         "the comma of a later line still splits: the rules read the whole rest"},
    };
    for (const auto& row : rows) {
        // The result is a pair: first the reason, then the description.
        const auto got = L1Parser::getPortDownReasonAndDescription(row.output);
        EXPECT_EQ(got.first, row.reason) << row.why << "\n" << row.output;
        EXPECT_EQ(got.second, row.description) << row.why << "\n" << row.output;
    }
}

// nullopt: the counter is there but its figure is no 64-bit number
struct CounterRow {
    std::string output;
    std::optional<uint64_t> value;
    std::string why;
};

TEST(L1Parser, StateChangeCounter)
{
    // The counter is the last figure on the line after the "transns" header, parsed in 64 bits. A
    // minus sign negates modulo 2^64, so "-2" becomes 18446744073709551614. Without a header the
    // result is 0; with a header but no readable figure it is nullopt.
    const std::vector<CounterRow> rows{
        {readData("ip_link_veth_down.txt"), 1, "ip -s -s link of a veth brought up alone"},
        {readData("ip_link_veth_up.txt"), 2, "after the peer came up"},
        {readData("ip_link_veth_flapped.txt"), 4, "after the peer went down and up again"},
        {"", 0, "no output"},
        {"    TX errors: aborted   fifo  window heartbt\n      0 0 0 0\n", 0, "no transns header"},
        {"    TX errors: aborted fifo window heartbt transns\n        1 2 3 4 7\n", 7,
         "the last of five figures"},
        {"transns\n 1 2 3 4 12\n\n", 12, "trailing blank lines are passed over"},
        {"transns 5", 5, "no line break after the header: read from the header on"},
        {"transns\n", kNoNumber, "nothing after the header line"},
        {"transns\n none\n", kNoNumber, "no digit after the header line"},
        {"transns\n 0 0 0 0 -1\n", kAllBits, "minus one is every bit set"},
        {"transns\n 0 -2\n", kAllBits - 1, "a minus negates in 64 bits"},
        {"transns\n 0 2147483647\n", 2147483647, "the largest 32-bit figure"},
        {"transns\n 0 2147483648\n", 2147483648, "beyond 32 bits"},
        {"transns\n 0 18446744073709551615\n", kAllBits, "the largest 64-bit figure"},
        {"transns\n 0 18446744073709551616\n", kNoNumber, "beyond 64 bits"},
        {"transns\n 0 99999999999999999999999\n", kNoNumber, "far beyond 64 bits"},
        {"transns\n 0 x7\n", kNoNumber, "a figure glued to letters is no number"},
        {"transns\n42", 42, "no blank before the figure: read from the line's start"},
        {"transns\n 1 2 3 4 5 \nLink is up\n", 5, "words after the figures hold no digit"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(L1Parser::getStateChangeCounter(row.output), row.value) << row.why << "\n" << row.output;
    }
}

struct EthtoolRow {
    std::string output;
    std::string key;
    std::optional<uint64_t> value;
    std::string why;
};

TEST(L1Parser, EthtoolCounter)
{
    const std::string veth = readData("ethtool_stats_veth.txt");
    // The key is found as a plain substring at its first match, so "rx_symbol_errors: 9" answers
    // the key "symbol_errors:". The figure starts at the first blank after the key, even on a
    // later line, and a tab does not count as that blank.
    const std::vector<EthtoolRow> rows{
        {veth, "symbol_errors:", 0, "a veth has no symbol error counter"},
        {veth, "a_frame_check_sequence_errors:", 0, "a veth has no FCS counter"},
        {veth, "peer_ifindex:", 2, "a counter a veth does print"},
        {veth, "rx_queue_0_drops:", 0, "a zero counter"},
        {"", "symbol_errors:", 0, "no output"},
        {"     symbol_errors: 12\n     a_frame_check_sequence_errors: 34\n", "symbol_errors:", 12, "plain"},
        {"     symbol_errors: 12\n     a_frame_check_sequence_errors: 34\n", "a_frame_check_sequence_errors:", 34,
         "plain, second line"},
        {"     rx_symbol_errors: 9\n     symbol_errors: 3\n", "symbol_errors:", 9,
         "a longer name ending in the key comes first and is read"},
        {"     symbol_errors: 77", "symbol_errors:", 77, "no line break at the end"},
        {"     symbol_errors: 5 frames\n", "symbol_errors:", 5, "text after the figure"},
        {"     symbol_errors: -1\n", "symbol_errors:", kAllBits, "minus one is every bit set"},
        {"     symbol_errors: +12\n", "symbol_errors:", 12, "a plus sign"},
        {"     symbol_errors: 2147483648\n", "symbol_errors:", 2147483648, "beyond 31 bits"},
        {"     symbol_errors: 4294967396\n", "symbol_errors:", 4294967396, "beyond 32 bits"},
        {"     symbol_errors: 18446744073709551615\n", "symbol_errors:", kAllBits, "the largest 64-bit figure"},
        {"     symbol_errors: 18446744073709551616\n", "symbol_errors:", kNoNumber, "beyond 64 bits"},
        {"     symbol_errors: -18446744073709551616\n", "symbol_errors:", kNoNumber, "beyond 64 bits, negated"},
        {"     symbol_errors: n/a\n", "symbol_errors:", kNoNumber, "no number"},
        {"     symbol_errors: -\n", "symbol_errors:", kNoNumber, "a sign without digits"},
        {"     symbol_errors:", "symbol_errors:", kNoNumber, "the key ends the output"},
        {"     symbol_errors:\n     rx_crc_errors: 6\n", "symbol_errors:", kNoNumber,
         "no blank on the key's line: the next line, from its first blank, is no number"},
        {"     symbol_errors:\n 6 frames\n", "symbol_errors:", 6,
         "no blank on the key's line: the figure runs from the first blank after the key"},
        {"     symbol_errors:\t8\n", "symbol_errors:", kNoNumber, "only a blank opens the figure"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(L1Parser::getEthtoolCounter(row.output, row.key), row.value)
            << row.why << "\nkey " << row.key << "\n" << row.output;
    }
}

TEST(L1Parser, SymbolAndCrcCountersReadTheirKeys)
{
    const std::string output =
        "NIC statistics:\n"
        "     rx_packets: 100\n"
        "     symbol_errors: 21\n"
        "     a_frame_check_sequence_errors: 43\n";
    // Each named reader looks up its own key: "symbol_errors:" for symbol errors and
    // "a_frame_check_sequence_errors:" for CRC errors. The rx_packets line is ignored.
    EXPECT_EQ(L1Parser::getSymbolErrorCounter(output), std::optional<uint64_t>(21));
    EXPECT_EQ(L1Parser::getCrcErrorCounter(output), std::optional<uint64_t>(43));
    EXPECT_EQ(L1Parser::getSymbolErrorCounter(readData("ethtool_stats_veth.txt")), std::optional<uint64_t>(0));
    // An empty output gives 0, not nullopt, because no key is found at all.
    EXPECT_EQ(L1Parser::getCrcErrorCounter(""), std::optional<uint64_t>(0));
}

} // namespace
