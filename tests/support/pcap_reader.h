#pragma once

#include <pcap.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vyx {
namespace test {

struct PcapRecord {
    long seconds = 0;
    long microseconds = 0;
    uint32_t caplen = 0;
    uint32_t len = 0;
    std::vector<uint8_t> bytes;
};

struct PcapFile {
    bool opened = false;
    std::string error;
    int linkType = -1;
    int snapshotLength = -1;
    std::vector<PcapRecord> records;
};

// A capture file as libpcap reads it back.
inline PcapFile readPcap(const std::string& path)
{
    PcapFile file;
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_open_offline(path.c_str(), error);
    if (handle == nullptr) {
        file.error = error;
        return file;
    }
    file.opened = true;
    file.linkType = pcap_datalink(handle);
    file.snapshotLength = pcap_snapshot(handle);
    struct pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int rc = 0;
    while ((rc = pcap_next_ex(handle, &header, &data)) == 1) {
        PcapRecord record;
        record.seconds = header->ts.tv_sec;
        record.microseconds = header->ts.tv_usec;
        record.caplen = header->caplen;
        record.len = header->len;
        record.bytes.assign(data, data + header->caplen);
        file.records.push_back(record);
    }
    if (rc == -1) {
        file.error = pcap_geterr(handle);
    }
    pcap_close(handle);
    return file;
}

// One metadata item: type byte and value.
struct MetaItem {
    int type = 0;
    std::string value;
};

struct Metadata {
    bool valid = false;
    std::string marker;
    // The length byte of the info block (type 6), which has no value of its own.
    int infoLength = -1;
    std::vector<MetaItem> items;
    // Offset of the first byte behind the last item (the packet).
    size_t end = 0;
};

// Reads the marker, the info block and the eight items behind it; valid only when every length
// byte fits the bytes that follow.
inline Metadata parseMetadata(const std::vector<uint8_t>& record)
{
    Metadata meta;
    if (record.size() < 14) {
        return meta;
    }
    meta.marker.assign(record.begin(), record.begin() + 12);
    if (record[12] != 6) {
        return meta;
    }
    meta.infoLength = record[13];
    size_t pos = 14;
    for (int i = 0; i < 8; ++i) {
        if (pos + 2 > record.size()) {
            return meta;
        }
        MetaItem item;
        item.type = record[pos];
        size_t length = record[pos + 1];
        pos += 2;
        if (pos + length > record.size()) {
            return meta;
        }
        item.value.assign(record.begin() + static_cast<long>(pos), record.begin() + static_cast<long>(pos + length));
        pos += length;
        meta.items.push_back(item);
    }
    meta.end = pos;
    meta.valid = true;
    return meta;
}

} // namespace test
} // namespace vyx
