// VyxManager's request handling: handleCliClient and what it needs, kept apart from the manager's set-up.
#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <swss/tokenize.h>

#include "logtext.h"
#include "vyxmanager.h"

namespace {

// Ends in the slash the writer appends its file name to.
const char* const PcapDirectory = "/var/log/brevalon/vyx/";

// "%Y/%m/%d %T.mmm" in UTC; empty when the time cannot be broken down or printed.
std::string formatTimestamp(timespec time)
{
    tm broken{};
    if (gmtime_r(&time.tv_sec, &broken) == nullptr) {
        return "";
    }
    char text[24];
    if (strftime(text, sizeof(text), "%Y/%m/%d %T", &broken) == 0) {
        // Only a year far beyond any clock's reach gets here; the buffer would hold no text.
        return "";
    }
    char millis[32];
    snprintf(millis, sizeof(millis), ".%03ld", static_cast<long>(time.tv_nsec / 1000000));
    return std::string(text) + millis;
}

// What one request asks for.
struct CliRequest {
    std::string verb;
    std::set<std::string> channels;
    bool aggregated = false;
    bool pcap = false;
    bool noMetadata = false;

    bool hasLayer1() const { return channels.count("layer-1") != 0; }
    bool only(const char* name) const { return channels.size() == 1 && *channels.begin() == name; }
};

// False when a piece of the record is not one key and one value.
bool parseRequest(const std::string& record, CliRequest& request)
{
    for (const std::string& piece : swss::tokenize(record, ' ')) {
        const std::vector<std::string> pair = swss::tokenize(piece, '=');
        if (pair.size() != 2) {
            return false;
        }
        const std::string& key = pair[0];
        const std::string& value = pair[1];
        if (key == "request") {
            request.verb = value;
        } else if (key == "channel") {
            request.channels.insert(value);
        } else if (key == "type") {
            if (value == "aggregated") {
                request.aggregated = true;
            }
        } else if (key == "pcap") {
            if (value == "true") {
                request.pcap = true;
            }
        } else if (key == "pcapOpt") {
            if (value == "no-metadata") {
                request.noMetadata = true;
            }
        }
    }
    return true;
}

// The tables and the capture file that the pulls of one request fill.
struct PullConsumers {
    std::unique_ptr<VyxRawTableFormatterIf> rawTable;
    std::unique_ptr<VyxAggTableFormatterIf> aggTable;
    std::unique_ptr<VyxAclRuleTableFormatterIf> aclTable;
    std::unique_ptr<VyxBufferTableFormatterIf> bufferTable;
    // The request's capture, which outlives the tables (RequestCapture).
    VyxPcapWriterIf* pcapWriter = nullptr;
};

// A request's capture file, kept past the request's other objects: when its reply cannot be
// built, the log still tells which drops reached the file.
struct RequestCapture {
    std::unique_ptr<VyxPcapWriterIf> writer;
    // Copied while the request has its memory: reporting that it ran out allocates nothing.
    std::string path;
    // Records in the file as each channel's pull began, one per pull begun; room is made
    // before the first.
    std::vector<uint64_t> recordsBefore;

    // The records of the i-th channel pulled among the inFile the closed file holds: records are
    // appended in pull order, so each channel's are one run.
    uint64_t recordsOf(size_t i, uint64_t inFile) const
    {
        if (i >= recordsBefore.size()) {
            return 0;
        }
        const uint64_t next = i + 1 < recordsBefore.size() ? recordsBefore[i + 1] : inFile;
        return std::min(next, inFile) - std::min(recordsBefore[i], inFile);
    }
};

struct NamedChannel {
    const std::string& name;
    VyxChannelIf& channel;
};

// What the pulls leave beside the rows.
struct PullOutcome {
    timespec start;
    timespec end;
    // One line per channel whose pull failed, then one for a capture file cut short.
    std::string trailer;
};

// Hands every event of the channels to the tables and the capture file. pulled counts the
// channels whose pull has begun, and fileRecordsBefore notes the file's count as each begins, so
// that they still tell what became of the drops when memory runs out.
PullOutcome gatherDrops(const std::vector<NamedChannel>& channels, const CliRequest& request, PullConsumers& out,
                        timespec requestTime, size_t& pulled, std::vector<uint64_t>& fileRecordsBefore)
{
    const bool aggregated = request.aggregated;
    std::function<void(const VyxRawEvent&)> collectRawEvent = [&out, aggregated](const VyxRawEvent& event) {
        const int row = out.rawTable->addEntry(event);
        if (out.pcapWriter) {
            out.pcapWriter->write(event);
        }
        if (aggregated) {
            return;
        }
        if (out.aclTable) {
            out.aclTable->addEntry(event, row);
        }
        if (out.bufferTable) {
            out.bufferTable->addEntry(event, row);
        }
    };
    int lastAggRow = 0;
    std::function<void(const VyxAggregatedEvent&)> collectAggregatedEvent =
        [&out, &lastAggRow](const VyxAggregatedEvent& event) {
            const int row = out.aggTable->addEntry(event);
            // an event the table's layout cannot show gets no row, so no details either
            if (row == lastAggRow) {
                return;
            }
            lastAggRow = row;
            if (out.aclTable) {
                out.aclTable->addEntry(event, row);
            }
            if (out.bufferTable) {
                out.bufferTable->addEntry(event, row);
            }
        };

    const std::function<void(const VyxRawEvent&)> noRawSink;
    const std::function<void(const VyxAggregatedEvent&)> noAggSink;
    const auto& rawSink = (!aggregated || request.pcap) ? collectRawEvent : noRawSink;
    const auto& aggSink = aggregated ? collectAggregatedEvent : noAggSink;

    // Without a channel there are no poll times: the window is then the moment of the request.
    PullOutcome outcome{requestTime, requestTime, std::string()};
    for (const NamedChannel& named : channels) {
        outcome.start = named.channel.getLastTimePoll();
        fileRecordsBefore.push_back(out.pcapWriter != nullptr ? out.pcapWriter->recordCount() : 0);
        ++pulled;
        // The rows that did arrive are shown, but a failed pull must not read as "no drops".
        if (!named.channel.pull(rawSink, aggSink)) {
            outcome.trailer += "Failed to pull channel " + named.name + ", status " +
                               std::to_string(static_cast<int>(named.channel.getLastPullStatus())) + "\n";
        }
        outcome.end = named.channel.getLastTimePoll();
    }
    // Closed before the reply goes out, so the reply can tell whether the file is whole.
    std::string pcapError;
    if (out.pcapWriter && !out.pcapWriter->finish(pcapError)) {
        outcome.trailer += "PCAP file " + out.pcapWriter->getPcapFilePath() + " is incomplete: " + pcapError + "\n";
    }
    return outcome;
}

// A reply as pieces for Connection::sendPieces: texts made here are kept here, and tables are
// pointed at, so they must outlive the send.
class ReplyPieces {
public:
    void addText(std::string text)
    {
        texts.push_back(std::move(text));
        pieces.push_back(texts.back());
    }
    // libfort renders a table unless its memory runs out.
    void addTable(const VyxTableFormatterIf& table)
    {
        std::string_view text;
        if (!table.renderedText(text)) {
            throw std::bad_alloc();
        }
        pieces.push_back(text);
    }
    const std::vector<std::string_view>& all() const { return pieces; }

private:
    // a deque keeps the texts in place as it grows
    std::deque<std::string> texts;
    std::vector<std::string_view> pieces;
};

// The pull reply behind head, in the order the operator reads it.
void renderPullReply(VyxManager& manager, const CliRequest& request, PullConsumers& out, const PullOutcome& outcome,
                     std::string head, ReplyPieces& reply)
{
    if (out.pcapWriter) {
        head += "\nPCAP file path : " + out.pcapWriter->getPcapFilePath() + "\n\n";
    }
    // Only the shown tables stay: the other main table holds nothing the reply needs.
    if (request.aggregated) {
        out.rawTable.reset();
        reply.addText(head + manager.sampleWindow(outcome.start, outcome.end));
        reply.addTable(*out.aggTable);
    } else {
        out.aggTable.reset();
        reply.addText(std::move(head));
        reply.addTable(*out.rawTable);
    }
    if (out.aclTable) {
        reply.addText("\nRules Info\n");
        reply.addTable(*out.aclTable);
    }
    if (out.bufferTable) {
        reply.addText("\nBuffer Info\n");
        reply.addTable(*out.bufferTable);
    }
    reply.addText(outcome.trailer);
}

// Made before any request: saying that memory ran out must not need memory of its own.
const std::string kOutOfMemoryReply = "Failed to build the reply: out of memory\n";

// Called once the request's objects are gone, which gives their memory back. Nothing of a cut
// reply goes out: it would look whole. The drained channels' drops are gone from the library,
// so the log counts them, and names the capture file that holds some of them; a file that holds
// none is removed, since no reply names it.
void reportOutOfMemory(Connection& connection, const std::vector<NamedChannel>& channels, size_t pulled,
                       RequestCapture& capture)
{
    uint64_t inFile = 0;
    if (capture.writer) {
        // closed first: only then does the count say what a reader finds
        capture.writer->removeIfEmpty();
        inFile = capture.writer->recordCount();
    }
    syslog(LOG_ERR, "failed to build the reply: out of memory");
    for (size_t i = 0; i < pulled && i < channels.size(); ++i) {
        const uint64_t lost = channels[i].channel.getLastPullRecordCount();
        if (lost == 0) {
            continue;
        }
        const uint64_t kept = capture.recordsOf(i, inFile);
        if (kept != 0) {
            syslog(LOG_ERR, "Lost %llu drop records of channel %s: out of memory; %llu of them are in %s",
                   static_cast<unsigned long long>(lost), channels[i].name.c_str(),
                   static_cast<unsigned long long>(kept), capture.path.c_str());
        } else {
            syslog(LOG_ERR, "Lost %llu drop records of channel %s: out of memory",
                   static_cast<unsigned long long>(lost), channels[i].name.c_str());
        }
    }
    try {
        connection.send(kOutOfMemoryReply);
    } catch (const std::bad_alloc&) {
        // the client then reads no reply at all, which it reports as a failure
    }
}

// The reply did not go out, so nobody saw the port changes the pulls took: the next pull must
// report them again. Allocates nothing, so it holds when memory has run out.
void restoreL1Readings(const std::vector<NamedChannel>& channels, size_t pulled)
{
    for (size_t i = 0; i < pulled && i < channels.size(); ++i) {
        channels[i].channel.restoreL1Readings();
    }
}

// What the handling of a request's memory failure must still find once the request's own
// objects are gone: the channels it began to drain, and its capture file.
struct RequestState {
    CliRequest request;
    std::vector<NamedChannel> channels;
    size_t pulled = 0;
    RequestCapture capture;
};

void serveClient(VyxManager& manager, const VyxConsumersIf& consumers, Connection& connection, RequestState& state)
{
    std::string record;
    if (!connection.recv(record)) {
        return;
    }
    const timespec requestTime = getTimeStamp();

    CliRequest& request = state.request;
    if (!parseRequest(record, request)) {
        syslog(LOG_ERR, "Invalid CLI request: %s", bytesForLog(record).c_str());
        connection.send("Invalid request\n");
        return;
    }

    PullConsumers out;
    // Opens a pull reply; the other verbs' replies do not carry it.
    std::string head;
    if (request.pcap) {
        try {
            state.capture.writer = consumers.createPcapWriter(PcapDirectory, request.noMetadata);
            out.pcapWriter = state.capture.writer.get();
            state.capture.path = out.pcapWriter->getPcapFilePath();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            head = std::string("\n") + e.what() + "\n";
        }
    }

    if (request.verb == "dump") {
        if (!manager.dump(connection)) {
            connection.send("Failed to generate dump\n");
        }
        return;
    }
    if (request.verb == "getchannels") {
        manager.dump_json_channels(connection);
        return;
    }
    if (request.verb != "pull") {
        connection.send("Invalid request" + request.verb + "\n");
        return;
    }

    out.rawTable = consumers.createRawTableFormatter();
    out.aggTable = consumers.createAggTableFormatter(request.hasLayer1());
    if (request.only("acl")) {
        out.aclTable = consumers.createAclRuleTableFormatter();
    }
    // the buffer channel does not exist on revision 1
    if (request.only("buffer") && manager.getRevision() != 1) {
        out.bufferTable = consumers.createBufferTableFormatter(manager.getOccupancyUnit(), manager.getLatencyUnit());
    }

    // Every name is looked up before any channel is drained: a mistyped name must not cost
    // the drops of the channels that sort before it, which the reply would never show.
    std::vector<NamedChannel>& channels = state.channels;
    channels.reserve(request.channels.size());
    state.capture.recordsBefore.reserve(request.channels.size());
    for (const std::string& name : request.channels) {
        VyxChannelIf* channel = manager.getChannel(name);
        if (channel == nullptr) {
            connection.send("Channel " + name + " does not exist\n");
            return;
        }
        channels.push_back({name, *channel});
    }

    const PullOutcome outcome =
        gatherDrops(channels, request, out, requestTime, state.pulled, state.capture.recordsBefore);

    // Nothing goes out before every piece exists: the drops are gone from the library, and a
    // reply cut short would look whole.
    ReplyPieces reply;
    renderPullReply(manager, request, out, outcome, std::move(head), reply);
    if (!connection.sendPieces(reply.all())) {
        restoreL1Readings(channels, state.pulled);
    }
}

}  // namespace

std::string VyxManager::sampleWindow(timespec start, timespec end)
{
    return "\nSample Window : " + formatTimestamp(start) + " - " + formatTimestamp(end) + "\n\n";
}

void VyxManager::handleCliClient(Connection& connection)
{
    RequestState state;
    try {
        serveClient(*this, consumers, connection, state);
    } catch (const std::bad_alloc&) {
        // a memory failure at any stage ends this request only
        restoreL1Readings(state.channels, state.pulled);
        reportOutOfMemory(connection, state.channels, state.pulled, state.capture);
    }
}
