// Packet decoding: the recorded frames through the raw table's decoding
// steps, and the layer chains of frames those records do not cover.
#include <gtest/gtest.h>

#include <json/json.h>

#include <EthLayer.h>
#include <IPv4Layer.h>
#include <IPv6Layer.h>
#include <IpAddress.h>
#include <Layer.h>
#include <MacAddress.h>
#include <Packet.h>
#include <PayloadLayer.h>
#include <RawPacket.h>
#include <TcpLayer.h>
#include <UdpLayer.h>
#include <VlanLayer.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

using vyx::test::fromHex;

// Checks the PcapPlusPlus parsing that the raw table relies on. decodeLikeRawTable repeats the
// table's steps and is compared with every case of a JSON fixture, found through
// VYX_PACKET_FIXTURES when that is set and not empty, otherwise in the compiled-in fixtures
// directory. The other tests build frames from hex pieces and copy them into ExactFrame, so a
// sanitizer run flags reads past the end. They compare the layer chain as describeLayers writes
// it, and expectLayersInside checks each layer's bounds and links. Address texts are checked
// against inet_ntop's form.
std::string fixturePath()
{
    const char* path = std::getenv("VYX_PACKET_FIXTURES");
    return path != nullptr && *path != '\0' ? path : VYX_FIXTURES_DIR "/packet-decoding.json";
}

// Big-endian 16-bit value: {0x12, 0x34} gives 0x1234; used for the EtherType and the ports.
uint16_t be16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// What the raw-event table takes from a packet.
struct Decoded {
    // Set once an Ethernet layer is found. Every optional stays empty until its step is reached,
    // so the empty fields show where decoding stopped.
    bool decoded = false;
    std::optional<std::string> smac;
    std::optional<std::string> dmac;
    std::optional<std::string> vlan;
    // The EtherType right after the MACs, which on a tagged frame is the tag's type rather than
    // the IP type.
    std::optional<int> ethtype;
    std::optional<std::string> srcIp;
    std::optional<std::string> dstIp;
    std::optional<int> ipProto;
    // -1 when an IP layer exists but no TCP or UDP layer follows it; empty when no IP layer was
    // reached.
    std::optional<int> srcPort;
    std::optional<int> dstPort;
};

// The raw table's decoding of one packet, step by step.
Decoded decodeLikeRawTable(const std::vector<uint8_t>& bytes)
{
    Decoded d;
    // A frame shorter than an Ethernet header is not decoded: decoded stays false and nothing is
    // set.
    if (bytes.size() < 14) {
        return d;
    }
    timespec zero = {0, 0};
    // false leaves the bytes owned by the vector; LINKTYPE_ETHERNET requests Ethernet parsing.
    pcpp::RawPacket raw(bytes.data(), static_cast<int>(bytes.size()), zero, false, pcpp::LINKTYPE_ETHERNET);
    pcpp::Packet packet(&raw);
    auto* eth = packet.getLayerOfType<pcpp::EthLayer>();
    if (eth == nullptr) {
        return d;
    }
    d.decoded = true;
    // The MACs and the EtherType are read from raw header offsets 6, 0 and 12 rather than through
    // the layer's accessors.
    const uint8_t* header = eth->getData();
    d.smac = pcpp::MacAddress(header + 6).toString();
    d.dmac = pcpp::MacAddress(header).toString();
    d.ethtype = be16(header + 12);

    pcpp::Layer* next = eth->getNextLayer();
    if (next == nullptr) {
        return d;
    }
    // Only one tag is stepped over. Behind a second tag, next is another VlanLayer, which is
    // neither IP layer, so the addresses stay empty.
    if (auto* vlan = dynamic_cast<pcpp::VlanLayer*>(next)) {
        d.vlan = std::to_string(vlan->getVlanID());
        next = vlan->getNextLayer();
        if (next == nullptr) {
            return d;
        }
    }
    const uint8_t* ip = next->getData();
    if (dynamic_cast<pcpp::IPv4Layer*>(next) != nullptr) {
        // Fixed header offsets: IPv4 source 12, destination 16, protocol 9; IPv6 source 8,
        // destination 24, next header 6. With an IPv6 extension, ipProto is therefore the
        // extension's type, not the transport's.
        d.srcIp = pcpp::IPv4Address(ip + 12).toString();
        d.dstIp = pcpp::IPv4Address(ip + 16).toString();
        d.ipProto = ip[9];
    } else if (dynamic_cast<pcpp::IPv6Layer*>(next) != nullptr) {
        d.srcIp = pcpp::IPv6Address(ip + 8).toString();
        d.dstIp = pcpp::IPv6Address(ip + 24).toString();
        d.ipProto = ip[6];
    } else {
        return d;
    }
    // Set before the transport check, so every IP packet reports ports, with -1 meaning none.
    d.srcPort = -1;
    d.dstPort = -1;
    pcpp::Layer* transport = next->getNextLayer();
    if (transport != nullptr && (dynamic_cast<pcpp::TcpLayer*>(transport) != nullptr ||
                                 dynamic_cast<pcpp::UdpLayer*>(transport) != nullptr)) {
        // TCP and UDP headers both begin with the source port and then the destination port.
        d.srcPort = be16(transport->getData());
        d.dstPort = be16(transport->getData() + 2);
    }
    return d;
}

// Text of an optional for comparison with the fixture: empty gives "null", otherwise the streamed
// value, so integers appear in decimal.
template <typename T>
std::string show(const std::optional<T>& value)
{
    if (!value) {
        return "null";
    }
    std::ostringstream out;
    out << *value;
    return out.str();
}

std::string expectedText(const Json::Value& v)
{
    // The fixture's side of the same form: JSON null is "null", strings stay as they are and
    // numbers go through asInt, so both sides meet as decimal text.
    return v.isNull() ? "null" : (v.isString() ? v.asString() : std::to_string(v.asInt()));
}

TEST(PcppFixtures, EveryRecordedFrameDecodesAsRecorded)
{
    std::ifstream file(fixturePath());
    ASSERT_TRUE(file) << "cannot open " << fixturePath();
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    // A parse failure stops the test and shows the reader's error text.
    ASSERT_TRUE(Json::parseFromStream(builder, file, &root, &errors)) << errors;
    const Json::Value& cases = root["cases"];
    ASSERT_TRUE(cases.isArray());
    // An empty array would let the loop below pass without checking anything.
    ASSERT_GT(cases.size(), 0U);
    for (const auto& entry : cases) {
        // The trace names the case and its frame, so a failing field points at the fixture entry.
        SCOPED_TRACE(entry["name"].asString() + " " + entry["packet_hex"].asString());
        const Decoded d = decodeLikeRawTable(fromHex(entry["packet_hex"].asString()));
        const Json::Value& e = entry["expected"];
        EXPECT_EQ(d.decoded, e["decoded"].asBool());
        EXPECT_EQ(show(d.smac), expectedText(e["smac"]));
        EXPECT_EQ(show(d.dmac), expectedText(e["dmac"]));
        EXPECT_EQ(show(d.vlan), expectedText(e["vlan"]));
        EXPECT_EQ(show(d.ethtype), expectedText(e["ethtype"]));
        EXPECT_EQ(show(d.srcIp), expectedText(e["src_ip"]));
        EXPECT_EQ(show(d.dstIp), expectedText(e["dst_ip"]));
        EXPECT_EQ(show(d.ipProto), expectedText(e["ip_proto"]));
        EXPECT_EQ(show(d.srcPort), expectedText(e["src_port"]));
        EXPECT_EQ(show(d.dstPort), expectedText(e["dst_port"]));
    }
}

// The layer chain as "Name(header/data)" entries.
std::string describeLayers(const pcpp::Packet& packet)
{
    std::string text;
    for (pcpp::Layer* layer = packet.getFirstLayer(); layer != nullptr; layer = layer->getNextLayer()) {
        const char* name = "?";
        // A layer of any class not listed here is named "?".
        if (dynamic_cast<pcpp::EthLayer*>(layer) != nullptr) {
            name = "Eth";
        } else if (dynamic_cast<pcpp::VlanLayer*>(layer) != nullptr) {
            name = "VLAN";
        } else if (dynamic_cast<pcpp::IPv4Layer*>(layer) != nullptr) {
            name = "IPv4";
        } else if (dynamic_cast<pcpp::IPv6Layer*>(layer) != nullptr) {
            name = "IPv6";
        } else if (dynamic_cast<pcpp::TcpLayer*>(layer) != nullptr) {
            name = "TCP";
        } else if (dynamic_cast<pcpp::UdpLayer*>(layer) != nullptr) {
            name = "UDP";
        } else if (dynamic_cast<pcpp::PayloadLayer*>(layer) != nullptr) {
            name = "Payload";
        }
        if (!text.empty()) {
            text += " ";
        }
        // The header length is the layer's own header. The data length covers the layer and the
        // layers after it, so the first layer's data spans the whole parsed frame.
        text += std::string(name) + "(" + std::to_string(layer->getHeaderLen()) + "/" +
                std::to_string(layer->getDataLen()) + ")";
    }
    return text;
}

// Destination MAC, then source MAC, 12 bytes; each frame appends its EtherType.
const std::string kMacs = "001a2b3c4d5e020000aabb01";
const std::string kIPv4Addrs = "0a000001c0a864c8";
// Two 16-byte addresses that end every ipv6() header.
const std::string kIPv6Addrs = "fe800000000000000000000000000001" "20010db800000000aaaabbbbccccdddd";
// 20 bytes, the size of a TCP header without options.
const std::string kTcp = "0001000200000000000000005002040000000000";
// 8 bytes, the size of a UDP header.
const std::string kUdp = "000100020008" "0000";

std::string ipv4(const std::string& ihlAndVersion, const std::string& totalLen, const std::string& proto)
{
    // A 20-byte IPv4 header. Callers choose the version/IHL byte, the total length and the
    // protocol; the checksum field stays zero.
    return ihlAndVersion + "00" + totalLen + "00010000" + "40" + proto + "0000" + kIPv4Addrs;
}

std::string ipv6(const std::string& payloadLen, const std::string& nextHeader)
{
    // A 40-byte IPv6 header with the caller's payload length and next header; the rest is always
    // the same.
    return "60000000" + payloadLen + nextHeader + "40" + kIPv6Addrs;
}

// A frame in a heap block of exactly its size, so the sanitizer run catches any read past its end.
class ExactFrame {
public:
    explicit ExactFrame(const std::vector<uint8_t>& bytes) : m_Size(bytes.size()), m_Bytes(new uint8_t[bytes.size()])
    {
        std::copy(bytes.begin(), bytes.end(), m_Bytes.get());
    }
    const uint8_t* data() const { return m_Bytes.get(); }
    size_t size() const { return m_Size; }

private:
    size_t m_Size;
    std::unique_ptr<uint8_t[]> m_Bytes;
};

// Every layer lies inside the frame and follows the one before it. (A header may be longer
// than its layer: PcapPlusPlus counts an IPv6 extension in full even when the frame ends inside it.)
void expectLayersInside(const pcpp::Packet& packet, const ExactFrame& frame)
{
    for (pcpp::Layer* layer = packet.getFirstLayer(); layer != nullptr; layer = layer->getNextLayer()) {
        EXPECT_GE(layer->getData(), frame.data());
        EXPECT_LE(layer->getData() + layer->getDataLen(), frame.data() + frame.size());
        if (layer->getPrevLayer() != nullptr) {
            // The previous and next links must agree in both directions.
            EXPECT_EQ(layer->getPrevLayer()->getNextLayer(), layer);
            EXPECT_GE(layer->getData(), layer->getPrevLayer()->getData());
        }
    }
}

TEST(PcppLayers, ChainsOfFramesBeyondTheRecords)
{
    struct Case {
        const char* reason;
        std::string hex;
        std::string layers;
    };
    // The trailing-bytes case gives a worked example: 14 + 40 + 8 + 4 = 66 frame bytes. The IPv6
    // layer takes 40 + payload length 8 = 48, so UDP is 8/8. The last 4 bytes belong to no later
    // layer but still count in Eth(14/66).
    const std::vector<Case> cases = {
        {"an 802.3 length frame is no Ethernet II frame", kMacs + "05ff" + "aaaa03000000", "Payload(20/20)"},
        {"EtherType 0x0600 is the lowest Ethernet II value", kMacs + "0600" + "abcd", "Eth(14/16) Payload(2/2)"},
        {"fewer than 14 bytes are an opaque payload", kMacs + "08", "Payload(13/13)"},
        {"a routing header belongs to the IPv6 layer and UDP follows",
         kMacs + "86dd" + ipv6("0014", "2b") + "1100000000000000" + kUdp + "78787878",
         "Eth(14/74) IPv6(48/60) UDP(8/12) Payload(4/4)"},
        {"an authentication header is 4 x (length + 2) bytes",
         kMacs + "86dd" + ipv6("0020", "33") + "060100000000000000000000" + kTcp,
         "Eth(14/86) IPv6(52/72) TCP(20/20)"},
        {"behind a fragment header that is the last extension, nothing is parsed",
         kMacs + "86dd" + ipv6("002c", "00") + "3c00000000000000" + "2c00000000000000" + "0600000000000001" + kTcp,
         "Eth(14/98) IPv6(64/84) Payload(20/20)"},
        {"a fragment header's second byte counts as its length, so its next header lies 16 bytes on",
         kMacs + "86dd" + ipv6("0020", "2c") + "3c01000000000000" + "06ff000000000000" + "1100000000000000" + kUdp,
         "Eth(14/86) IPv6(64/72) UDP(8/8)"},
        {"an extension header cut short by the frame's end still counts in full, and nothing follows",
         kMacs + "86dd" + ipv6("0008", "00") + "1101000000000000", "Eth(14/62) IPv6(56/48)"},
        {"a length byte pointing far past the frame's end: nothing behind the end is read",
         kMacs + "86dd" + ipv6("0010", "2b") + "06ff" + "000000000000" + "3cff000000000000",
         "Eth(14/70) IPv6(2088/56)"},
        {"another extension is read when its first two bytes lie in the frame",
         kMacs + "86dd" + ipv6("000a", "00") + "3c00000000000000" + "1100", "Eth(14/64) IPv6(56/50)"},
        {"with only its first byte in the frame it is not read, and its type names the next layer",
         kMacs + "86dd" + ipv6("0009", "00") + "2b00000000000000" + "11", "Eth(14/63) IPv6(48/49) Payload(1/1)"},
        {"the payload length counts behind the extensions, cutting the bytes past them",
         kMacs + "86dd" + ipv6("0008", "00") + "1100000000000000" + kUdp + "78787878",
         "Eth(14/74) IPv6(48/56) UDP(8/8)"},
        {"an IPv6 header one byte short is payload", kMacs + "86dd" + ipv6("0000", "06").substr(0, 78),
         "Eth(14/53) Payload(39/39)"},
        {"the payload length cuts trailing bytes off the IPv6 layer",
         kMacs + "86dd" + ipv6("0008", "11") + kUdp + "78787878", "Eth(14/66) IPv6(40/48) UDP(8/8)"},
        {"an IPv4 header length beyond the bytes present gives no upper layer",
         kMacs + "0800" + ipv4("4f", "0000", "06") + "0102030405060708090a", "Eth(14/44) IPv4(30/30)"},
        {"a TCP data offset beyond the bytes present is payload",
         kMacs + "0800" + ipv4("45", "0028", "06") + "000100020000000000000000f0020400" "00000000",
         "Eth(14/54) IPv4(20/40) Payload(20/20)"},
        {"TCP options belong to the header, data behind it is payload",
         kMacs + "0800" + ipv4("45", "0030", "06") + "00010002000000000000000060020400000000000101080a" "61626364",
         "Eth(14/62) IPv4(20/48) TCP(24/28) Payload(4/4)"},
        {"an IP protocol other than TCP or UDP is payload",
         kMacs + "0800" + ipv4("45", "0018", "2f") + "00000800", "Eth(14/38) IPv4(20/24) Payload(4/4)"},
        {"UDP behind an 802.1ad and an 802.1Q tag",
         kMacs + "88a8" + "001e" + "8100" + "0028" + "0800" + ipv4("45", "001c", "11") + kUdp,
         "Eth(14/50) VLAN(4/36) VLAN(4/32) IPv4(20/28) UDP(8/8)"},
        {"five tags are all parsed",
         kMacs + "8100" + "0001" + "8100" + "0002" + "8100" + "0003" + "8100" + "0004" + "8100" + "0005" + "86dd" +
             ipv6("0008", "11") + kUdp,
         "Eth(14/82) VLAN(4/68) VLAN(4/64) VLAN(4/60) VLAN(4/56) VLAN(4/52) IPv6(40/48) UDP(8/8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + ": " + c.hex);
        const ExactFrame frame(fromHex(c.hex));
        // false: the RawPacket does not free the block; ExactFrame frees it.
        pcpp::RawPacket raw(frame.data(), static_cast<int>(frame.size()), timespec{0, 0}, false);
        pcpp::Packet packet(&raw);
        EXPECT_EQ(describeLayers(packet), c.layers);
        expectLayersInside(packet, frame);
    }
}

TEST(PcppLayers, EveryCutOfAnExtensionChainParsesInsideTheFrame)
{
    // hop-by-hop, routing, fragment, authentication, destination options, UDP, cut after every
    // byte: the frame ends inside each extension in turn, its length bytes pointing past the end.
    const std::string full = kMacs + "86dd" + ipv6("003c", "00") + "2b00000000000000" + "2c01000000000000" +
                             "0000000000000000" + "3300000000000007" + "3c01000000000000" "00000000" +
                             "1100000000000000" + kUdp;
    const auto bytes = fromHex(full);
    // Every prefix from 1 byte up is parsed, so the frame end falls in turn inside the Ethernet
    // header, the fixed IPv6 header, each extension and the UDP header.
    for (size_t len = 1; len <= bytes.size(); ++len) {
        SCOPED_TRACE("first " + std::to_string(len) + " bytes of " + full);
        const ExactFrame frame(std::vector<uint8_t>(bytes.begin(), bytes.begin() + len));
        pcpp::RawPacket raw(frame.data(), static_cast<int>(frame.size()), timespec{0, 0}, false);
        pcpp::Packet packet(&raw);
        expectLayersInside(packet, frame);
        auto* ip = packet.getLayerOfType<pcpp::IPv6Layer>();
        if (ip != nullptr) {
            // the payload accessors stay inside the layer when the header runs past it
            EXPECT_GE(ip->getLayerPayload(), ip->getData());
            EXPECT_EQ(ip->getLayerPayload() + ip->getLayerPayloadSize(), ip->getData() + ip->getDataLen());
        }
    }
    // The whole frame: the IPv6 header is 40 fixed + 52 extension bytes = 92, its data is 40 +
    // payload length 0x3c (60) = 100, leaving 8 for UDP, and Eth is 14 + 100 = 114.
    const ExactFrame whole(bytes);
    pcpp::RawPacket raw(whole.data(), static_cast<int>(whole.size()), timespec{0, 0}, false);
    pcpp::Packet packet(&raw);
    EXPECT_EQ(describeLayers(packet), "Eth(14/114) IPv6(92/100) UDP(8/8)");
}

TEST(PcppLayers, AccessorsReadTheHeaderFields)
{
    const auto bytes = fromHex(kMacs + "8100" + "a0c8" + "88a8" + "0fff" + "0800" + ipv4("45", "001c", "11") +
                               "3039d431000c0000");
    pcpp::RawPacket raw(bytes.data(), static_cast<int>(bytes.size()), timespec{5, 6}, false);
    pcpp::Packet packet(&raw);
    auto* eth = packet.getLayerOfType<pcpp::EthLayer>();
    ASSERT_NE(eth, nullptr);
    EXPECT_EQ(eth->getSourceMac().toString(), "02:00:00:aa:bb:01");
    EXPECT_EQ(eth->getDestMac().toString(), "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(eth->getEtherType(), 0x8100);
    auto* outer = packet.getLayerOfType<pcpp::VlanLayer>();
    // true searches from the last layer backwards, so this finds the inner tag while the plain
    // call finds the outer one.
    auto* inner = packet.getLayerOfType<pcpp::VlanLayer>(true);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(outer->getVlanID(), 200);
    EXPECT_EQ(outer->getPriority(), 5);
    EXPECT_EQ(inner->getVlanID(), 4095);
    // The search starts after outer, so it reaches the inner tag next.
    EXPECT_EQ(packet.getNextLayerOfType<pcpp::VlanLayer>(outer), inner);
    auto* ip = packet.getLayerOfType<pcpp::IPv4Layer>();
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->getSrcIPv4Address().toString(), "10.0.0.1");
    EXPECT_EQ(ip->getDstIPv4Address().toString(), "192.168.100.200");
    EXPECT_FALSE(ip->isFragment());
    auto* udp = packet.getLayerOfType<pcpp::UdpLayer>();
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->getSrcPort(), 12345);
    EXPECT_EQ(udp->getDstPort(), 54321);
    EXPECT_EQ(packet.getLayerOfType<pcpp::TcpLayer>(), nullptr);
    EXPECT_EQ(packet.getLayerOfType<pcpp::IPv6Layer>(), nullptr);
    // isPacketOfType reports protocols found among the parsed layers.
    EXPECT_TRUE(packet.isPacketOfType(pcpp::UDP));
    EXPECT_FALSE(packet.isPacketOfType(pcpp::TCP));
    EXPECT_EQ(raw.getPacketTimeStamp().tv_sec, 5);
    // the layers view the caller's bytes, not a copy
    EXPECT_EQ(eth->getData(), bytes.data());
}

TEST(PcppPackets, UnusualRawPacketsParseSafely)
{
    const auto frame = fromHex(kMacs + "0800" + ipv4("45", "0014", "06"));
    struct Case {
        const char* reason;
        const uint8_t* data;
        int len;
        pcpp::LinkLayerType linkType;
        std::string layers;
    };
    const std::vector<Case> cases = {
        {"no bytes", nullptr, 10, pcpp::LINKTYPE_ETHERNET, ""},
        {"a negative length", frame.data(), -1, pcpp::LINKTYPE_ETHERNET, ""},
        {"a zero length", frame.data(), 0, pcpp::LINKTYPE_ETHERNET, ""},
        {"other link types stay opaque", frame.data(), static_cast<int>(frame.size()), pcpp::LINKTYPE_RAW,
         "Payload(34/34)"},
    };
    for (const auto& c : cases) {
        // Each RawPacket only borrows c.data (false), so it never frees nullptr or the vector's
        // bytes.
        pcpp::RawPacket raw(c.data, c.len, timespec{0, 0}, false, c.linkType);
        pcpp::Packet packet(&raw);
        EXPECT_EQ(describeLayers(packet), c.layers) << c.reason;
        EXPECT_EQ(packet.getLayerOfType<pcpp::EthLayer>(), nullptr) << c.reason;
    }
    // A Packet built without a raw packet has no layers.
    pcpp::Packet none(nullptr);
    EXPECT_EQ(none.getFirstLayer(), nullptr);

    // Owned bytes and an owned raw packet are released (checked by the
    // sanitizer run).
    auto* owned = new uint8_t[frame.size()];
    std::memcpy(owned, frame.data(), frame.size());
    // The RawPacket's true gives it owned to delete, and the Packet's true gives it the RawPacket
    // itself.
    pcpp::Packet owning(new pcpp::RawPacket(owned, static_cast<int>(frame.size()), timespec{0, 0}, true), true);
    EXPECT_EQ(describeLayers(owning), "Eth(14/34) IPv4(20/20)");
}

TEST(PcppAddresses, TextsAsInetNtopWritesThem)
{
    const uint8_t mac[] = {0xAB, 0x00, 0x0F, 0xF0, 0x9C, 0xFF};
    // MAC text is lowercase with two digits per byte, and nullptr gives an all-zero address.
    EXPECT_EQ(pcpp::MacAddress(mac).toString(), "ab:00:0f:f0:9c:ff");
    EXPECT_EQ(pcpp::MacAddress(nullptr).toString(), "00:00:00:00:00:00");
    const uint8_t v4[] = {255, 0, 10, 1};
    EXPECT_EQ(pcpp::IPv4Address(v4).toString(), "255.0.10.1");
    EXPECT_EQ(pcpp::IPv4Address(nullptr).toString(), "0.0.0.0");
    struct Case {
        const char* reason;
        std::string hex;
        std::string text;
    };
    // The longest run of zero groups becomes "::", a single zero group is written as 0, and an
    // IPv4-mapped address ends in dotted form.
    const std::vector<Case> cases = {
        {"all zero", "00000000000000000000000000000000", "::"},
        {"loopback", "00000000000000000000000000000001", "::1"},
        {"the longest zero run is compressed", "20010db8000000010000000000000001", "2001:db8:0:1::1"},
        {"a single zero group stays", "20010db8000100010001000100010001", "2001:db8:1:1:1:1:1:1"},
        {"IPv4-mapped", "00000000000000000000ffff01020304", "::ffff:1.2.3.4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pcpp::IPv6Address(fromHex(c.hex).data()).toString(), c.text) << c.reason;
    }
}

}  // namespace
