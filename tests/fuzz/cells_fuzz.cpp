// The table's cell helpers (wrapText, formatDropReason, formatIpPort, the ACL rule scan) and the
// raw row's cells against the cell rules written out plainly in tests/vyxtable/cell_reference.
// The first byte picks what the rest of the input feeds.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "cell_reference.h"
#include "fake_names.h"
#include "fuzz_check.h"
#include "table_text.h"
#include "vyxtable.h"

namespace {

namespace reference = vyx::reference;
using vyx::fuzz::InputReader;
using vyx::fuzz::printable;

// Runs each cell through printable and puts a space after every one, the last included, so a whole
// row fits on one line of a failure message. An empty row gives an empty string.
std::string joinCells(const std::vector<std::string>& cells)
{
    std::string out;
    for (const std::string& cell : cells) {
        out += printable(cell) + " ";
    }
    return out;
}

// A C text that may be null or "N/A", as the library's reason texts may be.
struct CText {
    bool null = false;
    std::string text;
    // The pointer belongs to text, so it stays valid only while this CText lives and its text is
    // left unchanged.
    const char* get() const { return null ? nullptr : text.c_str(); }
};

// Bit 0 of flags makes the pointer null and bit 1 makes the text "N/A" without reading input. A
// null text still takes its text from the input unless bit 1 is set. For example, flags 1 gives a
// null pointer yet still reads from the input, and flags 3 gives a null pointer and reads nothing.
CText readCText(InputReader& in, uint8_t flags)
{
    CText t;
    t.null = (flags & 1) != 0;
    t.text = (flags & 2) != 0 ? std::string("N/A") : in.text();
    return t;
}

void fuzzWrapText(InputReader& in)
{
    const std::string delimiters = in.text(8);
    // The modulo keeps the width in 0..63, so a width of zero is among the cases tried.
    const size_t width = in.u8() % 64;
    const std::string text = in.rest();
    // Both wrappers run again inside the message, so the message shows exactly the two results
    // that differed.
    VYX_FUZZ_CHECK(wrapText(text, delimiters, width) == reference::wrapText(text, delimiters, width),
                   printable(text) << " over " << printable(delimiters) << " at " << width << ": "
                                   << printable(wrapText(text, delimiters, width)) << " instead of "
                                   << printable(reference::wrapText(text, delimiters, width)));
}

void fuzzDropReason(InputReader& in)
{
    // Bits 0 and 1 go to the description and bits 2 and 3 to the action. For example, flags 6
    // gives a description of "N/A" and, since 6 >> 2 is 1, a null action whose text is still read.
    const uint8_t flags = in.u8();
    const CText description = readCText(in, flags);
    const CText action = readCText(in, static_cast<uint8_t>(flags >> 2));
    const std::string actual = formatDropReason(description.get(), action.get());
    const std::string expected = reference::formatDropReason(description.get(), action.get());
    VYX_FUZZ_CHECK(actual == expected, printable(description.text) << " / " << printable(action.text) << ": "
                                                                    << printable(actual) << " instead of "
                                                                    << printable(expected));
}

void fuzzIpPort(InputReader& in)
{
    // One fake name database serves both sides, so any name lookups behave the same for each.
    vyx::test::FakeNetDB netDb;
    const uint8_t flags = in.u8();
    static const int kPorts[] = {-1, 22, 53, 65535};
    // With bit 2 set, a free 32-bit value cast to int is used, so negative ports and ports above
    // 65535 are tried. Otherwise bits 0 and 1 pick from the table: flags 2 gives 53, and flags 0
    // gives -1.
    const int port = (flags & 4) != 0 ? static_cast<int>(in.u32()) : kPorts[flags & 3];
    // Bit 3 takes a free 16-bit protocol number. Otherwise bit 4 chooses between 17 and 6.
    const uint16_t protocol = (flags & 8) != 0 ? in.u16() : static_cast<uint16_t>((flags & 16) != 0 ? 17 : 6);
    const std::string address = in.rest();
    const std::string actual = formatIpPort(netDb, address, port, protocol);
    const std::string expected = reference::formatIpPort(netDb, address, port, protocol);
    VYX_FUZZ_CHECK(actual == expected, printable(address) << " port " << port << " protocol " << protocol << ": "
                                                          << printable(actual) << " instead of "
                                                          << printable(expected));
}

void fuzzAclRule(InputReader& in)
{
    const std::string rule = in.rest();
    const std::string actual = extractAclRule(rule);
    const std::string expected = reference::extractAclRule(rule);
    VYX_FUZZ_CHECK(actual == expected, printable(rule) << ": " << printable(actual) << " instead of "
                                                       << printable(expected));
    // the expression the rule is written as; std::regex recurses per character, so short texts only
    if (rule.size() <= 512 && !rule.empty() && rule != "N/A") {
        // Compiled once per process. The first group captures what lies between KEY[ and ]. The
        // second captures what follows "ACTION[COUNTER: " up to a ], and needs no closing bracket
        // of its own.
        static const std::regex items(R"(KEY\[([^\]]+)\]|ACTION\[COUNTER: ([^\]]+))");
        std::string byRegex;
        bool first = true;
        // Each match adds whichever group it filled, with a line feed between matches. For
        // example, "KEY[a] KEY[b] ACTION[COUNTER: c]" gives "a\nb\nc".
        for (std::sregex_iterator it(rule.begin(), rule.end(), items), end; it != end; ++it, first = false) {
            byRegex += first ? "" : "\n";
            byRegex += (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        }
        VYX_FUZZ_CHECK(actual == byRegex, printable(rule) << ": " << printable(actual) << " instead of "
                                                          << printable(byRegex));
    }
}

std::vector<uint8_t> asBytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Several events through one row builder, so that what it remembers from row to row is judged too.
void fuzzRawRows(InputReader& in)
{
    vyx::test::FakeNetDB netDb;
    vyx::test::FakeIfNameCache ifNames;
    // One builder serves every row of the input, while the reference sees each row on its own.
    VyxRawRowCells cells(netDb, ifNames);
    // The starting point for the rows that take their second from the row before.
    time_t previous = 1700000000;
    // Rows are numbered from 1. At most 64 rows run, and fewer if the input runs out.
    for (int index = 1; !in.empty() && index <= 64; ++index) {
        const uint8_t kind = in.u8();
        VyxRawEvent event;
        if ((kind & 1) != 0) {
            // A free 64-bit second, possibly far outside any calendar range the formatter handles.
            event.timestamp.tv_sec = static_cast<time_t>(in.u64());
        } else {
            // near the row before: the same second, the next, or one that shares its memo slot
            event.timestamp.tv_sec = previous + static_cast<int8_t>(in.u8());
        }
        // Only seconds within about plus or minus 4e9 become the new base. This keeps a wild free
        // value from being the base for later rows, and keeps previous plus a byte away from
        // overflow.
        if (event.timestamp.tv_sec > -4000000000LL && event.timestamp.tv_sec < 4000000000LL) {
            previous = event.timestamp.tv_sec;
        }
        // Bit 1 allows nanosecond values outside 0..999999999. The modulo keeps the other case
        // inside that range.
        event.timestamp.tv_nsec = (kind & 2) != 0 ? static_cast<long>(in.u64()) : static_cast<long>(in.u32() % 1000000000u);
        // The modulo always yields one of the declared groups.
        event.dropGroup = static_cast<vyx_drop_reason_group>(in.u8() % VYX_DROP_REASON_GROUP_COUNT);
        event.reason.severity = in.u32();
        event.ingressPort = in.u8();
        event.egressPort = in.u8();
        const uint8_t reasonFlags = in.u8();
        // description and action own the texts the event points at, and they live until the end of
        // the iteration, past extract and the check.
        const CText description = readCText(in, reasonFlags);
        const CText action = readCText(in, static_cast<uint8_t>(reasonFlags >> 2));
        event.reason.description = description.get();
        event.reason.recommendedAction = action.get();
        // The size checks below cover a read that comes back short.
        const std::vector<uint8_t> dmac = asBytes(in.bytes(6));
        // Only the last byte varies, and it follows kind.
        const std::vector<uint8_t> smac = std::vector<uint8_t>{0x02, 0, 0, 0xaa, 0xbb, kind};
        // With bit 2 set, the VLAN is a 12-bit value; otherwise it is -1.
        const int vlan = (kind & 4) != 0 ? in.u16() & 0x0fff : -1;
        const uint8_t protocol = in.u8();
        const uint16_t srcPort = in.u16();
        const uint16_t dstPort = in.u16();
        // Bits 3 and 4 pick the packet: 0 takes up to 64 raw bytes of text, 1 takes an IPv4 frame,
        // and 2 or 3 take an IPv6 frame. If the input ran short, the packet stays empty.
        switch ((kind >> 3) & 3) {
        case 0:
            event.packet = asBytes(in.text(64));
            break;
        case 1:
            if (dmac.size() == 6) {
                event.packet = vyx::test::ipv4Frame(dmac, smac, vlan, asBytes(in.bytes(4)), asBytes(in.bytes(4)),
                                                    protocol, srcPort, dstPort, 64);
            }
            break;
        default: {
            const std::vector<uint8_t> src = asBytes(in.bytes(16));
            const std::vector<uint8_t> dst = asBytes(in.bytes(16));
            if (dmac.size() == 6 && src.size() == 16 && dst.size() == 16) {
                event.packet = vyx::test::ipv6Frame(dmac, smac, vlan, src, dst, protocol, srcPort, dstPort);
            }
            break;
        }
        }

        // The reference gets only this event and its index. The builder has also seen every
        // earlier row, so any carried state that changes a cell shows up as a mismatch.
        const std::vector<std::string> expected = reference::rawRowCells(netDb, ifNames, event, index);
        cells.extract(event, index);
        std::vector<std::string> actual;
        for (size_t c = 0; c < VyxRawRowCells::kColumns; ++c) {
            actual.push_back(cells.cell(c));
        }
        VYX_FUZZ_CHECK(actual == expected, "row " << index << " (" << event.timestamp.tv_sec << " s "
                                                  << event.timestamp.tv_nsec << " ns): " << joinCells(actual)
                                                  << "\ninstead of " << joinCells(expected));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    // The first byte modulo 5 picks the target. A value of 4 goes to the raw rows, so byte 9 runs
    // fuzzRawRows.
    switch (in.u8() % 5) {
    case 0:
        fuzzWrapText(in);
        break;
    case 1:
        fuzzDropReason(in);
        break;
    case 2:
        fuzzIpPort(in);
        break;
    case 3:
        fuzzAclRule(in);
        break;
    default:
        fuzzRawRows(in);
        break;
    }
    // Mismatches are reported by VYX_FUZZ_CHECK, so the return value is 0 for every input.
    return 0;
}
