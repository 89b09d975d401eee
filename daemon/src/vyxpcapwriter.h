#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vyxnetdb.h"
#include "vyxevent.h"

// libpcap's handle types, declared as libpcap declares them, to keep pcap.h out of this header.
typedef struct pcap pcap_t;
typedef struct pcap_dumper pcap_dumper_t;

// Type byte of a metadata item; each item is the type, a length byte and the value bytes.
enum class PcapMetaType : uint8_t {
    INGRESS_PORT = 1,
    EGRESS_PORT = 2,
    PACKET_LENGTH = 3,
    DROP_GROUP = 4,
    DROP_REASON = 5,
    // No value of its own: its length announces the values of the three items that follow.
    INFO_BLOCK = 6,
    METADATA_VERSION = 7,
    SEVERITY = 8,
    RECOMMENDED_ACTION = 9,
};

class VyxPcapWriterIf {
public:
    virtual ~VyxPcapWriterIf() = default;
    virtual std::string getPcapFilePath() const = 0;
    // Appends one record for the event. Throws std::bad_alloc when memory runs out; the file
    // then takes no further record.
    virtual void write(const VyxRawEvent& event) = 0;
    // Writes out what is buffered and closes the file. False when the file misses records or
    // bytes (a write, the flush or the close failed); error then holds the system's reason.
    virtual bool finish(std::string& error) = 0;
    // Whole records in the file; once it is closed, exactly those a reader finds.
    virtual uint64_t recordCount() const = 0;
    // Closes the file and removes it when it holds no record: for a request whose reply, which
    // would have named it, is not sent.
    virtual void removeIfEmpty() = 0;
};

// Writes the raw drop events of one request into a new capture file, each record preceded by
// the daemon's metadata header unless noMetadata is set.
class VyxPcapWriter : public VyxPcapWriterIf {
public:
    // The marker at the start of every metadata header; no terminator is written.
    static const std::string BrevalonVyxHeader;

    // Creates <directory>vyx_user_<local time>.pcap; when that name is taken, "_1", "_2", ... go
    // before ".pcap" so that an existing capture is never replaced. The directory must exist
    // and end in "/". Throws std::runtime_error naming the path and the error, std::bad_alloc
    // when memory runs out.
    VyxPcapWriter(InterfaceNameCacheIf& cache, const std::string& directory, bool noMetadata);
    ~VyxPcapWriter() override;
    VyxPcapWriter(const VyxPcapWriter&) = delete;
    VyxPcapWriter& operator=(const VyxPcapWriter&) = delete;

    // Local time as "%Y_%m_%d_%H_%M_%S"; "YYYY_MM_DD_HH_MM_SS" when the time cannot be read.
    static std::string generateCurrentTimestampString();

    std::string getPcapFilePath() const override;
    void write(const VyxRawEvent& event) override;
    bool finish(std::string& error) override;
    uint64_t recordCount() const override;
    void removeIfEmpty() override;

private:
    // The record of one event, built and handed to libpcap; throws std::bad_alloc.
    void appendRecord(const VyxRawEvent& event);
    // Notes the first failure and logs it; later records are not written, since they would
    // follow a gap.
    void fail(int error);
    // A write, flush or close of the file failed: some bytes may be missing.
    void failFile(int error);
    void closeFile();

    bool noMetadata;
    InterfaceNameCacheIf& ifNameCache;
    std::string pcapFilePath;
    pcap_t* pcapHandle = nullptr;
    pcap_dumper_t* pcapDumper = nullptr;
    // errno of the first failed write, flush or close; 0 while the file is whole.
    int writeError = 0;
    // The file may miss bytes of records counted in records.
    bool fileFailed = false;
    // Records handed whole to libpcap; counted again from the file when a write failed.
    uint64_t records = 0;
    // Reused for every record, so that a record costs no allocation once it has grown.
    std::vector<uint8_t> record;
};
