// The table's cell helpers and row cells against the cell rules written out plainly, over
// generated events (fixed seed): odd addresses, time stamps at boundaries, reasons that wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cell_reference.h"
#include "fake_names.h"
#include "table_text.h"
#include "vyxtable.h"

namespace {

namespace reference = vyx::reference;
using vyx::test::FakeIfNameCache;
using vyx::test::FakeNetDB;

// mt19937's sequence is fixed by the standard; the distributions are not, so they are not used.
class Generator {
public:
    // The seed fixes the whole sequence of events, so a failure reported for event N recurs on
    // every run.
    explicit Generator(uint32_t seed) : engine(seed) {}

    // Reduces one raw draw modulo bound, giving a value in [0, bound); a bound of zero is not
    // allowed. For example, a draw of 85 with below(40) gives 5.
    uint32_t below(uint32_t bound) { return static_cast<uint32_t>(engine() % bound); }
    // True for 'percent' of the 100 outcomes of below(100); for example, chance(30) holds when the
    // draw is 0 through 29.
    bool chance(uint32_t percent) { return below(100) < percent; }
    template <typename T>
    const T& pick(const std::vector<T>& items) { return items[below(static_cast<uint32_t>(items.size()))]; }

    std::vector<uint8_t> bytes(size_t count)
    {
        std::vector<uint8_t> out(count);
        for (uint8_t& b : out) {
            // Keeps only the low eight bits of each 32-bit draw.
            b = static_cast<uint8_t>(engine());
        }
        return out;
    }

    // A text from pieces that matter to the cell rules: delimiters, white space, words.
    std::string text(size_t maxPieces)
    {
        // Built once on first use and shared by every later call.
        static const std::vector<std::string> pieces = {
            "a", "bb", "Source", "MAC", "multicast", " ", " ", "  ", "[", "]", ":", ": ", "\t", "\n", "-", "x:y",
            "0123456789012345678901234567890123456789", "KEY[", "ACTION[COUNTER: ", "N/A", "\r", "\v",
        };
        std::string out;
        // The count runs from 0 to maxPieces inclusive, so empty texts come up too; text(12) gives
        // 0 to 12 pieces.
        const size_t count = below(static_cast<uint32_t>(maxPieces + 1));
        for (size_t i = 0; i < count; ++i) {
            out += pick(pieces);
        }
        return out;
    }

private:
    std::mt19937 engine;
};

// Quotes each cell and separates cells with a space, so empty cells and trailing blanks stay
// visible in failure messages.
std::string describe(const std::vector<std::string>& cells)
{
    std::ostringstream out;
    for (const std::string& cell : cells) {
        out << '"' << cell << "\" ";
    }
    return out.str();
}

// IPv6 addresses whose text forms differ: zero runs of every length and place, ties, and the
// two forms that end in dotted decimal.
std::vector<std::vector<uint8_t>> oddIpv6Addresses()
{
    // Packs each 16-bit group high byte first; group 0x0102 becomes bytes 1, 2, and eight groups
    // make the 16 address bytes.
    auto address = [](std::vector<uint16_t> groups) {
        std::vector<uint8_t> out;
        for (uint16_t g : groups) {
            out.push_back(static_cast<uint8_t>(g >> 8));
            out.push_back(static_cast<uint8_t>(g & 0xff));
        }
        return out;
    };
    return {
        address({0, 0, 0, 0, 0, 0, 0, 0}),                  // ::
        address({0, 0, 0, 0, 0, 0, 0, 1}),                  // ::1
        address({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}),   // ::ffff:1.2.3.4
        address({0, 0, 0, 0, 0, 0xffff, 0, 0}),             // ::ffff:0.0.0.0
        address({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}),        // ::1.2.3.4
        address({0, 0, 0, 0, 0, 0, 0x0001, 0}),             // ::0.1.0.0
        address({0, 0, 0, 0, 0, 0xfffe, 0x0102, 0x0304}),   // not mapped
        address({0, 0, 0, 0, 0xffff, 0, 0x0102, 0x0304}),   // not mapped either
        address({1, 0, 0, 0, 0, 0, 0, 0}),                  // 1::
        address({1, 0, 0, 1, 0, 0, 0, 1}),                  // the longer second run
        address({1, 0, 0, 1, 0, 0, 1, 1}),                  // a tie: the first run
        address({1, 0, 1, 0, 1, 0, 1, 0}),                  // single zeros stay
        address({0, 1, 0, 1, 0, 1, 0, 1}),
        address({0, 0, 1, 0, 0, 1, 0, 0}),                  // three runs of two
        address({0xfe80, 0, 0, 0, 0, 0, 0, 1}),
        address({0x2001, 0xdb8, 0, 0, 0xaaaa, 0xbbbb, 0xcccc, 0xdddd}),
        address({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}),
        address({0x000a, 0x00b0, 0x0c00, 0xd000, 0, 0, 0x0001, 0x0010}),
        address({0, 0, 0, 0, 0, 0, 0, 0x0100}),
    };
}

// Each group is zero with a chance of 45 percent, so runs of zeros of many lengths appear.
// Otherwise a 16-bit value is shifted right by 0, 4, 8 or 12 bits, so groups with one to four hex
// digits occur; for example, 0xabcd shifted by 8 gives 0xab.
std::vector<uint8_t> randomIpv6(Generator& gen)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i) {
        uint16_t group = 0;
        if (!gen.chance(45)) {
            group = static_cast<uint16_t>(gen.below(65536) >> (4 * gen.below(4)));
        }
        out.push_back(static_cast<uint8_t>(group >> 8));
        out.push_back(static_cast<uint8_t>(group & 0xff));
    }
    return out;
}

// Seconds at which the date or the time of day turns over, and some no calendar can hold.
std::vector<time_t> boundarySeconds()
{
    return {
        0,           -1,          59,          60,          86399,       86400,
        -86400,      -86401,      951782399,   951782400,   // 2000-02-29 starts
        946684799,   946684800,   // 1999 to 2000
        1704067199,  1704067200,  // 2023 to 2024
        1709164800,  1709251199,  // 2024-02-29
        4102444799,  4102444800,  // 2099 to 2100
        2147483647,  2147483648,  253402300799, 253402300800,
        std::numeric_limits<time_t>::max(), std::numeric_limits<time_t>::min(),
        67767976233532799, 67767976233532800, // the last second gmtime can convert, and the next
    };
}

// Each generated event sees its own copy of the reason texts: the table may not tell reasons
// apart by where their texts are.
struct ReasonTexts {
    // When a flag is false the event gets a null pointer rather than the text, so both null and
    // empty reasons are covered.
    bool hasDescription = false;
    bool hasAction = false;
    std::string description;
    std::string action;
};

// A description is present in 95 of 100 events and an action in 70. Eight of ten texts come from
// the fixed lists, and the rest are pieced together by text().
ReasonTexts randomReason(Generator& gen)
{
    static const std::vector<std::string> descriptions = {
        "Source MAC is multicast",
        "Ingress port admin state is down and the link partner is unreachable",
        "Port admin down",
        "N/A",
        "",
        " leading blank",
        "Exactly forty-six characters long, no breaks!!",
        "Exactly forty-six characters long, ends in a :",
        "Reason [0123456789012345678901234567890123456789]:x",
    };
    static const std::vector<std::string> actions = {
        "Bad packet was received from the peer", "N/A", "Fix", "", "Check the cable [port 1]: now",
    };
    ReasonTexts r;
    r.hasDescription = !gen.chance(5);
    // The text is drawn even when hasDescription is false; it is then simply not handed to the
    // event.
    r.description = gen.chance(80) ? gen.pick(descriptions) : gen.text(12);
    r.hasAction = gen.chance(70);
    r.action = gen.chance(80) ? gen.pick(actions) : gen.text(8);
    return r;
}

// Returns a pointer into the caller's string, which is valid only while that string lives
// unchanged; the callers keep their ReasonTexts alive until the cells have been compared.
const char* textOf(bool present, const std::string& text)
{
    return present ? text.c_str() : nullptr;
}

// Every field is drawn before the switch. Of the ten cases, one gives 0 to 19 random bytes, one
// gives an IPv4 frame with random bytes at offsets 12 and 13, three give plain IPv4 frames, and
// five give IPv6 frames.
std::vector<uint8_t> randomFrame(Generator& gen)
{
    const std::vector<uint8_t> dmac = gen.bytes(6);
    const std::vector<uint8_t> smac = gen.bytes(6);
    // -1 is passed for an untagged frame; otherwise 40 percent of frames carry an id from 0 to
    // 4095.
    const int vlan = gen.chance(40) ? static_cast<int>(gen.below(4096)) : -1;
    static const std::vector<uint8_t> protocols = {6, 17, 1, 58, 253};
    const uint8_t protocol = gen.pick(protocols);
    static const std::vector<uint16_t> ports = {22, 53, 65535, 0, 1, 1024, 40000};
    const uint16_t srcPort = gen.chance(50) ? gen.pick(ports) : static_cast<uint16_t>(gen.below(65536));
    const uint16_t dstPort = gen.chance(50) ? gen.pick(ports) : static_cast<uint16_t>(gen.below(65536));
    switch (gen.below(10)) {
    case 0:
        return gen.bytes(gen.below(20)); // short or cut
    case 1: {
        std::vector<uint8_t> frame = vyx::test::ipv4Frame(dmac, smac, vlan, gen.bytes(4), gen.bytes(4), protocol,
                                                          srcPort, dstPort, 64);
        // Offsets 12 and 13 come straight after the two 6-byte MAC addresses.
        frame[12] = static_cast<uint8_t>(gen.below(256)); // any EtherType
        frame[13] = static_cast<uint8_t>(gen.below(256));
        return frame;
    }
    case 2:
    case 3:
    case 4: {
        static const std::vector<std::vector<uint8_t>> v4 = {
            {0, 0, 0, 0}, {255, 255, 255, 255}, {1, 2, 3, 4}, {10, 0, 0, 1}, {192, 168, 100, 200}, {100, 10, 9, 99},
        };
        const std::vector<uint8_t> src = gen.chance(50) ? gen.pick(v4) : gen.bytes(4);
        const std::vector<uint8_t> dst = gen.chance(50) ? gen.pick(v4) : gen.bytes(4);
        return vyx::test::ipv4Frame(dmac, smac, vlan, src, dst, protocol, srcPort, dstPort, 64 + gen.below(64));
    }
    default: {
        // Built once, the first time an IPv6 frame is drawn.
        static const std::vector<std::vector<uint8_t>> odd = oddIpv6Addresses();
        const std::vector<uint8_t> src = gen.chance(50) ? gen.pick(odd) : randomIpv6(gen);
        const std::vector<uint8_t> dst = gen.chance(50) ? gen.pick(odd) : randomIpv6(gen);
        return vyx::test::ipv6Frame(dmac, smac, vlan, src, dst, protocol, srcPort, dstPort);
    }
    }
}

// Runs 6000 generated events through both the table's row cells and the reference rules and
// compares whole rows; the event number i starts at 1 and is passed as the row index to both
// sides.
TEST(CellsAgainstReference, RawRowsOfGeneratedEvents)
{
    FakeNetDB netDb;
    FakeIfNameCache ifNames;
    VyxRawRowCells cells(netDb, ifNames);
    Generator gen(20240611);
    const std::vector<time_t> boundaries = boundarySeconds();
    static const std::vector<vyx_drop_reason_group> groups = {
        VYX_DROP_REASON_GROUP_BUFFER_E, VYX_DROP_REASON_GROUP_ACL_E, VYX_DROP_REASON_GROUP_L1_E,
        VYX_DROP_REASON_GROUP_L2_E,     VYX_DROP_REASON_GROUP_L3_E,  VYX_DROP_REASON_GROUP_TUNNEL_E,
    };
    // The running second that cases 1 and 2 advance from.
    time_t previous = 1700000000;
    for (int i = 1; i <= 6000; ++i) {
        VyxRawEvent event;
        event.dropGroup = gen.pick(groups);
        event.ingressPort = gen.below(40);
        event.egressPort = gen.below(40);
        // Mostly 0 to 4, but one event in ten gets a value that can be far larger.
        event.reason.severity = gen.chance(90) ? gen.below(5) : gen.below(UINT32_MAX);
        // One in five events takes a boundary second, one in five jumps 0, 64 or 128 seconds, and
        // three in five advance 0 to 2 seconds.
        switch (gen.below(5)) {
        case 0:
            event.timestamp.tv_sec = gen.pick(boundaries);
            break;
        case 1:
            // the same second, or one that shares its place in a table of recent seconds
            event.timestamp.tv_sec = previous + 64 * static_cast<time_t>(gen.below(3));
            break;
        default:
            event.timestamp.tv_sec = previous + gen.below(3);
            break;
        }
        // After time_t's minimum, or after any second past 4102444800, the running second goes
        // back to 1700000000. Adding up to 128 seconds to time_t's maximum would otherwise
        // overflow, and later events return to ordinary dates.
        previous = event.timestamp.tv_sec == std::numeric_limits<time_t>::min() ||
                           event.timestamp.tv_sec > 4102444800
                       ? 1700000000
                       : event.timestamp.tv_sec;
        // -1, 1000000000 and 5000000000 lie outside 0 to 999999999, so the cells must also handle
        // nanoseconds that are out of range.
        static const std::vector<long> nanos = {0, 999999, 1000000, 999999999, 5000000, -1, 1000000000,
                                                5000000000L};
        event.timestamp.tv_nsec = gen.chance(70) ? static_cast<long>(gen.below(1000000000)) : gen.pick(nanos);
        const ReasonTexts reason = randomReason(gen);
        event.reason.description = textOf(reason.hasDescription, reason.description);
        event.reason.recommendedAction = textOf(reason.hasAction, reason.action);
        event.packet = randomFrame(gen);

        // The reference builds the expected row from the plain rules; extract then fills the
        // table's cells, which cell(c) reads back one column at a time.
        const std::vector<std::string> expected = reference::rawRowCells(netDb, ifNames, event, i);
        cells.extract(event, i);
        std::vector<std::string> actual;
        for (size_t c = 0; c < VyxRawRowCells::kColumns; ++c) {
            actual.push_back(cells.cell(c));
        }
        // ASSERT stops at the first mismatching event. The message gives its seconds, its
        // nanoseconds, the packet in hex and the reference cells, which is enough to rebuild the
        // case.
        ASSERT_EQ(actual, expected) << "event " << i << ": " << event.timestamp.tv_sec << " s "
                                    << event.timestamp.tv_nsec << " ns, packet "
                                    << vyx::test::toHex(event.packet) << "\nreference: " << describe(expected);
    }
}

// The same two buffers are rewritten before each row. Rows 2 to 4 differ from row 1 only in
// content, so a result remembered by buffer address would show stale text. Row 5 repeats row 1.
TEST(CellsAgainstReference, ReasonTextsAreToldApartByContentNotByPlace)
{
    FakeNetDB netDb;
    FakeIfNameCache ifNames;
    VyxRawRowCells cells(netDb, ifNames);
    // one buffer, rewritten between rows, as a library may reuse its record
    char description[64];
    char action[64];
    const std::vector<std::pair<const char*, const char*>> texts = {
        {"Port admin down", "Check the cable"},
        {"Port admin down", "N/A"},
        {"Port admin down", "Check the cable and the peer's port configuration"},
        {"Port admin down and the link partner is unreachable", "Check"},
        {"Port admin down", "Check the cable"},
    };
    int index = 0;
    for (const auto& text : texts) {
        std::strcpy(description, text.first);
        std::strcpy(action, text.second);
        VyxRawEvent event;
        event.reason.description = description;
        event.reason.recommendedAction = action;
        // ++index numbers the rows 1 to 5.
        cells.extract(event, ++index);
        // Cell 13 is compared with the reference drop-reason text built from the current buffer
        // contents.
        EXPECT_EQ(cells.cell(13), reference::formatDropReason(description, action)) << text.first << " / " << text.second;
    }
}

// The rendered rows lose blanks at the ends of lines; the reference cells are cut the same way.
std::string asParsed(const std::string& cell)
{
    std::vector<std::string> lines;
    std::istringstream in(cell);
    for (std::string line; std::getline(in, line);) {
        // On a line of only blanks, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
        // whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    // Drops the empty lines at the end so that a cell ending in blank lines matches the rendered
    // row, which ends sooner.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += (i == 0 ? "" : "\n") + lines[i];
    }
    return out;
}

// Fills a packet-layout formatter and an L1-layout formatter with 3000 events each, recording the
// reference cells for the row number that addEntry returns. It then renders both tables, parses
// them back into rows and compares every row with its reference after trimming.
TEST(CellsAgainstReference, AggregatedRowsOfGeneratedEvents)
{
    FakeNetDB netDb;
    FakeIfNameCache ifNames;
    Generator gen(7);
    VyxAggTableFormatter packetTable(netDb, ifNames, false);
    VyxAggTableFormatter l1Table(netDb, ifNames, true);
    std::vector<std::vector<std::string>> expectedPacket;
    std::vector<std::vector<std::string>> expectedL1;
    static const std::vector<std::string> addresses = {
        "10.0.0.1", "fe80::1", "::ffff:1.2.3.4", "2001:db8::aaaa:bbbb:cccc:dddd", "", "192.168.100.200",
    };
    static const std::vector<uint32_t> ports = {22, 53, 65535, 0, 40000, 65536 + 22, 4294967295u, 2147483648u};
    static const std::vector<std::string> downReasons = {"N/A", "Link partner down", "Remote fault", ""};
    static const std::vector<std::string> downDescriptions = {
        "N/A", "Check cable", "Check the cable and the transceiver of the peer's port, then reset",
    };
    // texts that stay in place as long as the test, so that the events may point at them
    std::deque<std::string> owned;
    for (int i = 0; i < 3000; ++i) {
        VyxAggregatedEvent e;
        e.port = gen.below(40);
        const std::vector<uint8_t> smac = gen.bytes(6);
        const std::vector<uint8_t> dmac = gen.bytes(6);
        std::copy(smac.begin(), smac.end(), e.smac);
        std::copy(dmac.begin(), dmac.end(), e.dmac);
        // A VLAN of 0 occurs in about 30 percent of events; the rest take any 16-bit value.
        e.vlan = gen.chance(30) ? 0 : static_cast<uint16_t>(gen.below(65536));
        e.ethType = gen.chance(70) ? 0x0800 : static_cast<uint16_t>(gen.below(65536));
        e.ipProto = static_cast<uint8_t>(gen.chance(70) ? (gen.chance(50) ? 6 : 17) : gen.below(256));
        e.noIpInfo = gen.chance(10);
        // One source in five is a generated text that need not be an address at all.
        owned.push_back(gen.chance(80) ? gen.pick(addresses) : gen.text(6));
        // The srcIp pointer is null in about 5 percent of events.
        e.srcIp = gen.chance(5) ? nullptr : owned.back().c_str();
        owned.push_back(gen.pick(addresses));
        e.dstIp = gen.chance(5) ? nullptr : owned.back().c_str();
        e.srcPort = gen.pick(ports);
        e.dstPort = gen.chance(50) ? gen.pick(ports) : gen.below(65536);
        // Half the counts are small; the other half join two 32-bit draws into one 64-bit value to
        // reach large numbers.
        e.count = gen.chance(50) ? gen.below(1000) : (static_cast<uint64_t>(gen.below(UINT32_MAX)) << 32) | gen.below(UINT32_MAX);
        e.reason.severity = gen.chance(90) ? gen.below(5) : gen.below(UINT32_MAX);
        const ReasonTexts reason = randomReason(gen);
        owned.push_back(reason.description);
        e.reason.description = reason.hasDescription ? owned.back().c_str() : nullptr;
        owned.push_back(reason.action);
        e.reason.recommendedAction = reason.hasAction ? owned.back().c_str() : nullptr;
        // The row number comes from the formatter itself, so the reference uses the same
        // numbering.
        const int row = packetTable.addEntry(e);
        expectedPacket.push_back(reference::aggRowCells(netDb, ifNames, e, row));

        VyxAggregatedEvent port;
        port.type = AggEventType::L1;
        port.port = gen.below(40);
        port.portUp = gen.chance(50);
        port.downReason = gen.pick(downReasons);
        port.downDescription = gen.pick(downDescriptions);
        // Negating a small value gives counts near the 64-bit maximum; for example, ~0 is
        // 18446744073709551615.
        port.stateChangeCount = gen.chance(50) ? gen.below(10) : ~static_cast<uint64_t>(gen.below(10));
        // The high word is 0 to 3, so symbol-error counts pass 2^32.
        port.symbolErrorCount = (static_cast<uint64_t>(gen.below(4)) << 32) | gen.below(UINT32_MAX);
        port.fcsErrorCount = gen.below(UINT32_MAX);
        const int l1Row = l1Table.addEntry(port);
        expectedL1.push_back(reference::l1RowCells(ifNames, port, l1Row));
    }
    struct Layout {
        const char* name;
        const VyxAggTableFormatter& table;
        const std::vector<std::vector<std::string>>& expected;
    };
    // Both layouts go through the same checks; Layout holds references to the locals, which
    // outlive the loop.
    for (const Layout& layout : {Layout{"packet", packetTable, expectedPacket}, Layout{"L1", l1Table, expectedL1}}) {
        SCOPED_TRACE(layout.name);
        // dataRows splits the rendered text into rows of cells, which are compared with the
        // trimmed reference cells.
        const auto rows = vyx::test::dataRows(layout.table.toString());
        // The counts must match before rows are indexed, or rows[r] could go past the end.
        ASSERT_EQ(rows.size(), layout.expected.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            std::vector<std::string> expected;
            for (const std::string& cell : layout.expected[r]) {
                expected.push_back(asParsed(cell));
            }
            ASSERT_EQ(rows[r], expected) << "row " << r + 1 << ", reference: " << describe(layout.expected[r]);
        }
    }
}

TEST(CellsAgainstReference, HelpersOverGeneratedTexts)
{
    FakeNetDB netDb;
    Generator gen(1234);
    // std::string("a\0", 2) has length 2 and contains a NUL byte; the empty set tests wrapping
    // with no delimiters at all.
    static const std::vector<std::string> delimiterSets = {"[]: ", " ", "[]", ":", "\t", std::string("a\0", 2), ""};
    for (int i = 0; i < 4000; ++i) {
        const std::string text = gen.text(14);
        const std::string delimiters = gen.pick(delimiterSets);
        // Widths run from 0 to 49, so a width of zero is exercised too.
        const size_t width = gen.below(50);
        ASSERT_EQ(wrapText(text, delimiters, width), reference::wrapText(text, delimiters, width))
            << "\"" << text << "\" over \"" << delimiters << "\" at " << width;

        const ReasonTexts reason = randomReason(gen);
        const char* description = textOf(reason.hasDescription, reason.description);
        const char* action = textOf(reason.hasAction, reason.action);
        ASSERT_EQ(formatDropReason(description, action), reference::formatDropReason(description, action))
            << "\"" << reason.description << "\" / \"" << reason.action << "\"";

        // Includes negative ports and ports above 65535.
        static const std::vector<int> ports = {-1, 0, 22, 53, 65535, 65536 + 22, -5, 40000};
        const std::string address = gen.chance(50) ? gen.text(5) : "fe80::aaaa:bbbb:cccc:dddd";
        const int port = gen.chance(70) ? gen.pick(ports) : static_cast<int>(gen.below(70000));
        const uint16_t protocol = static_cast<uint16_t>(gen.chance(70) ? (gen.chance(50) ? 6 : 17) : gen.below(300));
        ASSERT_EQ(formatIpPort(netDb, address, port, protocol), reference::formatIpPort(netDb, address, port, protocol))
            << "\"" << address << "\" port " << port << " protocol " << protocol;

        const std::string rule = gen.text(10);
        ASSERT_EQ(extractAclRule(rule), reference::extractAclRule(rule)) << "\"" << rule << "\"";
    }
    // The counter is 32 bits wide so that it can pass 0xffff and stop; a 16-bit counter would wrap
    // to 0 and loop forever.
    for (uint32_t value = 0; value <= 0xffff; ++value) {
        const uint16_t number = static_cast<uint16_t>(value);
        ASSERT_EQ(formatEthType(netDb, number), reference::formatEthType(netDb, number)) << value;
        // formatIpProtocol is also given numbers above 255.
        ASSERT_EQ(formatIpProtocol(netDb, number), reference::formatIpProtocol(netDb, number)) << value;
    }
}

} // namespace
