#include "vyxpcapwriter.h"

#include <fcntl.h>
#include <pcap.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <utility>

const std::string VyxPcapWriter::BrevalonVyxHeader = "Brevalon VYX";

namespace {

const int kSnapshotLength = 65532;
const int kLinkTypeUser15 = 162;
const int kLinkTypeEthernet = 1;
const size_t kMaxValueLength = 255;
// Same-second captures get "_1" up to this suffix before the writer gives up.
const unsigned kMaxNameSuffix = 9999;
const char* const kNotAvailable = "N/A";
const char* const kMetadataVersion = "1.0";
// The classic file's global header, and a record's header with its captured length at offset 8.
const off_t kFileHeaderLength = 24;
const off_t kRecordHeaderLength = 16;
const off_t kCapturedLengthOffset = 8;

size_t cappedLength(size_t length, size_t cap)
{
    return length < cap ? length : cap;
}

// Values longer than a length byte can announce are cut, so the byte always matches the value.
void appendItem(std::vector<uint8_t>& record, PcapMetaType type, const char* value, size_t length)
{
    length = cappedLength(length, kMaxValueLength);
    record.push_back(static_cast<uint8_t>(type));
    record.push_back(static_cast<uint8_t>(length));
    record.insert(record.end(), value, value + length);
}

void appendItem(std::vector<uint8_t>& record, PcapMetaType type, const std::string& value)
{
    appendItem(record, type, value.data(), value.size());
}

const char* orNotAvailable(const char* text)
{
    return text != nullptr ? text : kNotAvailable;
}

std::string pathWithSuffix(const std::string& base, unsigned suffix)
{
    if (suffix == 0) {
        return base + ".pcap";
    }
    return base + "_" + std::to_string(suffix) + ".pcap";
}

// Closes the libpcap handle of a constructor that does not finish, however it fails (for want
// of memory anywhere in it, too).
class HandleRelease {
public:
    explicit HandleRelease(pcap_t*& handle) : handle(handle) {}
    ~HandleRelease()
    {
        if (!kept && handle != nullptr) {
            pcap_close(handle);
            handle = nullptr;
        }
    }
    HandleRelease(const HandleRelease&) = delete;
    HandleRelease& operator=(const HandleRelease&) = delete;
    void keep() { kept = true; }

private:
    pcap_t*& handle;
    bool kept = false;
};

// Whole records of the capture file on fd, from their headers: what a reader finds in a file
// that a failed write cut short. False when the file cannot be read back.
bool countWholeRecords(int fd, uint64_t& count)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    uint64_t whole = 0;
    off_t offset = kFileHeaderLength;
    while (offset + kRecordHeaderLength <= st.st_size) {
        uint32_t capturedLength = 0;
        const ssize_t got = pread(fd, &capturedLength, sizeof(capturedLength), offset + kCapturedLengthOffset);
        if (got < 0) {
            return false;
        }
        if (got != sizeof(capturedLength)) {
            break;
        }
        offset += kRecordHeaderLength + static_cast<off_t>(capturedLength);
        if (offset > st.st_size) {
            break;
        }
        ++whole;
    }
    count = whole;
    return true;
}

} // namespace

VyxPcapWriter::VyxPcapWriter(InterfaceNameCacheIf& cache, const std::string& directory, bool noMetadata)
    : noMetadata(noMetadata), ifNameCache(cache)
{
    const std::string base = directory + "vyx_user_" + generateCurrentTimestampString();
    pcapFilePath = pathWithSuffix(base, 0);

    pcapHandle = pcap_open_dead(noMetadata ? kLinkTypeEthernet : kLinkTypeUser15, kSnapshotLength);
    if (pcapHandle == nullptr) {
        // its one way to fail
        throw std::bad_alloc();
    }
    HandleRelease release(pcapHandle);

    // Created exclusively: a capture written earlier in the same second is never replaced.
    int fd = -1;
    int openError = 0;
    for (unsigned suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
        pcapFilePath = pathWithSuffix(base, suffix);
        // 0644 less the umask: a strict umask keeps the captured packets from other accounts.
        // Readable too, so that a file cut short by a failed write can be counted.
        fd = open(pcapFilePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) {
            openError = errno;
            break;
        }
        openError = errno;
    }
    if (fd < 0) {
        throw std::runtime_error("Cannot create pcap file " + pcapFilePath + ": " + std::strerror(openError));
    }

    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        int error = errno;
        close(fd);
        unlink(pcapFilePath.c_str());
        throw std::runtime_error("Cannot create pcap file " + pcapFilePath + ": " + std::strerror(error));
    }
    pcapDumper = pcap_dump_fopen(pcapHandle, file);
    if (pcapDumper == nullptr) {
        std::string error = pcap_geterr(pcapHandle);
        std::fclose(file);
        unlink(pcapFilePath.c_str());
        throw std::runtime_error("Cannot create pcap file " + pcapFilePath + ": " + error);
    }
    release.keep();
}

VyxPcapWriter::~VyxPcapWriter()
{
    if (pcapHandle != nullptr) {
        pcap_close(pcapHandle);
    }
    closeFile();
}

void VyxPcapWriter::fail(int error)
{
    if (writeError != 0) {
        return;
    }
    writeError = error != 0 ? error : EIO;
    syslog(LOG_ERR, "Failed to write pcap file %s: %s", pcapFilePath.c_str(), std::strerror(writeError));
}

void VyxPcapWriter::failFile(int error)
{
    fileFailed = true;
    fail(error);
}

void VyxPcapWriter::closeFile()
{
    if (pcapDumper == nullptr) {
        return;
    }
    pcap_dumper_t* dumper = std::exchange(pcapDumper, nullptr);
    FILE* file = pcap_dump_file(dumper);
    errno = 0;
    if (pcap_dump_flush(dumper) != 0 || std::ferror(file) != 0) {
        failFile(errno);
    }
    if (fileFailed) {
        // The file ends where the failed write left it: what is still buffered would follow a
        // gap, and only the file tells how many records reached it (a file that cannot be read
        // back keeps the count of those handed over).
        __fpurge(file);
        countWholeRecords(fileno(file), records);
    }
    // The same fclose as pcap_dump_close, whose result libpcap drops: a close can still fail.
    if (std::fclose(file) != 0) {
        failFile(errno);
    }
}

bool VyxPcapWriter::finish(std::string& error)
{
    closeFile();
    if (writeError == 0) {
        return true;
    }
    error = std::strerror(writeError);
    return false;
}

uint64_t VyxPcapWriter::recordCount() const
{
    return records;
}

void VyxPcapWriter::removeIfEmpty()
{
    closeFile();
    if (records == 0 && unlink(pcapFilePath.c_str()) != 0 && errno != ENOENT) {
        syslog(LOG_ERR, "Cannot remove pcap file %s: %s", pcapFilePath.c_str(), std::strerror(errno));
    }
}

std::string VyxPcapWriter::generateCurrentTimestampString()
{
    std::string text = "YYYY_MM_DD_HH_MM_SS";
    time_t now = std::time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        return text;
    }
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        return text;
    }
    char buf[64];
    size_t length = std::strftime(buf, sizeof(buf), "%Y_%m_%d_%H_%M_%S", &local);
    if (length > 0) {
        text.assign(buf, length);
    }
    return text;
}

std::string VyxPcapWriter::getPcapFilePath() const
{
    return pcapFilePath;
}

void VyxPcapWriter::write(const VyxRawEvent& event)
{
    if (pcapDumper == nullptr || writeError != 0) {
        return;
    }
    try {
        appendRecord(event);
    } catch (const std::bad_alloc&) {
        // the file keeps the records before this one and takes no later one, which would
        // follow a gap
        fail(ENOMEM);
        throw;
    }
}

void VyxPcapWriter::appendRecord(const VyxRawEvent& event)
{
    record.clear();
    if (!noMetadata) {
        record.insert(record.end(), BrevalonVyxHeader.begin(), BrevalonVyxHeader.end());

        const std::string severity = severityToString(event.reason.severity);
        const char* action = orNotAvailable(event.reason.recommendedAction);
        const size_t versionLength = std::strlen(kMetadataVersion);
        const size_t severityLength = cappedLength(severity.size(), kMaxValueLength);
        // The info block's length byte covers version, severity and action: the action gives way.
        const size_t actionLength =
            cappedLength(std::strlen(action), kMaxValueLength - versionLength - severityLength);
        record.push_back(static_cast<uint8_t>(PcapMetaType::INFO_BLOCK));
        record.push_back(static_cast<uint8_t>(versionLength + severityLength + actionLength));
        appendItem(record, PcapMetaType::METADATA_VERSION, kMetadataVersion, versionLength);
        appendItem(record, PcapMetaType::SEVERITY, severity);
        appendItem(record, PcapMetaType::RECOMMENDED_ACTION, action, actionLength);

        appendItem(record, PcapMetaType::INGRESS_PORT, ifNameCache.tryGetIfName(static_cast<int>(event.ingressPort)));
        if (event.dropGroup == VYX_DROP_REASON_GROUP_BUFFER_E) {
            appendItem(record, PcapMetaType::EGRESS_PORT,
                       ifNameCache.tryGetIfName(static_cast<int>(event.egressPort)));
        } else {
            appendItem(record, PcapMetaType::EGRESS_PORT, kNotAvailable, std::strlen(kNotAvailable));
        }
        appendItem(record, PcapMetaType::PACKET_LENGTH, std::to_string(event.packet.size()));
        appendItem(record, PcapMetaType::DROP_GROUP, dropGroupToString(event.dropGroup));
        const char* description = orNotAvailable(event.reason.description);
        appendItem(record, PcapMetaType::DROP_REASON, description, std::strlen(description));
    }
    record.insert(record.end(), event.packet.begin(), event.packet.end());
    if (event.dropGroup == VYX_DROP_REASON_GROUP_L1_E) {
        record.push_back(0x00);
    }

    struct pcap_pkthdr header {};
    header.ts.tv_sec = event.timestamp.tv_sec;
    header.ts.tv_usec = static_cast<suseconds_t>(event.timestamp.tv_nsec / 1000);
    // Readers refuse a captured length beyond the snapshot length and take the file as damaged
    // from there on: a longer record is cut, and len keeps its real size.
    header.len = static_cast<bpf_u_int32>(record.size());
    header.caplen = std::min(header.len, static_cast<bpf_u_int32>(kSnapshotLength));
    errno = 0;
    pcap_dump(reinterpret_cast<u_char*>(pcapDumper), &header, record.data());
    if (std::ferror(pcap_dump_file(pcapDumper)) != 0) {
        failFile(errno);
        return;
    }
    ++records;
}
