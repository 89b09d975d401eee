// The channel file as the input (after one byte that picks the revision): the channels the
// manager creates, with their groups, and the warnings it logs, against the channel file's
// reading rules written out once more. Writes /etc/vyxorant/vyxorant.json: sandbox only.
#include <sys/stat.h>
#include <syslog.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>

#include "fuzz_check.h"
#include "log_capture.h"
#include "manager_doubles.h"
#include "sandbox.h"
#include "test_files.h"
#include "vyxmanager.h"
#include "vyxtableconsumable.h"

namespace {

using vyx::fuzz::printable;
using vyx::test::LogEntry;

// The manager reads this path. Each input rewrites it before the manager is built.
const char* const kChannelFile = "/etc/vyxorant/vyxorant.json";

// One capture for the whole run: a new one per input sets the environment again, and the
// memory glibc keeps for every value ever set makes libFuzzer run its leak check each time.
vyx::test::LogCapture* capture = nullptr;

// What the manager asks of its channels, one line per call.
class RecordingChannel : public VyxChannelIf {
public:
    // calls is the factory's own list, so the make, create and bind lines keep the order in which
    // they happened. The factory must outlive every channel it hands out.
    RecordingChannel(std::vector<std::string>& calls, const std::string& name) : calls(calls), name(name) {}
    bool create() override
    {
        calls.push_back("create " + name);
        return true;
    }
    bool setDropGroupReason(vyx_drop_reason_group group) override
    {
        // The group is written as its number, which is the index groupOf returns for the same name
        // in the expectation.
        calls.push_back("bind " + name + " " + std::to_string(group));
        return true;
    }
    // The calls left unrecorded succeed silently, so none of them appears in the expected list.
    bool deleteDropGroupReason(vyx_drop_reason_group) override { return true; }
    bool destroy() override { return true; }
    bool pull(const std::function<void(const VyxRawEvent&)>&, const std::function<void(const VyxAggregatedEvent&)>&) override
    {
        return true;
    }
    vyx_status getLastPullStatus() const override { return VYX_STATUS_SUCCESS_E; }
    uint64_t getLastPullRecordCount() const override { return 0; }
    void restoreL1Readings() override {}
    timespec getLastTimePoll() override { return timespec{}; }
    Json::Value toJSON() const override { return Json::Value(); }

private:
    std::vector<std::string>& calls;
    std::string name;
};

class RecordingFactory : public VyxChannelFactoryIf {
public:
    std::unique_ptr<VyxChannelIf> createChannel(const std::string& name, vyx_user_channel_type type) override
    {
        // The channel type is written as its number; the expectation asks for 3.
        calls.push_back("make " + name + " " + std::to_string(type));
        return std::make_unique<RecordingChannel>(calls, name);
    }
    std::vector<std::string> calls;
};

// The position of each name is the group number that the bind lines carry.
const char* const kGroupNames[] = {"BUFFER", "ACL", "L1", "L2", "L3", "TUNNEL"};

// Matches a name to a group without regard to case, so "acl" gives 1. An unknown name throws
// invalid_argument, which expectedOutcome turns into the "undefined exception" warning.
int groupOf(const std::string& name)
{
    std::string upper;
    for (char c : name) {
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (int g = 0; g < 6; ++g) {
        if (upper == kGroupNames[g]) {
            return g;
        }
    }
    throw std::invalid_argument("Invalid drop reason group " + name);
}

struct Expected {
    std::vector<std::string> calls;
    std::vector<LogEntry> log;
};

// Lines starting with '#' dropped, the rest joined without their line ends, read by jsoncpp;
// "vyxorant", "channels" and each "drop_category_list" taken by non-const member access.
Expected expectedOutcome(const std::string& file, int revision)
{
    Expected expected;
    // A map sorts the channels by name, so the expected make lines follow name order. Each set
    // drops repeated groups and lists binds in rising group number.
    std::map<std::string, std::set<int>> channels;
    // An empty file leads to no reading, no warning and no channel.
    if (!file.empty()) {
        std::string joined;
        std::istringstream lines(file);
        for (std::string line; std::getline(lines, line);) {
            // Only a '#' in the first column marks a comment. A line with spaces before its '#' is
            // kept and reaches the JSON reader.
            if (line.empty() || line[0] != '#') {
                joined += line;
            }
        }
        try {
            Json::Value document;
            std::istringstream text(joined);
            // A reading error throws here and ends up in the Json::Exception branch.
            text >> document;
            // Non-const access adds missing members as null values, so a file without the list
            // yields no channels and no warning.
            Json::Value& list = document["vyxorant"]["channels"];
            for (Json::Value::iterator it = list.begin(); it != list.end(); ++it) {
                std::set<int> groups;
                Json::Value& categories = (*it)["drop_category_list"];
                for (Json::Value::iterator g = categories.begin(); g != categories.end(); ++g) {
                    groups.insert(groupOf(g->asString()));
                }
                // A channel is stored only after all its groups are read. If a group throws, that
                // channel is dropped while the channels read before it keep their calls.
                channels[it.key().asString()] = groups;
            }
        } catch (const Json::Exception& e) {
            expected.log.push_back({LOG_WARNING, std::string("json exception: ") + kChannelFile + ": " + e.what()});
        } catch (const std::exception&) {
            expected.log.push_back({LOG_WARNING, std::string("undefined exception caught while loading ") + kChannelFile});
        }
    }
    for (const auto& [name, groups] : channels) {
        // On revision 1 a channel named exactly "buffer" gets only this warning, with no make,
        // create or bind.
        if (revision == 1 && name == "buffer") {
            expected.log.push_back(
                {LOG_WARNING, ":- initializeDefaultVyxChannels: NOTE: VYX Buffer channel is not supported in KZR1 asic"});
            continue;
        }
        expected.calls.push_back("make " + name + " 3");
        expected.calls.push_back("create " + name);
        for (int g : groups) {
            expected.calls.push_back("bind " + name + " " + std::to_string(g));
        }
    }
    return expected;
}

std::string listed(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        out += "  " + printable(line) + "\n";
    }
    return out;
}

std::string listed(const std::vector<LogEntry>& entries)
{
    std::string out;
    for (const LogEntry& e : entries) {
        out += "  [" + std::to_string(e.priority) + "] " + printable(e.text) + "\n";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Refuses to run outside the sandbox and exits with status 1, before anything is written.
    if (!vyx::test::inSandbox()) {
        std::fprintf(stderr, "this target writes %s: run it through scripts/sandbox.sh\n", kChannelFile);
        std::exit(1);
    }
    // The return value is ignored, because the folder already exists on later runs.
    mkdir("/etc/vyxorant", 0755);
    capture = new vyx::test::LogCapture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // An odd first byte selects revision 1 and an even one selects revision 2. For example, 0x41
    // selects revision 1.
    const int revision = (data[0] & 1) != 0 ? 1 : 2;
    // Everything after the first byte is the file, so an input of a single byte writes an empty
    // file.
    const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    vyx::test::writeFile(kChannelFile, file);

    RecordingFactory factory;
    vyx::test::NoConsumers consumers;
    VyxCLTable lagTable;
    VyxCLTable portTable;
    // Cleared just before the manager, so the log holds only what this input caused.
    capture->clear();
    {
        // The manager lives only inside this block. Its destruction comes before the log is read,
        // so anything it logs while being destroyed is compared too.
        VyxManager manager(factory, consumers, revision, lagTable, portTable);
        manager.initializeDefaultVyxChannels();
    }
    const std::vector<LogEntry> log = capture->entries();
    const Expected expected = expectedOutcome(file, revision);
    VYX_FUZZ_CHECK(factory.calls == expected.calls, "revision " << revision << ", channel file " << printable(file)
                                                                << "\nchannel calls:\n"
                                                                << listed(factory.calls) << "expected:\n"
                                                                << listed(expected.calls));
    VYX_FUZZ_CHECK(log == expected.log, "revision " << revision << ", channel file " << printable(file) << "\nlogged:\n"
                                                    << listed(log) << "expected:\n"
                                                    << listed(expected.log));
    return 0;
}
