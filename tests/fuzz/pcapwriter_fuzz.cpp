// One raw drop event, its fields taken from the input, written by the pcap writer into a new
// file and read back with libpcap: the file header, the record header and every byte of the
// record must be what the capture format of the pcap writer lays down.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../vyxtable/fake_names.h"
#include "fuzz_check.h"
#include "pcap_reader.h"
#include "sim_folder.h"
#include "vyxpcapwriter.h"

namespace {

using vyx::fuzz::InputReader;
using vyx::fuzz::printable;

const size_t kSnapshotLength = 65532;
const size_t kMaxValue = 255;

vyx::test::TempDir* folder = nullptr;

struct Item {
    int type;
    std::string value;
};

std::string severityName(uint32_t severity)
{
    switch (severity) {
    case 1:
        return "Notice";
    case 2:
        return "Warn";
    case 3:
        return "Error";
    default:
        return "N/A";
    }
}

std::string bytesOf(const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    return std::string(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = new vyx::test::TempDir("vyx-fuzz-pcap");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    const uint8_t flags = in.u8();
    const bool noMetadata = (flags & 1) != 0;
    const bool nullDescription = (flags & 2) != 0;
    const bool nullAction = (flags & 4) != 0;
    const uint32_t group = in.u8() % VYX_DROP_REASON_GROUP_COUNT;
    // a library record may carry any 32-bit severity
    const uint32_t severity = in.u32();
    const uint32_t ingressPort = in.u32();
    const uint32_t egressPort = in.u32();
    const uint32_t seconds = in.u32();
    const uint32_t nanoseconds = in.u32() % 1000000000u;
    const std::string description = in.bytes(in.u16() % 600);
    const std::string action = in.bytes(in.u16() % 600);
    const std::string packet = in.rest();

    // The texts as the library hands them: NUL-terminated, so cut at a NUL.
    const std::string descriptionText(description.c_str());
    const std::string actionText(action.c_str());

    VyxRawEvent event;
    event.packet.assign(packet.begin(), packet.end());
    event.timestamp.tv_sec = static_cast<time_t>(seconds);
    event.timestamp.tv_nsec = static_cast<long>(nanoseconds);
    event.ingressPort = ingressPort;
    event.egressPort = egressPort;
    event.dropGroup = static_cast<vyx_drop_reason_group>(group);
    event.reason.id = 7;
    event.reason.severity = severity;
    event.reason.description = nullDescription ? nullptr : descriptionText.c_str();
    event.reason.recommendedAction = nullAction ? nullptr : actionText.c_str();

    vyx::test::FakeIfNameCache names;
    std::string path;
    {
        VyxPcapWriter writer(names, folder->path() + "/", noMetadata);
        path = writer.getPcapFilePath();
        writer.write(event);
    }
    const vyx::test::PcapFile file = vyx::test::readPcap(path);
    unlink(path.c_str());

    // What the record holds.
    std::vector<uint8_t> expected;
    std::vector<Item> items;
    if (!noMetadata) {
        items = {
            {7, "1.0"},
            {8, severityName(severity)},
            {9, nullAction ? "N/A" : actionText},
            {1, names.tryGetIfName(static_cast<int>(ingressPort))},
            {2, group == VYX_DROP_REASON_GROUP_BUFFER_E ? names.tryGetIfName(static_cast<int>(egressPort)) : "N/A"},
            {3, std::to_string(packet.size())},
            {4, dropGroupToString(static_cast<vyx_drop_reason_group>(group))},
            {5, nullDescription ? "N/A" : descriptionText},
        };
    }
    std::string tail = packet;
    if (group == VYX_DROP_REASON_GROUP_L1_E) {
        tail.push_back('\0');
    }

    VYX_FUZZ_CHECK(file.opened && file.error.empty(), "libpcap cannot read " << path << ": " << file.error);
    VYX_FUZZ_CHECK(file.linkType == (noMetadata ? 1 : 162), "link type " << file.linkType);
    VYX_FUZZ_CHECK(file.snapshotLength == static_cast<int>(kSnapshotLength), "snapshot length " << file.snapshotLength);
    VYX_FUZZ_CHECK(file.records.size() == 1, file.records.size() << " records for one event");
    const vyx::test::PcapRecord& record = file.records[0];
    // the format keeps 32 bits of seconds, which libpcap hands back as a signed number
    VYX_FUZZ_CHECK(static_cast<uint32_t>(record.seconds) == seconds &&
                       record.microseconds == static_cast<long>(nanoseconds / 1000),
                   "time stamp " << record.seconds << "." << record.microseconds << " for " << seconds << " s "
                                 << nanoseconds << " ns");

    // The record as written, up to what libpcap hands back of a record longer than the snapshot.
    const size_t written = record.len;
    VYX_FUZZ_CHECK(record.caplen == (written < kSnapshotLength ? written : kSnapshotLength),
                   "caplen " << record.caplen << " of a record of " << written << " bytes");
    const std::vector<uint8_t>& bytes = record.bytes;

    size_t packetAt = 0;
    if (!noMetadata) {
        const vyx::test::Metadata meta = vyx::test::parseMetadata(bytes);
        VYX_FUZZ_CHECK(meta.valid, "metadata that does not parse: " << printable(bytesOf(bytes, 0, bytes.size())));
        VYX_FUZZ_CHECK(meta.marker == VyxPcapWriter::BrevalonVyxHeader, "marker " << printable(meta.marker));
        size_t infoSum = 0;
        size_t fullInfoSum = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const vyx::test::MetaItem& got = meta.items[i];
            VYX_FUZZ_CHECK(got.type == items[i].type, "item " << i << " has type " << got.type << ", expected "
                                                              << items[i].type);
            if (i < 3) {
                infoSum += got.value.size();
                fullInfoSum += items[i].value.size();
            }
        }
        VYX_FUZZ_CHECK(meta.infoLength == static_cast<int>(infoSum),
                       "info block announces " << meta.infoLength << " bytes, its items hold " << infoSum);
        // A value that fits its length byte (and, in the info block, the block's) is written whole;
        // a longer one is the writer's to shorten, as long as the length bytes stay true.
        for (size_t i = 0; i < items.size(); ++i) {
            const bool fits = items[i].value.size() <= kMaxValue && (i >= 3 || fullInfoSum <= kMaxValue);
            if (fits) {
                VYX_FUZZ_CHECK(meta.items[i].value == items[i].value,
                               "item of type " << items[i].type << " holds " << printable(meta.items[i].value)
                                               << ", expected " << printable(items[i].value));
            }
        }
        packetAt = meta.end;
    }
    const size_t wholeRecord = packetAt + tail.size();
    VYX_FUZZ_CHECK(written == wholeRecord, "len " << written << ", expected " << wholeRecord);
    const std::string got = bytesOf(bytes, packetAt < bytes.size() ? packetAt : bytes.size(), bytes.size());
    VYX_FUZZ_CHECK(got == tail.substr(0, got.size()) && packetAt + got.size() == bytes.size(),
                   "packet bytes " << printable(got) << ", expected " << printable(tail));
    return 0;
}
