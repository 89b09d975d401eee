// The input as the one request record of a client connection, served by a real manager over
// the stand-in libraries and a fixed simulated feed. The reply must be one the request grammar
// allows for that record: "Invalid request", "Channel NAME does not exist", the channels' JSON,
// the library's dump, or a pull's tables with the rows, sections and pcap records the drained
// channels give; and the feed keeps exactly the drops of the channels not drained.
// Writes /etc/vyxorant and /var/log/brevalon: sandbox only.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.h>

#include "../vyxtable/fake_names.h"
#include "connection.h"
#include "fuzz_check.h"
#include "pcap_reader.h"
#include "sandbox.h"
#include "sim_folder.h"
#include "test_files.h"
#include "vyxconsumers.h"
#include "vyxmanager.h"
#include "vyxtableconsumable.h"

namespace {

using vyx::fuzz::printable;

// Written once in LLVMFuzzerInitialize, before the manager is created and initialized.
const char* const kChannelFile = "/etc/vyxorant/vyxorant.json";
// Pulls with pcap=true leave their capture file here. The directory is emptied before each run and
// listed afterwards.
const std::string kPcapDir = "/var/log/brevalon/vyx/";

// Five channels, each carrying one drop group. TUNNEL drops belong to no channel.
const char* const kChannels = R"({"vyxorant": {"channels": {
    "acl": {"drop_category_list": ["ACL"]},
    "buffer": {"drop_category_list": ["BUFFER"]},
    "l2": {"drop_category_list": ["L2"]},
    "l3": {"drop_category_list": ["L3"]},
    "layer-1": {"drop_category_list": ["L1"]}
}}})";

// The one frame every raw line carries, so raw rows differ only in group and extras.
const std::string kFrame = "020000000002020000000001080045000024000000004011000"
                           "00a0000010a0000029c409c41001000000102030405060708";

// One feed line together with the channel its group belongs to. Both the expected row counts and
// the expected leftover feed are computed from the same list that is written.
struct FeedLine {
    std::string channel;  // the channel that carries its group; empty for none
    bool aggregate;
    std::string text;
};

// Builds a raw drop record as one JSON line. The extra text is spliced in before the closing
// brace, so it must begin with a comma.
std::string rawLine(const std::string& group, const std::string& extra = "")
{
    return R"({"group":")" + group + R"(","packet":")" + kFrame +
           R"(","ingress_port":1,"timestamp":{"sec":1,"nsec":5000000},"reason":{"id":7,"description":"Dropped in )" +
           group + R"(","severity":2,"action":"Check the peer"})" + extra + "}";
}

// Builds an aggregated flow record the same way, marked with kind "aggregate" and carrying a
// count.
std::string aggregateLine(const std::string& group, const std::string& extra = "")
{
    return R"({"group":")" + group +
           R"(","kind":"aggregate","port":1,"src_ip":"10.0.0.1","dst_ip":"10.0.0.2","ip_proto":17,"count":3,)"
           R"("reason":{"id":3,"description":"Flow","severity":3,"action":null})" +
           extra + "}";
}

// Seven raw lines and five aggregate lines; l2 has two raw lines, layer-1 has one raw line and no
// aggregate line, and TUNNEL has one of each.
const std::vector<FeedLine>& feedLines()
{
    static const std::vector<FeedLine> lines = {
        {"l2", false, rawLine("L2")},
        {"l3", false, rawLine("L3")},
        {"acl", false, rawLine("ACL", R"(,"acl_table":"DATAACL","acl_rule":"KEY[SRC_IP=10.0.0.1] COUNTER[7]")")},
        {"buffer", false, rawLine("BUFFER", R"(,"egress_port":1,"tc":3,"tc_valid":1,"occupancy":10,"latency":20)")},
        {"layer-1", false, R"({"group":"L1","ingress_port":1,"reason":{"id":1,"description":"Link","severity":1}})"},
        {"", false, rawLine("TUNNEL")},
        {"l2", false, rawLine("L2")},
        {"l2", true, aggregateLine("L2")},
        {"l3", true, aggregateLine("L3")},
        {"acl", true, aggregateLine("ACL", R"(,"acl_table":"T","acl_rule":"R")")},
        {"buffer", true, aggregateLine("BUFFER", R"(,"tc_valid":1,"tc":4,"tc_watermark":30,"latency_watermark":40)")},
        {"", true, aggregateLine("TUNNEL")},
    };
    return lines;
}

// Ends each line with a line feed, the same form in which the feed is written and later compared
// with pending().
std::string feedText(const std::vector<FeedLine>& lines)
{
    std::string text;
    for (const FeedLine& line : lines) {
        text += line.text + "\n";
    }
    return text;
}

// A client connection that hands over one record and keeps what is sent back. Its descriptor,
// onto which a dump is written, is a memory file.
class FakeConnection : public Connection {
public:
    // getFd hands out fd, and the connection never closes it.
    FakeConnection(const std::string& record, int fd) : record(record), fd(fd) {}
    int getFd() override { return fd; }
    uint64_t readData() override { return 0; }
    bool send(const std::string& message) override
    {
        sent.push_back(message);
        return true;
    }
    // one message, as the pieces joined
    bool sendPieces(const std::vector<std::string_view>& pieces) override
    {
        std::string message;
        for (std::string_view piece : pieces) {
            message.append(piece.data(), piece.size());
        }
        sent.push_back(message);
        return true;
    }
    // Every recv returns the same record, and readData reports nothing read.
    bool recv(std::string& message) override
    {
        message = record;
        return true;
    }
    void setTimeout(int) override {}
    void setStopCheck(StopCheck) override {}

    // Every message sent back, in order. The checks compare this list as a whole.
    std::vector<std::string> sent;

private:
    std::string record;
    int fd;
};

// State built once per process: the two simulated library folders, the name caches and consumers,
// empty tables and config, the manager, the dump descriptor, and the getchannels reply captured at
// start.
struct World {
    vyx::test::SimFolder vyxSim{"VYX_SIM_DIR", vyx::test::SimTrace::Off};
    vyx::test::SimFolder qzSim{"QZ_SIM_DIR", vyx::test::SimTrace::Off};
    VyxChannelFactory factory;
    vyx::test::FakeNetDB netDb;
    vyx::test::FakeIfNameCache ifNames;
    VyxConsumers consumers{netDb, ifNames};
    VyxCLTable lagTable;
    VyxCLTable portTable;
    CLTable config;
    std::unique_ptr<VyxManager> manager;
    int dumpFd = -1;
    std::string channelsJson;
};

World* world = nullptr;

// Lists the pcap directory, skipping names that start with '.'. A missing directory gives an empty
// list.
std::vector<std::string> pcapFiles()
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(kPcapDir.c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                files.push_back(kPcapDir + e->d_name);
            }
        }
        closedir(dir);
    }
    return files;
}

// Split as swss::tokenize splits: like std::getline, so "" has no piece and a last empty one
// is dropped.
std::vector<std::string> split(const std::string& text, char delimiter)
{
    // For example, "a b " gives {"a","b"}, while "a  b" gives {"a","","b"}.
    std::vector<std::string> pieces;
    std::istringstream in(text);
    for (std::string piece; std::getline(in, piece, delimiter);) {
        pieces.push_back(piece);
    }
    return pieces;
}

// The request as the grammar reads it. valid turns false when any piece is not exactly key=value.
struct Request {
    bool valid = true;
    std::string verb;
    std::set<std::string> channels;
    bool aggregated = false;
    bool pcap = false;
    bool noMetadata = false;
};

Request parse(const std::string& record)
{
    Request r;
    for (const std::string& piece : split(record, ' ')) {
        const std::vector<std::string> pair = split(piece, '=');
        // An empty piece (from two spaces), "x=" and "a=b=c" all fail the pair check, while "=x"
        // passes it.
        if (pair.size() != 2) {
            r.valid = false;
            return r;
        }
        // A later request= piece overwrites an earlier one and duplicate channels collapse in the
        // set. Unknown keys, and other values for type, pcap and pcapOpt, are ignored.
        if (pair[0] == "request") {
            r.verb = pair[1];
        } else if (pair[0] == "channel") {
            r.channels.insert(pair[1]);
        } else if (pair[0] == "type" && pair[1] == "aggregated") {
            r.aggregated = true;
        } else if (pair[0] == "pcap" && pair[1] == "true") {
            r.pcap = true;
        } else if (pair[0] == "pcapOpt" && pair[1] == "no-metadata") {
            r.noMetadata = true;
        }
    }
    return r;
}

// Reads the whole memory file from offset 0 with pread, which leaves the descriptor's offset
// unchanged; a short read gives an empty string.
std::string dumpText()
{
    struct stat st {};
    fstat(world->dumpFd, &st);
    std::string text(static_cast<size_t>(st.st_size), '\0');
    if (!text.empty() && pread(world->dumpFd, &text[0], text.size(), 0) != static_cast<ssize_t>(text.size())) {
        return "";
    }
    return text;
}

// The data rows of a rendered table: the lines below the separator whose "#" cell is filled,
// numbered 1, 2, ... in order.
size_t rowsOf(const std::string& table, const std::string& firstTitles, const std::string& context)
{
    // The table must open with the given first column titles, such as "#  Timestamp " for raw
    // rows.
    VYX_FUZZ_CHECK(table.compare(0, firstTitles.size(), firstTitles) == 0,
                   "table does not start with " << printable(firstTitles) << ": " << printable(table) << context);
    VYX_FUZZ_CHECK(!table.empty() && table.back() == '\n', "table not ended by a line feed" << context);
    std::istringstream in(table);
    bool below = false;
    size_t rows = 0;
    for (std::string line; std::getline(in, line);) {
        if (!below) {
            // Every line up to and including the first non-empty line of only '-' and ' ' is
            // header; rows are counted only below it.
            below = !line.empty() && line.find_first_not_of("- ") == std::string::npos;
            continue;
        }
        // A line starting with a digit opens a row and must carry the next number. Other lines
        // below the separator are not counted.
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            ++rows;
            const std::string number = std::to_string(rows) + " ";
            VYX_FUZZ_CHECK(line.compare(0, number.size(), number) == 0,
                           "row " << rows << " is numbered " << printable(line) << context);
        }
    }
    VYX_FUZZ_CHECK(below, "table without a separator line: " << printable(table) << context);
    return rows;
}

// "YYYY/MM/DD HH:MM:SS.mmm"
bool isWindowTime(const std::string& t)
{
    // 'd' marks a digit position; every other character must match exactly, 23 characters in all.
    const std::string shape = "dddd/dd/dd dd:dd:dd.ddd";
    if (t.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < t.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// Takes the expected text off the front of the reply.
void expectNext(const std::string& reply, size_t& at, const std::string& text, const std::string& context)
{
    // On a mismatch the check reports the whole reply and the offset; on a match, at moves past
    // the text.
    VYX_FUZZ_CHECK(reply.compare(at, text.size(), text) == 0,
                   "expected " << printable(text) << " at " << at << " of " << printable(reply) << context);
    at += text.size();
}

// Checks a pull reply against the fixed feed: the optional pcap path and file, the sample window
// of an aggregated pull, and the main table's row count. It also checks the Rules or Buffer
// section when acl or buffer is the only channel pulled, that nothing else follows, and which feed
// lines were drained.
void checkPull(const Request& request, const std::string& reply, const std::string& context)
{
    std::map<std::string, size_t> raw;
    std::map<std::string, size_t> aggregate;
    for (const FeedLine& line : feedLines()) {
        // TUNNEL lines are counted under the empty name, which a valid request cannot name,
        // because "channel=" splits into a single piece.
        ++(line.aggregate ? aggregate : raw)[line.channel];
    }
    size_t rawRows = 0;
    size_t aggregateRows = 0;
    // For example, channels {l2, layer-1} give 3 raw rows and 1 aggregate row.
    for (const std::string& name : request.channels) {
        rawRows += raw[name];
        aggregateRows += aggregate[name];
    }
    const bool hasLayer1 = request.channels.count("layer-1") != 0;
    const bool onlyAcl = request.channels == std::set<std::string>{"acl"};
    const bool onlyBuffer = request.channels == std::set<std::string>{"buffer"};

    size_t at = 0;
    const std::vector<std::string> files = pcapFiles();
    // With pcap=true the reply opens with the file's path. The file holds one record per raw drop
    // of the pulled channels, with link type 1 without metadata and 162 with it.
    if (request.pcap) {
        VYX_FUZZ_CHECK(files.size() == 1, files.size() << " pcap files" << context);
        expectNext(reply, at, "\nPCAP file path : " + files[0] + "\n\n", context);
        const vyx::test::PcapFile file = vyx::test::readPcap(files[0]);
        VYX_FUZZ_CHECK(file.opened && file.error.empty(), "pcap file unreadable: " << file.error << context);
        VYX_FUZZ_CHECK(file.linkType == (request.noMetadata ? 1 : 162), "link type " << file.linkType << context);
        VYX_FUZZ_CHECK(file.records.size() == rawRows,
                       file.records.size() << " pcap records, expected " << rawRows << context);
    }
    // The main table ends where a Rules Info or Buffer Info section begins, or at the reply's end.
    size_t end = reply.size();
    for (const char* section : {"\nRules Info\n", "\nBuffer Info\n"}) {
        const size_t found = reply.find(section, at);
        if (found != std::string::npos && found < end) {
            end = found;
        }
    }
    if (request.aggregated) {
        expectNext(reply, at, "\nSample Window : ", context);
        // Both time stamps have one fixed 23-character format, so comparing them as strings orders
        // them in time.
        const std::string start = reply.substr(at, 23);
        VYX_FUZZ_CHECK(isWindowTime(start), "window start " << printable(start) << context);
        at += 23;
        expectNext(reply, at, " - ", context);
        const std::string stop = reply.substr(at, 23);
        VYX_FUZZ_CHECK(isWindowTime(stop) && start <= stop, "window end " << printable(stop) << context);
        at += 23;
        expectNext(reply, at, "\n\n", context);
        const std::string table = reply.substr(at, end - at);
        // With layer-1 pulled, the table uses the port layout and only an upper bound on its rows
        // is checked.
        if (hasLayer1) {
            // packet rows have no place in the port layout: how they are left out is open
            const size_t rows = rowsOf(table, "#  Port ", context);
            VYX_FUZZ_CHECK(rows <= aggregateRows, rows << " rows in the L1 layout" << context);
        } else {
            const size_t rows = rowsOf(table, "#  sPort ", context);
            VYX_FUZZ_CHECK(rows == aggregateRows, rows << " aggregated rows, expected " << aggregateRows << context);
        }
    } else {
        const size_t rows = rowsOf(reply.substr(at, end - at), "#  Timestamp ", context);
        VYX_FUZZ_CHECK(rows == rawRows, rows << " raw rows, expected " << rawRows << context);
    }
    at = end;
    // The detail sections have one row per row of the main table, whether raw or aggregated.
    const size_t detailRows = request.aggregated ? aggregateRows : rawRows;
    // A Rules Info or Buffer Info section is accepted only for the sole acl or sole buffer
    // channel; for any other pull such a section makes the final check fail.
    if (onlyAcl) {
        expectNext(reply, at, "\nRules Info\n", context);
        const size_t rows = rowsOf(reply.substr(at), "#  Table Name ", context);
        VYX_FUZZ_CHECK(rows == detailRows, rows << " rule rows, expected " << detailRows << context);
        at = reply.size();
    }
    if (onlyBuffer) {
        expectNext(reply, at, "\nBuffer Info\n", context);
        const size_t rows = rowsOf(reply.substr(at), "#  TC ID ", context);
        VYX_FUZZ_CHECK(rows == detailRows, rows << " buffer rows, expected " << detailRows << context);
        at = reply.size();
    }
    VYX_FUZZ_CHECK(at == reply.size(), "unexpected text after the tables: " << printable(reply.substr(at)) << context);

    // Drained: every pulled channel's drops, but the L1 channel reads the library only when
    // the pull hands it a raw sink.
    std::vector<FeedLine> pending;
    // A line stays in the feed when its channel was not pulled, or when it is a layer-1 line
    // pulled aggregated without pcap; for example, a pull of layer-1 with type=aggregated leaves
    // the whole feed pending.
    for (const FeedLine& line : feedLines()) {
        const bool pulled = request.channels.count(line.channel) != 0;
        const bool library = line.channel != "layer-1" || !request.aggregated || request.pcap;
        if (!pulled || !library) {
            pending.push_back(line);
        }
    }
    // The unread feed is compared as text with the expected leftover lines, in order.
    const std::string left = world->vyxSim.pending();
    VYX_FUZZ_CHECK(left == feedText(pending), "feed after the pull: " << printable(left) << ", expected "
                                                                      << printable(feedText(pending)) << context);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The target writes under /etc and /var/log, so outside the sandbox it exits with status 1.
    if (!vyx::test::inSandbox()) {
        std::fprintf(stderr, "this target writes %s and %s: run it through scripts/sandbox.sh\n", kChannelFile,
                     kPcapDir.c_str());
        std::exit(1);
    }
    vyx::test::makeDirs("/etc/vyxorant");
    vyx::test::makeDirs(kPcapDir);
    vyx::test::writeFile(kChannelFile, kChannels);
    world = new World();
    // Every FakeConnection hands out this memory file's descriptor, which is where a dump
    // request's output lands.
    world->dumpFd = memfd_create("vyx-dump", MFD_CLOEXEC);
    world->manager.reset(
        new VyxManager(world->factory, world->consumers, 2, world->lagTable, world->portTable));
    world->manager->initialize(world->config);

    // An initial getchannels request proves the manager came up with the five configured channels,
    // and its exact reply is kept for later comparisons.
    FakeConnection connection("request=getchannels", world->dumpFd);
    world->manager->handleCliClient(connection);
    Json::Value channels;
    std::istringstream json(connection.sent.empty() ? "" : connection.sent[0]);
    json >> channels;
    // getMemberNames returns the keys sorted, so they can be compared with this list in order.
    if (connection.sent.size() != 1 ||
        channels.getMemberNames() != std::vector<std::string>{"acl", "buffer", "l2", "l3", "layer-1"}) {
        std::fprintf(stderr, "the channels did not come up\n");
        std::exit(1);
    }
    world->channelsJson = connection.sent[0];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input bytes, NULs included, form the one request record.
    const std::string record(reinterpret_cast<const char*>(data), size);
    const std::string feed = feedText(feedLines());
    // Every run starts from the same state: the full feed rewritten, no pcap files, and an empty
    // dump file.
    world->vyxSim.clearDrops();
    world->vyxSim.write("drops.jsonl", feed);
    for (const std::string& file : pcapFiles()) {
        unlink(file.c_str());
    }
    // the dump writes through a duplicate, which shares the file offset
    if (ftruncate(world->dumpFd, 0) != 0 || lseek(world->dumpFd, 0, SEEK_SET) != 0) {
        // A dump file that cannot be reset would leave earlier output in it, so the run aborts.
        std::abort();
    }

    FakeConnection connection(record, world->dumpFd);
    world->manager->handleCliClient(connection);

    const std::string context = "\nrequest " + printable(record);
    const Request request = parse(record);
    const std::vector<std::string>& sent = connection.sent;
    const std::vector<std::string> files = pcapFiles();
    // A malformed piece must produce exactly "Invalid request\n", with no file written and the
    // feed untouched.
    if (!request.valid) {
        VYX_FUZZ_CHECK(sent == std::vector<std::string>{"Invalid request\n"}, "reply to a piece without key=value: "
                                                                                  << sent.size() << " sends" << context);
        VYX_FUZZ_CHECK(files.empty(), "a pcap file for an invalid request" << context);
        VYX_FUZZ_CHECK(world->vyxSim.pending() == feed, "an invalid request drained the feed" << context);
        return 0;
    }
    // Apart from a pull with pcap, which checkPull handles, there is exactly one file when
    // pcap=true was given and none otherwise.
    if (request.verb != "pull" || !request.pcap) {
        VYX_FUZZ_CHECK(files.size() == (request.pcap ? 1u : 0u), files.size() << " pcap files" << context);
    }
    // A non-pull request with pcap=true still creates a file, and that file must hold no records.
    if (request.verb != "pull" && request.pcap) {
        const vyx::test::PcapFile file = vyx::test::readPcap(files[0]);
        VYX_FUZZ_CHECK(file.opened && file.records.empty(), "pcap file of a request that pulls nothing" << context);
    }
    // A dump writes to the connection's descriptor instead of sending, so nothing is sent and the
    // memory file must begin with the library's parameter banner.
    if (request.verb == "dump") {
        VYX_FUZZ_CHECK(sent.empty(), "a dump reply sent through the record framing" << context);
        VYX_FUZZ_CHECK(dumpText().rfind("=== libvyx: library parameters ===\n", 0) == 0,
                       "dump " << printable(dumpText()) << context);
        return 0;
    }
    if (request.verb == "getchannels") {
        VYX_FUZZ_CHECK(sent == std::vector<std::string>{world->channelsJson}, "getchannels reply" << context);
        return 0;
    }
    if (request.verb != "pull") {
        // An unknown verb, including the empty one when no request= piece was given, follows
        // "Invalid request" with no space; for example, "request=foo" gives "Invalid
        // requestfoo\n".
        VYX_FUZZ_CHECK(sent == std::vector<std::string>{"Invalid request" + request.verb + "\n"},
                       "reply to verb " << printable(request.verb) << context);
        return 0;
    }
    // The set iterates in sorted order, so the reply must name the first missing channel
    // alphabetically.
    for (const std::string& name : request.channels) {
        if (world->manager->getChannel(name) == nullptr) {
            VYX_FUZZ_CHECK(sent == std::vector<std::string>{"Channel " + name + " does not exist\n"},
                           "reply naming the missing channel " << printable(name) << context);
            return 0;
        }
    }
    // A pull of existing channels must be answered with exactly one message, which checkPull takes
    // apart.
    VYX_FUZZ_CHECK(sent.size() == 1, sent.size() << " sends for a pull" << context);
    checkPull(request, sent[0], context);
    return 0;
}
