// A frame through the packet decoder and through the raw-event table: the decoder's layers and
// the row's packet cells must be what PcapPlusPlus's parsing rules (packet_reference.h) and the
// raw table's decoding steps give.
#include <EthLayer.h>
#include <IPv4Layer.h>
#include <IPv6Layer.h>
#include <Layer.h>
#include <Packet.h>
#include <RawPacket.h>
#include <TcpLayer.h>
#include <UdpLayer.h>
#include <VlanLayer.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../vyxtable/fake_names.h"
#include "fuzz_check.h"
#include "packet_reference.h"
#include "vyxtable.h"

namespace {

using vyx::fuzz::LayerKind;
using vyx::fuzz::printable;
using vyx::fuzz::RefFields;
using vyx::fuzz::RefLayer;

// Maps a kind index to the name used in failure messages. Callers pass a LayerKind value cast to
// int, or 6 for anything else, so the table's order must follow the LayerKind enum.
const char* kindName(int kind)
{
    static const char* const names[] = {"Eth", "Vlan", "IPv4", "IPv6", "Tcp", "Udp", "other"};
    return names[kind];
}

// Classifies a decoder layer by its dynamic type into the same integer space as LayerKind, so the
// decoder's layers can be compared with the reference's. A layer of any other class yields 6, the
// "other" slot of kindName.
int kindOf(pcpp::Layer* layer)
{
    if (dynamic_cast<pcpp::EthLayer*>(layer) != nullptr) {
        return static_cast<int>(LayerKind::Eth);
    }
    if (dynamic_cast<pcpp::VlanLayer*>(layer) != nullptr) {
        return static_cast<int>(LayerKind::Vlan);
    }
    if (dynamic_cast<pcpp::IPv4Layer*>(layer) != nullptr) {
        return static_cast<int>(LayerKind::IPv4);
    }
    if (dynamic_cast<pcpp::IPv6Layer*>(layer) != nullptr) {
        return static_cast<int>(LayerKind::IPv6);
    }
    if (dynamic_cast<pcpp::TcpLayer*>(layer) != nullptr) {
        return static_cast<int>(LayerKind::Tcp);
    }
    if (dynamic_cast<pcpp::UdpLayer*>(layer) != nullptr) {
        return static_cast<int>(LayerKind::Udp);
    }
    // 6 is one past the last LayerKind value (Udp is 5), the slot kindName prints as "other".
    return 6;
}

// Renders the input as lowercase hex, two digits per byte, so every failure message carries the
// frame that reproduces it; for example, bytes 0x0a 0xff give "0aff".
std::string hexOf(const uint8_t* data, size_t size)
{
    std::string hex;
    // Two hex digits plus the NUL that snprintf writes.
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", data[i]);
        hex += pair;
    }
    return hex;
}

// Walks the decoder's layer chain in step with the reference list. For each expected layer the
// decoder must have a layer of the same kind, starting at the same byte of the input. IP layers
// must also cover the same length, and VLAN layers must report the same ID.
void checkLayers(const uint8_t* data, size_t size)
{
    const std::vector<RefLayer> expected = vyx::fuzz::referenceLayers(data, size);
    // The time stamp plays no part in decoding, so a zeroed one is enough.
    timespec zero{};
    // The false argument tells RawPacket not to delete the fuzzer's buffer when it is destroyed.
    pcpp::RawPacket raw(data, static_cast<int>(size), zero, false, pcpp::LINKTYPE_ETHERNET);
    pcpp::Packet packet(&raw);
    pcpp::Layer* layer = packet.getFirstLayer();
    // The layer pointer advances with the index. The first check of each pass requires the layer
    // to exist before anything on it is read.
    for (size_t i = 0; i < expected.size(); ++i, layer = layer->getNextLayer()) {
        const RefLayer& want = expected[i];
        VYX_FUZZ_CHECK(layer != nullptr, "layer " << i << " (" << kindName(static_cast<int>(want.kind))
                                                  << ") missing in " << hexOf(data, size));
        const int kind = kindOf(layer);
        VYX_FUZZ_CHECK(kind == static_cast<int>(want.kind), "layer " << i << " is " << kindName(kind) << ", expected "
                                                                     << kindName(static_cast<int>(want.kind)) << " in "
                                                                     << hexOf(data, size));
        // The start is compared as an address: the layer must begin at data + offset, where offset
        // is the value the reference derived for that layer.
        VYX_FUZZ_CHECK(layer->getData() == data + want.offset,
                       "layer " << i << " starts at " << (layer->getData() - data) << ", expected " << want.offset
                                << " in " << hexOf(data, size));
        // Lengths are compared only for IP layers, where the total-length or payload-length field
        // can trim a layer below the rest of the frame.
        if (want.kind == LayerKind::IPv4 || want.kind == LayerKind::IPv6) {
            VYX_FUZZ_CHECK(layer->getDataLen() == want.length, "IP layer of " << layer->getDataLen()
                                                                              << " bytes, expected " << want.length
                                                                              << " in " << hexOf(data, size));
        }
        if (want.kind == LayerKind::Vlan) {
            // The VLAN ID is the low 12 bits of the tag's first two bytes. For example, bytes 0x20
            // 0x64 give 0x2064 & 0x0fff = 0x064 = 100; the top four bits are not part of the ID.
            const uint16_t id = static_cast<uint16_t>(((data[want.offset] << 8) | data[want.offset + 1]) & 0x0fff);
            VYX_FUZZ_CHECK(static_cast<pcpp::VlanLayer*>(layer)->getVlanID() == id, "VLAN ID in " << hexOf(data, size));
        }
    }
    // Once the expected layers are used up, the decoder may still have one more layer right after
    // them, but only of a kind outside the six, such as a payload.
    if (layer != nullptr) {
        VYX_FUZZ_CHECK(kindOf(layer) == 6, "unexpected " << kindName(kindOf(layer)) << " layer " << expected.size()
                                                         << " in " << hexOf(data, size));
    }
}

// The cells of the one data row of a rendered table, each joined across its lines. Columns are
// read off the separator line below the header: one run of '-' per column.
std::vector<std::string> rowCells(const std::string& table)
{
    // Splits on '\n'. Text after the last line feed is not kept, so an unterminated last line is
    // dropped.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = table.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(table.substr(start, end - start));
    }
    // The separator is the first non-empty line made only of '-' and ' '. The header lines above
    // it are skipped.
    size_t separator = 0;
    while (separator < lines.size() &&
           (lines[separator].empty() || lines[separator].find_first_not_of("- ") != std::string::npos)) {
        ++separator;
    }
    std::vector<std::string> cells;
    // No separator means no columns, and the empty result then fails the 14-column check in
    // checkRow.
    if (separator == lines.size()) {
        return cells;
    }
    const std::string& runs = lines[separator];
    // Each run of '-' fixes one column's span [at, end). For example, "--- -----" gives the spans
    // [0,3) and [4,9).
    for (size_t at = runs.find('-'); at != std::string::npos; at = runs.find('-', at)) {
        size_t end = runs.find(' ', at);
        if (end == std::string::npos) {
            end = runs.size();
        }
        std::string cell;
        // A wrapped cell is rebuilt by joining its slice of every line below the separator. A line
        // shorter than the column start adds nothing, and substr cuts a slice short at the end of
        // a shorter line.
        for (size_t row = separator + 1; row < lines.size(); ++row) {
            if (lines[row].size() > at) {
                cell += lines[row].substr(at, end - at);
            }
        }
        cells.push_back(cell);
        at = end;
    }
    return cells;
}

// Line breaks and blanks that wrapping and padding add or drop are not compared.
std::string squeezed(const std::string& text)
{
    // Drops every space and line feed, so "ab cd" and "abc\nd" both become "abcd".
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

// A known name is shown as it is; an unknown number falls back to lowercase hex with a "0x"
// prefix, so 4660 becomes "0x1234".
std::string nameOrHex(bool known, const std::string& name, unsigned value)
{
    if (known) {
        return name;
    }
    // Room for "0x", up to eight hex digits of an unsigned, and the NUL.
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%x", value);
    return hex;
}

// Builds the expected address cell. With no port (-1) the cell is the bare address. Otherwise it
// is address:port, and a " (service)" suffix is added only when the name database knows both the
// protocol name and the service for that port.
std::string ipPortCell(const vyx::test::FakeNetDB& names, const std::string& address, int port, uint8_t proto)
{
    if (port == -1) {
        return address;
    }
    // A ':' marks the IPv6 text form, whose own colons would otherwise run into the port
    // separator.
    std::string text = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    text += ":" + std::to_string(port);
    std::string protoName;
    std::string service;
    if (names.getIpProtocolName(protoName, proto) &&
        names.getServiceName(service, static_cast<unsigned short>(port), protoName)) {
        text += " (" + service + ")";
    }
    return text;
}

// Feeds the frame through the raw-event table formatter as a single event. It then compares seven
// packet cells of the rendered row with what the reference fields predict, with "N/A" for anything
// the reference did not find.
void checkRow(const uint8_t* data, size_t size)
{
    vyx::test::FakeNetDB names;
    vyx::test::FakeIfNameCache interfaces;
    VyxRawTableFormatter table(names, interfaces);
    VyxRawEvent event;
    event.packet.assign(data, data + size);
    // Ingress port, drop group and reason are fixed, so only the packet bytes vary between runs.
    event.ingressPort = 1;
    event.dropGroup = VYX_DROP_REASON_GROUP_L2_E;
    event.reason.severity = VYX_SEVERITY_WARN_E;
    event.reason.description = "Fuzzed frame";
    // The first entry added to a fresh table must be given the number 1.
    VYX_FUZZ_CHECK(table.addEntry(event) == 1, "first row number");
    const std::string text = table.toString();
    const std::vector<std::string> cells = rowCells(text);
    // 14 columns are expected; the packet cells checked below sit at indices 4 to 10.
    VYX_FUZZ_CHECK(cells.size() == 14, cells.size() << " columns in\n" << text);

    // The reference decodes the same frame independently. Its flags decide which expected cells
    // are "N/A".
    const RefFields f = vyx::fuzz::referenceFields(data, size);
    const std::string na = "N/A";
    std::string ethName;
    std::string protoName;
    // Whether each lookup succeeds decides whether a name or a hex number is expected for that
    // cell.
    const bool ethKnown = names.getEthProtocolName(ethName, f.ethType);
    const bool protoKnown = names.getIpProtocolName(protoName, f.ipProto);
    const struct {
        size_t column;
        const char* title;
        std::string value;
    } expected[] = {
        {4, "VLAN", f.hasVlan ? std::to_string(f.vlan) : na},
        {5, "sMAC", f.decoded ? f.smac : na},
        {6, "dMAC", f.decoded ? f.dmac : na},
        {7, "EthType", f.decoded ? nameOrHex(ethKnown, ethName, f.ethType) : na},
        {8, "Src IP:Port", f.hasIp ? ipPortCell(names, f.srcIp, f.srcPort, f.ipProto) : na},
        {9, "Dst IP:Port", f.hasIp ? ipPortCell(names, f.dstIp, f.dstPort, f.ipProto) : na},
        {10, "IP Proto", f.hasIp ? nameOrHex(protoKnown, protoName, f.ipProto) : na},
    };
    for (const auto& cell : expected) {
        // Both sides are squeezed, so wrapping and padding in the table do not matter, only the
        // characters.
        VYX_FUZZ_CHECK(squeezed(cells[cell.column]) == squeezed(cell.value),
                       cell.title << " cell " << printable(cells[cell.column]) << ", expected " << printable(cell.value)
                                  << " for " << hexOf(data, size) << "\n"
                                  << text);
    }
}

} // namespace

// Each input is one Ethernet frame, checked first against the decoder's layers and then against
// the table's row. Returning 0 marks the run as done for libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkLayers(data, size);
    checkRow(data, size);
    return 0;
}
