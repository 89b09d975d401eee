#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"
#include "vyxevent.h"

namespace vyx {
namespace test {

// Cells of the data rows of a rendered table. Column bounds come from the separator line; a data
// row starts at a line whose first column is not blank. Each cell is its lines with trailing
// blanks removed, joined by "\n", without the empty lines that pad a row to its tallest cell.
inline std::vector<std::vector<std::string>> dataRows(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    size_t sep = 0;
    while (sep < lines.size() && (lines[sep].empty() || lines[sep][0] != '-')) {
        ++sep;
    }
    std::vector<std::pair<size_t, size_t>> columns;
    if (sep == lines.size()) {
        return {};
    }
    const std::string& rule = lines[sep];
    for (size_t i = 0; i < rule.size();) {
        size_t end = rule.find(' ', i);
        if (end == std::string::npos) {
            end = rule.size();
        }
        columns.emplace_back(i, end - i);
        i = end + 1;
    }
    auto trimRight = [](std::string s) {
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    };
    std::vector<std::vector<std::vector<std::string>>> rows;
    for (size_t l = sep + 1; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        std::vector<std::string> parts;
        for (const auto& column : columns) {
            parts.push_back(column.first < line.size() ? trimRight(line.substr(column.first, column.second)) : "");
        }
        if (!parts.empty() && !parts[0].empty()) {
            rows.emplace_back(columns.size());
        }
        if (rows.empty()) {
            continue;
        }
        for (size_t c = 0; c < columns.size(); ++c) {
            rows.back()[c].push_back(parts[c]);
        }
    }
    std::vector<std::vector<std::string>> cells;
    for (auto& row : rows) {
        cells.emplace_back();
        for (auto& cellLines : row) {
            while (!cellLines.empty() && cellLines.back().empty()) {
                cellLines.pop_back();
            }
            std::string cell;
            for (size_t i = 0; i < cellLines.size(); ++i) {
                cell += (i == 0 ? "" : "\n") + cellLines[i];
            }
            cells.back().push_back(cell);
        }
    }
    return cells;
}

// An Ethernet frame carrying IPv4 and a TCP or UDP header (by protocol 6 or 17; any other
// protocol gets no L4 header), behind one 802.1Q tag when vlan is not negative, padded with
// zeros to frameSize bytes.
inline std::vector<uint8_t> ipv4Frame(const std::vector<uint8_t>& dmac, const std::vector<uint8_t>& smac, int vlan,
                                      const std::vector<uint8_t>& srcIp, const std::vector<uint8_t>& dstIp,
                                      uint8_t protocol, uint16_t srcPort, uint16_t dstPort, size_t frameSize)
{
    std::vector<uint8_t> f(dmac);
    f.insert(f.end(), smac.begin(), smac.end());
    if (vlan >= 0) {
        f.insert(f.end(), {0x81, 0x00, static_cast<uint8_t>(vlan >> 8), static_cast<uint8_t>(vlan & 0xff)});
    }
    f.insert(f.end(), {0x08, 0x00});
    size_t ipStart = f.size();
    size_t ipLength = frameSize - ipStart;
    f.insert(f.end(), {0x45, 0x00, static_cast<uint8_t>(ipLength >> 8), static_cast<uint8_t>(ipLength & 0xff), 0x00,
                       0x01, 0x00, 0x00, 0x40, protocol, 0x00, 0x00});
    f.insert(f.end(), srcIp.begin(), srcIp.end());
    f.insert(f.end(), dstIp.begin(), dstIp.end());
    std::vector<uint8_t> ports{static_cast<uint8_t>(srcPort >> 8), static_cast<uint8_t>(srcPort & 0xff),
                               static_cast<uint8_t>(dstPort >> 8), static_cast<uint8_t>(dstPort & 0xff)};
    if (protocol == 6) {
        f.insert(f.end(), ports.begin(), ports.end());
        f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x02, 0x04, 0x00, 0, 0, 0, 0});
    } else if (protocol == 17) {
        size_t udpLength = ipLength - 20;
        f.insert(f.end(), ports.begin(), ports.end());
        f.insert(f.end(), {static_cast<uint8_t>(udpLength >> 8), static_cast<uint8_t>(udpLength & 0xff), 0, 0});
    }
    f.resize(frameSize, 0);
    return f;
}

// An Ethernet frame carrying IPv6 and a TCP or UDP header (by next header 6 or 17; any other
// value gets no L4 header), behind one 802.1Q tag when vlan is not negative.
inline std::vector<uint8_t> ipv6Frame(const std::vector<uint8_t>& dmac, const std::vector<uint8_t>& smac, int vlan,
                                      const std::vector<uint8_t>& srcIp, const std::vector<uint8_t>& dstIp,
                                      uint8_t nextHeader, uint16_t srcPort, uint16_t dstPort)
{
    std::vector<uint8_t> f(dmac);
    f.insert(f.end(), smac.begin(), smac.end());
    if (vlan >= 0) {
        f.insert(f.end(), {0x81, 0x00, static_cast<uint8_t>(vlan >> 8), static_cast<uint8_t>(vlan & 0xff)});
    }
    f.insert(f.end(), {0x86, 0xdd});
    const size_t payload = nextHeader == 6 ? 20 : (nextHeader == 17 ? 8 : 0);
    f.insert(f.end(), {0x60, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(payload), nextHeader, 0x40});
    f.insert(f.end(), srcIp.begin(), srcIp.end());
    f.insert(f.end(), dstIp.begin(), dstIp.end());
    std::vector<uint8_t> ports{static_cast<uint8_t>(srcPort >> 8), static_cast<uint8_t>(srcPort & 0xff),
                               static_cast<uint8_t>(dstPort >> 8), static_cast<uint8_t>(dstPort & 0xff)};
    if (nextHeader == 6) {
        f.insert(f.end(), ports.begin(), ports.end());
        f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0x50, 0x02, 0x04, 0x00, 0, 0, 0, 0});
    } else if (nextHeader == 17) {
        f.insert(f.end(), ports.begin(), ports.end());
        f.insert(f.end(), {0x00, 0x08, 0, 0});
    }
    return f;
}

// 64 typical drops for the benchmarks: 64-byte TCP frames behind a VLAN tag, with reason texts
// that wrap onto two lines.
inline std::vector<VyxRawEvent> typicalEvents()
{
    std::vector<VyxRawEvent> events;
    for (uint8_t i = 0; i < 64; ++i) {
        VyxRawEvent e;
        e.dropGroup = (i % 4 == 0) ? VYX_DROP_REASON_GROUP_BUFFER_E : VYX_DROP_REASON_GROUP_L2_E;
        e.ingressPort = 1u + i % 32;
        e.egressPort = 33u + i % 32;
        e.timestamp = {1700000000 + i, 1000000L * i};
        e.reason.severity = VYX_SEVERITY_WARN_E;
        e.reason.description = "Source MAC is multicast";
        e.reason.recommendedAction = "Bad packet was received from the peer";
        e.packet = vyx::test::ipv4Frame({0x00, 0x1a, 0x2b, 0x3c, 0x4d, i}, {0x02, 0x00, 0x00, 0xaa, 0xbb, i},
                                        100 + i, {10, 0, i, 1}, {192, 168, 100, i}, 6,
                                        static_cast<uint16_t>(1024 + i), 22, 64);
        events.push_back(e);
    }
    return events;
}

} // namespace test
} // namespace vyx
