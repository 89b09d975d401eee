/*
 * Starts the VYX library and the daemon's drop channels, and serves the daemon's requests on them.
 * initialize must run first. It fills vyx_init_params from an optional XML file and the config
 * table's "global" entry, throws if vyx_init fails, and builds channels from the channel file
 * through the factory into channelMap. On revisions other than 1 it also starts the SDK telemetry
 * module. deinitialize destroys every channel before deinitializing the library. The dump calls
 * write to the caller's connection, and the table handlers drain the entries popped from their
 * tables.
 */
#include "vyxmanager.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <json/json.h>
#include <swss/converter.h>
#include <swss/logger.h>
#include <swss/schema.h>
#include <vyx/vyx.h>

namespace {

// Static storage: the library keeps the pointer it is given.
const char* const kVyxXmlConfigPath = "/etc/sonic/vyx/vyx.xml";
// Lines beginning with '#' are dropped and the rest is joined into one JSON text.
const char* const kChannelFilePath = "/etc/vyxorant/vyxorant.json";
// Used when the "global" entry has no pci_bandwidth field.
const uint8_t kDefaultPciBandwidth = 50;

std::string toUpper(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

bool pciBandwidthFieldMatches(const std::string& field)
{
    // Case-insensitive, so "PCI_Bandwidth" also matches.
    return toUpper(field) == toUpper("pci_bandwidth");
}

using ChannelGroups = std::map<std::string, std::set<vyx_drop_reason_group>>;

// Fills channels with what the channel file lists, up to the first entry that cannot be read.
void readChannelFile(ChannelGroups& channels)
{
    // A missing or empty file leaves channels empty, so no channel is created.
    std::ifstream file(kChannelFilePath);
    if (!file.is_open()) {
        return;
    }
    std::string line;
    if (!std::getline(file, line)) {
        return;
    }
    std::string text;
    do {
        // Only a '#' in the first column marks a comment; the kept lines are joined without
        // newlines.
        if (line.empty() || line[0] != '#') {
            text += line;
        }
    } while (std::getline(file, line));

    try {
        Json::Value document;
        std::istringstream in(text);
        in >> document;
        // Missing keys give a null value, whose iteration is empty.
        Json::Value& channelValues = document["vyxorant"]["channels"];
        for (auto it = channelValues.begin(); it != channelValues.end(); ++it) {
            std::set<vyx_drop_reason_group> groups;
            Json::Value& list = (*it)["drop_category_list"];
            for (auto group = list.begin(); group != list.end(); ++group) {
                // An unknown group name throws std::invalid_argument and lands in the catch-all
                // below. Channels stored before it stay, and this one and all later ones are
                // dropped. Duplicate names collapse in the set.
                groups.insert(stringToDropGroup(group->asString()));
            }
            channels[it.key().asString()] = groups;
        }
    } catch (const Json::Exception& e) {
        syslog(LOG_WARNING, "json exception: %s: %s", kChannelFilePath, e.what());
    } catch (...) {
        syslog(LOG_WARNING, "undefined exception caught while loading %s", kChannelFilePath);
    }
}

} // namespace

VyxManager::VyxManager(VyxChannelFactoryIf& channelFactory, VyxConsumersIf& consumers, int revision,
                       swss::TableEntryEnumerable& lagMemberTable, swss::TableEntryEnumerable& portTable)
    : channelFactory(channelFactory),
      consumers(consumers),
      revision(revision),
      lagMemberTable(lagMemberTable),
      portTable(portTable)
{
}

VyxManager::~VyxManager()
{
    bufferConfigurations.clear();
    channelMap.clear();
}

void VyxManager::initialize(swss::TableEntryEnumerable& configTable)
{
    vyx_init_params params;
    // Zeroed so that fields not set below, such as xml_config_path when the file is absent, stay
    // zero.
    std::memset(&params, 0, sizeof(params));

    struct stat info;
    // Only the file's existence is checked here; the library reads it.
    if (stat(kVyxXmlConfigPath, &info) == 0) {
        syslog(LOG_INFO, "Initialize VYX library with custom XML file: %s", kVyxXmlConfigPath);
        params.xml_config_path = kVyxXmlConfigPath;
    }

    std::vector<swss::FieldValueTuple> fields;
    configTable.get("global", fields);
    params.pci_bandwidth = kDefaultPciBandwidth;
    for (const auto& fv : fields) {
        if (pciBandwidthFieldMatches(fvField(fv))) {
            // The library takes one byte: only the low eight bits are passed.
            params.pci_bandwidth = static_cast<uint8_t>(swss::to_uint<uint32_t>(fvValue(fv)) & 0xFF);
            // The first matching field wins.
            break;
        }
    }

    params.enable_flag = 1;
    params.option_word_48 = 1;
    params.option_word_52 = 1;
    // Nothing works without the library: start-up ends here, before the daemon reports ready.
    const vyx_status status = vyx_init(&params);
    if (status != VYX_STATUS_SUCCESS_E) {
        throw std::runtime_error("Failed to initialize VYX library, status " +
                                 std::to_string(static_cast<int>(status)));
    }

    initializeDefaultVyxChannels();

    // Revision 1 gets no telemetry module, and no buffer channel either.
    if (revision != 1) {
        initializeSDKTelemetryModule();
    }
}

void VyxManager::initializeDefaultVyxChannels()
{
    ChannelGroups channels;
    readChannelFile(channels);

    for (const auto& entry : channels) {
        const std::string& name = entry.first;
        if (revision == 1 && name == "buffer") {
            swss::Logger::getInstance().write(swss::Logger::SWSS_WARN,
                                              ":- %s: NOTE: VYX Buffer channel is not supported in KZR1 asic",
                                              "initializeDefaultVyxChannels");
            continue;
        }
        std::unique_ptr<VyxChannelIf> channel =
            channelFactory.createChannel(name, VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
        // The factory may return no channel for a name, and that name is then skipped.
        if (!channel) {
            continue;
        }
        // A channel that failed here is still kept: it logged its own failure.
        channel->create();
        // Drop groups are set only after create().
        for (vyx_drop_reason_group group : entry.second) {
            channel->setDropGroupReason(group);
        }
        channelMap[name] = std::move(channel);
    }
}

void VyxManager::deinitialize()
{
    for (auto& entry : channelMap) {
        // Every channel is destroyed before vyx_deinit, but each stays in channelMap until the
        // manager is destroyed.
        entry.second->destroy();
    }
    vyx_status status = vyx_deinit();
    if (status != VYX_STATUS_SUCCESS_E) {
        // A failed de-initialization is only logged, whereas a failed initialization throws.
        syslog(LOG_ERR, "Failed to de-initialize VYX library, status %d", static_cast<int>(status));
    }
}

VyxChannelIf* VyxManager::getChannel(const std::string& name) const
{
    auto it = channelMap.find(name);
    return it == channelMap.end() ? nullptr : it->second.get();
}

bool VyxManager::dump(Connection& connection) const
{
    // The stream owns a duplicate, so closing it leaves the connection open.
    int fd = fcntl(connection.getFd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        // Until fdopen succeeds the duplicate belongs to no stream and must be closed here;
        // afterwards fclose closes it.
        close(fd);
        return false;
    }
    vyx_status status = vyx_dbg_generate_dump(stream);
    // Closing flushes what the library wrote before its status decides the result.
    fclose(stream);
    return status == VYX_STATUS_SUCCESS_E;
}

void VyxManager::dump_json_channels(Connection& connection) const
{
    Json::Value channels;
    for (const auto& entry : channelMap) {
        // Channels are keyed by name in the JSON object.
        channels[entry.first] = entry.second->toJSON();
    }
    std::ostringstream out;
    out << channels << "\n";
    connection.send(out.str());
}

void VyxManager::handleVyxTable(swss::TableEntryPoppable& table)
{
    std::deque<swss::KeyOpFieldsValuesTuple> entries;
    // Every pending entry is popped; only a SET of "global" is acted on, and any other key or a
    // DEL is dropped.
    table.pops(entries, EMPTY_PREFIX);
    for (const auto& entry : entries) {
        if (kfvKey(entry) != "global" || kfvOp(entry) != SET_COMMAND) {
            continue;
        }
        for (const auto& fv : kfvFieldsValues(entry)) {
            if (fvField(fv) != "nice_level") {
                continue;
            }
            int niceValue = static_cast<int>(swss::to_uint<uint32_t>(fvValue(fv)));
            syslog(LOG_NOTICE, "Setting nice value to %d", niceValue);
            // Each nice_level field in the entry is applied in turn, so the last one wins.
            setSelfNiceValue(niceValue);
        }
    }
}

void VyxManager::handleVyxChannelTable(swss::TableEntryPoppable& table)
{
    std::deque<swss::KeyOpFieldsValuesTuple> entries;
    // The entries are popped to drain the table and none is acted on.
    table.pops(entries, EMPTY_PREFIX);
}

void VyxManager::setSelfNiceValue(int niceValue)
{
    // With PRIO_PROCESS, who 0 means the calling process.
    setpriority(PRIO_PROCESS, 0, niceValue);
}
