#include <syslog.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <swss/tokenize.h>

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

}  // namespace

std::string VyxManager::sampleWindow(timespec start, timespec end)
{
    return "\nSample Window : " + formatTimestamp(start) + " - " + formatTimestamp(end) + "\n\n";
}

void VyxManager::handleCliClient(Connection& connection)
{
    std::string record;
    if (!connection.recv(record)) {
        return;
    }
    // Without a channel there are no poll times: the window is then the moment of the request.
    const timespec requestTime = getTimeStamp();

    CliRequest request;
    if (!parseRequest(record, request)) {
        syslog(LOG_ERR, "Invalid CLI request: %s", record.c_str());
        connection.send("Invalid request\n");
        return;
    }

    // Declared so that they are released in the reverse order: the pcap writer first, which
    // closes the file before the client sees the connection close, then the tables.
    std::unique_ptr<VyxRawTableFormatterIf> rawTable;
    std::unique_ptr<VyxAggTableFormatterIf> aggTable;
    std::unique_ptr<VyxAclRuleTableFormatterIf> aclTable;
    std::unique_ptr<VyxBufferTableFormatterIf> bufferTable;
    std::unique_ptr<VyxPcapWriterIf> pcapWriter;
    std::string reply;

    if (request.pcap) {
        try {
            pcapWriter = consumers.createPcapWriter(PcapDirectory, request.noMetadata);
        } catch (const std::exception& e) {
            reply = std::string("\n") + e.what() + "\n";
        }
    }

    const bool hasLayer1 = request.channels.count("layer-1") != 0;
    const bool onlyAcl = request.channels.size() == 1 && *request.channels.begin() == "acl";
    const bool onlyBuffer =
        request.channels.size() == 1 && *request.channels.begin() == "buffer" && revision != 1;

    if (request.verb == "dump") {
        if (!dump(connection)) {
            connection.send("Failed to generate dump\n");
        }
        return;
    }
    if (request.verb == "getchannels") {
        dump_json_channels(connection);
        return;
    }
    if (request.verb != "pull") {
        connection.send("Invalid request" + request.verb + "\n");
        return;
    }

    rawTable = consumers.createRawTableFormatter();
    aggTable = consumers.createAggTableFormatter(hasLayer1);
    if (onlyAcl) {
        aclTable = consumers.createAclRuleTableFormatter();
    }
    if (onlyBuffer) {
        bufferTable = consumers.createBufferTableFormatter(occupancyUnit, latencyUnit);
    }

    // Every name is looked up before any channel is drained: a mistyped name must not cost
    // the drops of the channels that sort before it, which the reply would never show.
    std::vector<std::pair<const std::string*, VyxChannelIf*>> channels;
    for (const std::string& name : request.channels) {
        VyxChannelIf* channel = getChannel(name);
        if (channel == nullptr) {
            connection.send("Channel " + name + " does not exist\n");
            return;
        }
        channels.emplace_back(&name, channel);
    }

    const bool aggregated = request.aggregated;
    std::function<void(const VyxRawEvent&)> collectRawEvent = [&](const VyxRawEvent& event) {
        const int row = rawTable->addEntry(event);
        if (pcapWriter) {
            pcapWriter->write(event);
        }
        if (aggregated) {
            return;
        }
        if (aclTable) {
            aclTable->addEntry(event, row);
        }
        if (bufferTable) {
            bufferTable->addEntry(event, row);
        }
    };
    int lastAggRow = 0;
    std::function<void(const VyxAggregatedEvent&)> collectAggregatedEvent =
        [&](const VyxAggregatedEvent& event) {
            const int row = aggTable->addEntry(event);
            // an event the table's layout cannot show gets no row, so no details either
            if (row == lastAggRow) {
                return;
            }
            lastAggRow = row;
            if (aclTable) {
                aclTable->addEntry(event, row);
            }
            if (bufferTable) {
                bufferTable->addEntry(event, row);
            }
        };

    const std::function<void(const VyxRawEvent&)> noRawSink;
    const std::function<void(const VyxAggregatedEvent&)> noAggSink;
    const auto& rawSink = (!aggregated || request.pcap) ? collectRawEvent : noRawSink;
    const auto& aggSink = aggregated ? collectAggregatedEvent : noAggSink;

    timespec start = requestTime;
    timespec end = requestTime;
    // The rows that did arrive are shown, but a failed pull must not read as "no drops".
    std::string trailer;
    for (const auto& named : channels) {
        VyxChannelIf* channel = named.second;
        start = channel->getLastTimePoll();
        if (!channel->pull(rawSink, aggSink)) {
            trailer += "Failed to pull channel " + *named.first + ", status " + std::to_string(static_cast<int>(channel->getLastPullStatus())) + "\n";
        }
        end = channel->getLastTimePoll();
    }
    // Closed before the reply goes out, so the reply can tell whether the file is whole.
    std::string pcapError;
    if (pcapWriter && !pcapWriter->finish(pcapError)) {
        trailer += "PCAP file " + pcapWriter->getPcapFilePath() + " is incomplete: " + pcapError + "\n";
    }

    // Each table is rendered, appended and released before the next, so at most one rendered
    // text exists beside the reply. A reply that cannot be built whole is not sent cut: the
    // drops are gone from the library, and the operator must see that the pull failed.
    bool whole = true;
    try {
        if (pcapWriter) {
            reply += "\nPCAP file path : " + pcapWriter->getPcapFilePath() + "\n\n";
        }
        if (aggregated) {
            rawTable.reset();
            reply += sampleWindow(start, end);
            whole = aggTable->appendTo(reply);
            aggTable.reset();
        } else {
            aggTable.reset();
            whole = rawTable->appendTo(reply);
            rawTable.reset();
        }
        if (whole && aclTable) {
            reply += "\nRules Info\n";
            whole = aclTable->appendTo(reply);
            aclTable.reset();
        }
        if (whole && bufferTable) {
            reply += "\nBuffer Info\n";
            whole = bufferTable->appendTo(reply);
            bufferTable.reset();
        }
        reply += trailer;
    } catch (const std::bad_alloc&) {
        whole = false;
    }
    if (!whole) {
        std::string().swap(reply);
        rawTable.reset();
        aggTable.reset();
        aclTable.reset();
        bufferTable.reset();
        syslog(LOG_ERR, "failed to build the reply: out of memory");
        connection.send("Failed to build the reply: out of memory\n");
        return;
    }
    connection.send(reply);
}
