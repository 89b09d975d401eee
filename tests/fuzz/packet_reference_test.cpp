// The fuzz target's reference decoder against the frames PcapPlusPlus itself decoded: an
// oracle that disagrees with the real library would only report false faults.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "packet_reference.h"
#include "test_files.h"

namespace {

// The path comes from VYX_PACKET_FIXTURES when that variable is set and non-empty, and from the
// build's fixtures directory otherwise.
std::string fixturePath()
{
    const char* path = std::getenv("VYX_PACKET_FIXTURES");
    return path != nullptr && *path != '\0' ? path : VYX_FIXTURES_DIR "/packet-decoding.json";
}

// Each case holds a frame in hex and the fields recorded for it. The VLAN and IP groups are
// compared only when present, since a JSON null there means absent.
TEST(PacketReferenceTest, AgreesWithEveryRecordedFrame)
{
    std::ifstream in(fixturePath());
    ASSERT_TRUE(in.is_open()) << fixturePath();
    Json::Value root;
    in >> root;
    const Json::Value& cases = root["cases"];
    ASSERT_GT(cases.size(), 0u);
    for (const Json::Value& c : cases) {
        const std::vector<uint8_t> frame = vyx::test::fromHex(c["packet_hex"].asString());
        const Json::Value& want = c["expected"];
        const vyx::fuzz::RefFields got = vyx::fuzz::referenceFields(frame.data(), frame.size());
        SCOPED_TRACE(c["name"].asString() + " " + c["packet_hex"].asString());
        // A disagreement on whether the frame decodes ends the test. Frames that neither side
        // decodes skip the field checks.
        ASSERT_EQ(got.decoded, want["decoded"].asBool());
        if (!got.decoded) {
            continue;
        }
        EXPECT_EQ(got.smac, want["smac"].asString());
        EXPECT_EQ(got.dmac, want["dmac"].asString());
        EXPECT_EQ(got.ethType, want["ethtype"].asInt());
        EXPECT_EQ(got.hasVlan, !want["vlan"].isNull());
        if (got.hasVlan) {
            // The VLAN ID is recorded as a string, so it is compared in text form.
            EXPECT_EQ(std::to_string(got.vlan), want["vlan"].asString());
        }
        EXPECT_EQ(got.hasIp, !want["src_ip"].isNull());
        if (got.hasIp) {
            EXPECT_EQ(got.srcIp, want["src_ip"].asString());
            EXPECT_EQ(got.dstIp, want["dst_ip"].asString());
            EXPECT_EQ(got.ipProto, want["ip_proto"].asInt());
            EXPECT_EQ(got.srcPort, want["src_port"].asInt());
            EXPECT_EQ(got.dstPort, want["dst_port"].asInt());
        }
    }
}

} // namespace
