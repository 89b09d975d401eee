// Every frame of the shared packet-decoding fixture, as the raw-event table shows it.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_names.h"
#include "table_text.h"
#include "vyxtable.h"

namespace {

// Uses VYX_PACKET_FIXTURES when it is set to a non-empty path, so a run can point at another
// fixture file; otherwise it takes the JSON file under the build's VYX_FIXTURES_DIR.
std::string fixturePath()
{
    const char* path = std::getenv("VYX_PACKET_FIXTURES");
    if (path != nullptr && *path != '\0') {
        return path;
    }
    return std::string(VYX_FIXTURES_DIR) + "/packet-decoding.json";
}

// The parsed table loses blanks at the ends of lines, so the expectation does too.
std::string trimLineEnds(const std::string& text)
{
    std::istringstream in(text);
    std::string result;
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        // Only spaces are cut; on an all-blank line find_last_not_of gives npos, and npos + 1
        // wraps to 0, so the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        result += (first ? "" : "\n") + line;
        first = false;
    }
    return result;
}

TEST(RawTablePacketFixture, EveryFrameGivesTheDecodedCells)
{
    std::ifstream in(fixturePath());
    ASSERT_TRUE(in) << "cannot read " << fixturePath();
    Json::Value root;
    in >> root;
    const Json::Value& cases = root["cases"];
    ASSERT_GT(cases.size(), 0u);

    vyx::test::FakeNetDB netDb;
    vyx::test::FakeIfNameCache ifNames;
    const std::string na = "N/A";
    for (const Json::Value& c : cases) {
        SCOPED_TRACE(c["name"].asString() + ": " + c["packet_hex"].asString());
        const Json::Value& e = c["expected"];

        VyxRawEvent event;
        // The group and ingress port are the same for every case, so only the frame's bytes decide
        // the compared cells.
        event.dropGroup = VYX_DROP_REASON_GROUP_L3_E;
        event.ingressPort = 1;
        event.packet = vyx::test::fromHex(c["packet_hex"].asString());
        VyxRawTableFormatter formatter(netDb, ifNames);
        ASSERT_EQ(formatter.addEntry(event), 1);
        auto rows = vyx::test::dataRows(formatter.toString());
        ASSERT_EQ(rows.size(), 1u);
        const std::vector<std::string>& row = rows[0];
        // Cells 4 to 10 are VLAN, sMAC, dMAC, EthType, Src IP:Port, Dst IP:Port and IP Proto; the
        // row number, timestamp and ports before them and the drop columns after them are not
        // compared.
        std::vector<std::string> actual(row.begin() + 4, row.begin() + 11);

        // A frame the fixture marks undecoded expects N/A in all seven cells; a decoded frame
        // without src_ip keeps N/A in the three IP cells.
        std::vector<std::string> expected(7, na);
        if (e["decoded"].asBool()) {
            expected[0] = e["vlan"].isNull() ? na : e["vlan"].asString();
            expected[1] = e["smac"].asString();
            expected[2] = e["dmac"].asString();
            expected[3] = formatEthType(netDb, static_cast<uint16_t>(e["ethtype"].asUInt()));
            if (!e["src_ip"].isNull()) {
                uint16_t protocol = static_cast<uint16_t>(e["ip_proto"].asUInt());
                expected[4] = trimLineEnds(formatIpPort(netDb, e["src_ip"].asString(), e["src_port"].asInt(), protocol));
                expected[5] = trimLineEnds(formatIpPort(netDb, e["dst_ip"].asString(), e["dst_port"].asInt(), protocol));
                expected[6] = formatIpProtocol(netDb, protocol);
            }
        }
        EXPECT_EQ(actual, expected);
    }
}

} // namespace
