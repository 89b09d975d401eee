/*
 * Turns entries of three threshold tables into SDK telemetry threshold calls and undoes them at
 * exit. A handler pops a batch and checks each threshold_value. It then rebuilds the shared
 * lane-to-logical-port map from the SDK and programs every threshold index for that port's logical
 * port. Each (port, type) pair that was added successfully is remembered, so a later SET edits it,
 * a DEL deletes it and removeBufferConfiguration removes it. Every SDK call goes through
 * sdkHandle, which initializeSDKTelemetryModule opens and removeBufferConfiguration closes.
 */
#include "vyxthresholds.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

#include <swss/schema.h>
#include <swss/tokenize.h>

#include "vyxmanager.h"

const std::unordered_map<bufferType, qz_port_threshold_type> bufferConfigTypeMap = {
    {BUFFER_TYPE_QUEUE_BUFFER, QZ_PORT_THRESHOLD_TYPE_QUEUE_BUFFER},
    {BUFFER_TYPE_PG_BUFFER, QZ_PORT_THRESHOLD_TYPE_PG_BUFFER},
    {BUFFER_TYPE_QUEUE_LATENCY, QZ_PORT_THRESHOLD_TYPE_QUEUE_LATENCY},
};

// Buffer occupancy thresholds are given as percentages and queue latency as a latency value;
// setBufferConfigThreshold copies this into data_type.
const std::unordered_map<bufferType, qz_tele_threshold_data_type> bufferDataTypeMap = {
    {BUFFER_TYPE_QUEUE_BUFFER, QZ_TELE_THRESHOLD_DATA_TYPE_PERCENTAGE},
    {BUFFER_TYPE_PG_BUFFER, QZ_TELE_THRESHOLD_DATA_TYPE_PERCENTAGE},
    {BUFFER_TYPE_QUEUE_LATENCY, QZ_TELE_THRESHOLD_DATA_TYPE_LATENCY},
};

const std::unordered_map<bufferConfigOperation, qz_access_cmd> bufferConfigCommandMap = {
    {BUFFER_CONFIG_ADD, QZ_ACCESS_CMD_ADD},
    {BUFFER_CONFIG_UPDATE, QZ_ACCESS_CMD_EDIT},
    {BUFFER_CONFIG_REMOVE, QZ_ACCESS_CMD_DELETE},
};

const std::unordered_map<bufferType, std::string> bufferConfigStringMap = {
    {BUFFER_TYPE_QUEUE_BUFFER, "Queue buffer"},
    {BUFFER_TYPE_PG_BUFFER, "PG buffer"},
    {BUFFER_TYPE_QUEUE_LATENCY, "Queue latency"},
};

// Keyed by revision. A revision not listed gives 0 lanes per module, so
// createPortNameToLogicalIndexMap maps no port and every SET fails as unmapped.
const std::unordered_map<int, int> asicMaxLanesMap = {
    {1, 4},
    {2, 4},
    {3, 8},
    {4, 8},
};

// Rebuilt from scratch by createPortNameToLogicalIndexMap before each value is programmed; read by
// setBufferConfigThreshold and getLagLogIndex.
std::unordered_map<int, unsigned int> bufferConfigPortsMap;

namespace {

const uint8_t kDeviceId = 1;
const uint8_t kSwid = 0;
const uint8_t kThresholdIndexCount = QZ_TELE_THRESHOLD_INDEX_MAX + 1;
const int kMaxPercentage = QZ_TELE_THRESHOLD_PERCENTAGE_MAX;
const int kMaxLatency = QZ_TELE_THRESHOLD_LATENCY_MAX;

// A substring match: any key that contains PortChannel counts as a LAG, not only one that starts
// with it.
bool isLagName(const std::string& port)
{
    return port.find("PortChannel") != std::string::npos;
}

// The first lane number of the port's "lanes" field. Throws std::invalid_argument when the
// port, its field or a leading number is missing, std::out_of_range when it does not fit an int.
int firstLaneOf(swss::TableEntryEnumerable& portTable, const std::string& port)
{
    std::vector<swss::FieldValueTuple> fields;
    portTable.get(port, fields);
    std::string laneText;
    for (const auto& fv : fields) {
        if (fvField(fv) == "lanes") {
            const std::string& lanes = fvValue(fv);
            // Only the first comma-separated lane is kept, e.g. "8,9,10,11" gives "8"; with no
            // comma the whole text is used.
            laneText = lanes.substr(0, lanes.find(','));
            break;
        }
    }
    // An empty text, from a missing port or field, makes std::stoi throw std::invalid_argument;
    // text after the leading digits is ignored, so "8abc" still gives 8.
    return std::stoi(laneText);
}

} // namespace

void VyxManager::initializeSDKTelemetryModule()
{
    // Each failing step is logged and the following steps still run. Only a failed span attribute
    // read returns early, and then occupancyUnit and latencyUnit keep their previous values.
    qz_status_t status = qz_api_open(nullptr, &sdkHandle);
    if (status != QZ_STATUS_SUCCESS) {
        syslog(LOG_ERR, "Failed to open SDK handler, error: [%u]: [%s]", status, qz_status_str(status));
    }

    qz_tele_params_t teleParams;
    std::memset(&teleParams, 0, sizeof(teleParams));
    status = qz_api_tele_init_set(sdkHandle, &teleParams);
    if (status != QZ_STATUS_SUCCESS) {
        syslog(LOG_ERR, "Failed to init SDK telemetry, error: [%u]: [%s]", status, qz_status_str(status));
    }

    qz_span_attrs_t spanAttrs;
    std::memset(&spanAttrs, 0, sizeof(spanAttrs));
    status = qz_api_span_attributes_get(sdkHandle, &spanAttrs);
    if (status != QZ_STATUS_SUCCESS) {
        syslog(LOG_ERR, "Failed to get SDK span attributes, error: [%u]: [%s]", status, qz_status_str(status));
        return;
    }
    occupancyUnit = spanAttrs.occupancy_unit;
    latencyUnit = spanAttrs.latency_unit;
}

// The three handlers differ only in the threshold type, the upper bound and their log texts.
void VyxManager::handleVyxQueueBufferThresholdConsumableTable(swss::TableEntryPoppable& table)
{
    handleThresholdTable(table, BUFFER_TYPE_QUEUE_BUFFER, kMaxPercentage,
                         "Setting queue buffer threshold to %d for port %s",
                         "Removing queue buffer threshold for port %s", "Not valid operation, ignoring...");
}

void VyxManager::handleVyxQueueLatencyThresholdConsumableTable(swss::TableEntryPoppable& table)
{
    handleThresholdTable(table, BUFFER_TYPE_QUEUE_LATENCY, kMaxLatency,
                         "Setting queue latency threshold to %d for port %s",
                         "Removing queue latency threshold for port %s", "Unvalid operation, ignoring...");
}

void VyxManager::handleVyxPgBufferThresholdConsumableTable(swss::TableEntryPoppable& table)
{
    handleThresholdTable(table, BUFFER_TYPE_PG_BUFFER, kMaxPercentage,
                         "Setting pg buffer threshold to %d for port %s",
                         "Removing pg buffer threshold for port %s", "Not valid operation, ignoring...");
}

// Entries are handled in pop order. Each threshold_value field of one entry is handled on its own,
// so an entry with two such fields programs the port twice.
void VyxManager::handleThresholdTable(swss::TableEntryPoppable& table, bufferType type, int maxValue,
                                      const char* setMessage, const char* delMessage,
                                      const char* otherMessage)
{
    std::deque<swss::KeyOpFieldsValuesTuple> entries;
    table.pops(entries, EMPTY_PREFIX);

    for (const auto& entry : entries) {
        const std::string& port = kfvKey(entry);
        const std::string& operation = kfvOp(entry);
        const bool isLag = isLagName(port);
        // The pair that bufferConfigurations is searched for; the same port can be remembered once
        // per type.
        const bufferConfiguration configuration{port, type};

        if (operation == SET_COMMAND) {
            for (const auto& fv : kfvFieldsValues(entry)) {
                if (fvField(fv) != "threshold_value") {
                    syslog(LOG_NOTICE, "Unsupported key, ignoring...");
                    continue;
                }
                int value = 0;
                try {
                    // std::stoi reads a leading integer, so " 30" and "30%" give 30. "abc" throws
                    // std::invalid_argument and a number too large for int throws
                    // std::out_of_range; both are std::logic_error.
                    value = std::stoi(fvValue(fv));
                } catch (const std::logic_error&) {
                    // A bad value must not cost the rest of the batch, nor the daemon.
                    syslog(LOG_ERR, "Unsupported threshold value (%s) configured", fvValue(fv).c_str());
                    continue;
                }
                // Both bounds are inclusive: 0 and maxValue pass, while -1 and maxValue + 1 are
                // refused.
                if (!isValueInRange(0, maxValue, value)) {
                    syslog(LOG_ERR, "Unsupported threshold value (%d) configured", value);
                    continue;
                }
                // Rebuilt before each value so it follows the device's current ports. An SDK
                // failure leaves the map empty, and the port is then reported as unmapped.
                createPortNameToLogicalIndexMap();
                syslog(LOG_NOTICE, setMessage, value, port.c_str());

                // A pair already remembered is edited. A new pair is added, and remembered only
                // when the add returned 0, so a failed add is tried again as an add on the next
                // SET. A failed edit keeps the pair remembered.
                auto remembered =
                    std::find(bufferConfigurations.begin(), bufferConfigurations.end(), configuration);
                if (remembered != bufferConfigurations.end()) {
                    setBufferConfigThreshold(port, value, type, BUFFER_CONFIG_UPDATE, isLag);
                } else if (setBufferConfigThreshold(port, value, type, BUFFER_CONFIG_ADD, isLag) == 0) {
                    // Placed at the front; the order only decides the order of removal at exit.
                    bufferConfigurations.insert(bufferConfigurations.begin(), configuration);
                }
            }
        } else if (operation == DEL_COMMAND) {
            syslog(LOG_NOTICE, delMessage, port.c_str());
            auto remembered = std::find(bufferConfigurations.begin(), bufferConfigurations.end(), configuration);
            // A DEL for a pair never added, or whose add failed, programs nothing and only logs
            // delMessage.
            if (remembered != bufferConfigurations.end()) {
                setBufferConfigThreshold(port, 0, type, BUFFER_CONFIG_REMOVE, isLag);
                // Looked up again: the call above does not touch the list, but stay safe.
                remembered = std::find(bufferConfigurations.begin(), bufferConfigurations.end(), configuration);
                if (remembered != bufferConfigurations.end()) {
                    // Erased even when the removal failed, so exit will not try that removal
                    // again.
                    bufferConfigurations.erase(remembered);
                }
            }
        } else {
            syslog(LOG_NOTICE, "%s", otherMessage);
        }
    }
}

uint32_t VyxManager::setBufferConfigThreshold(std::string port, int value, bufferType type,
                                              bufferConfigOperation operation, bool isLag)
{
    const qz_access_cmd command = bufferConfigCommandMap.at(operation);

    // Returns 1 before any lane lookup; callers treat only 0 as success.
    if (isLag) {
        syslog(LOG_ERR, "PortChannel's threshold's configuration are not supported, LAG: [%s]", port.c_str());
        return 1;
    }

    bool mapped = false;
    unsigned int logicalPort = 0;
    try {
        // The port's first lane number is the key and must equal module x lanes per module + lane
        // index. For example, lanes "10,11,12,13" are found under module 2 with 4 lanes per module
        // and lane index 2.
        auto it = bufferConfigPortsMap.find(firstLaneOf(portTable, port));
        if (it != bufferConfigPortsMap.end()) {
            mapped = true;
            logicalPort = it->second;
        }
    } catch (const std::logic_error&) {
        // No lane number: the port cannot be mapped, like a lane the map does not know.
    }
    if (!mapped) {
        syslog(LOG_ERR, "Fail to get port: [%s] from bufferConfigPortsMap", port.c_str());
        return 1;
    }

    qz_tele_threshold_key_t key;
    std::memset(&key, 0, sizeof(key));
    key.type = bufferConfigTypeMap.at(type);
    key.log_port = logicalPort;

    qz_tele_threshold_data_t data;
    std::memset(&data, 0, sizeof(data));
    data.type = bufferConfigTypeMap.at(type);
    data.value = value;
    data.data_type = bufferDataTypeMap.at(type);
    data.data_value = value;
    // The value goes into value and data_value for every type, but into latency_value only for
    // queue latency; a queue buffer value of 20 gives latency_value 0.
    data.latency_value = type == BUFFER_TYPE_QUEUE_LATENCY ? value : 0;

    qz_status_t status = QZ_STATUS_SUCCESS;
    // Every index from 0 to QZ_TELE_THRESHOLD_INDEX_MAX gets the same data. The result is the
    // status of the last call, which is 0 only when all calls succeeded.
    for (uint8_t index = 0; index < kThresholdIndexCount; ++index) {
        key.index = index;
        status = qz_api_tele_threshold_set(sdkHandle, command, key, data);
        if (status != QZ_STATUS_SUCCESS) {
            // The indexes already programmed stay so.
            syslog(LOG_ERR, "Fail to set threshold, error: [%u]: [%s] for port [%s] %s", status,
                   qz_status_str(status), port.c_str(), bufferConfigStringMap.at(type).c_str());
            break;
        }
    }
    return status;
}

void VyxManager::removeBufferConfiguration()
{
    // Removes pairs in list order and leaves the list itself uncleared. A throw from one removal
    // is logged and the loop goes on, so deinit and close still run.
    for (const bufferConfiguration& configuration : bufferConfigurations) {
        try {
            setBufferConfigThreshold(configuration.portName, 0, configuration.type, BUFFER_CONFIG_REMOVE,
                                     isLagName(configuration.portName));
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "Failed to remove %s threshold for port %s: %s",
                   bufferConfigStringMap.at(configuration.type).c_str(), configuration.portName.c_str(), e.what());
        }
    }

    // Telemetry is deinitialised before the handle is closed, and a failed deinit does not stop
    // the close.
    qz_status_t status = qz_api_tele_deinit_set(sdkHandle);
    if (status != QZ_STATUS_SUCCESS) {
        syslog(LOG_ERR, "Fail to deinit SDK telemetry, error: [%u]: [%s]", status, qz_status_str(status));
    }
    status = qz_api_close(&sdkHandle);
    if (status != QZ_STATUS_SUCCESS) {
        syslog(LOG_ERR, "Failed to close SDK handler, error: [%u]: [%s]", status, qz_status_str(status));
    }
}

void VyxManager::createPortNameToLogicalIndexMap()
{
    // Cleared first, so after any SDK failure below the map is empty rather than holding ports
    // from an earlier build.
    bufferConfigPortsMap.clear();

    uint32_t count = 0;
    // Takes two calls: a null list asks for the count, then a zeroed list of that size is filled.
    // The filled count may come back smaller.
    qz_status_t status = qz_api_port_device_get(sdkHandle, kDeviceId, kSwid, nullptr, &count);
    if (status != QZ_STATUS_SUCCESS) {
        syslog(LOG_ERR, "Fail to get number of ports on device from SDK, error: [%u]: [%s]", status,
               qz_status_str(status));
        return;
    }

    std::vector<qz_port_attributes_t> ports(count);
    if (count > 0) {
        std::memset(ports.data(), 0, ports.size() * sizeof(qz_port_attributes_t));
    }
    uint32_t filled = count;
    status = qz_api_port_device_get(sdkHandle, kDeviceId, kSwid, ports.data(), &filled);
    if (status != QZ_STATUS_SUCCESS) {
        syslog(LOG_ERR, "Fail to get ports list from SDK, error: [%u]: [%s]", status, qz_status_str(status));
        return;
    }

    auto lanes = asicMaxLanesMap.find(revision);
    // A revision with no entry gives 0, and getLaneIndex then returns -1 for every port.
    int lanesPerModule = lanes == asicMaxLanesMap.end() ? 0 : lanes->second;
    // Every allocated record is walked; one the SDK left unfilled has an empty lane bitmap and
    // maps nothing.
    for (const qz_port_attributes_t& port : ports) {
        if (port.first_word != 0) {
            continue;
        }
        int laneIndex = getLaneIndex(port.lane_bitmap, lanesPerModule);
        if (laneIndex == -1) {
            syslog(LOG_ERR, "Failed to get lane index from lane bit map, module: [%u]",
                   static_cast<unsigned int>(port.module));
            continue;
        }
        // Module 2 with 4 lanes per module and lane index 2 gives key 10. emplace keeps the first
        // port when two records give the same key.
        int laneKey = static_cast<int>(port.module) * lanesPerModule + laneIndex;
        bufferConfigPortsMap.emplace(laneKey, port.logical_port);
    }
}

// Returns the lowest set bit among the low min(lanesPerModule, 8) bits; 0b0100 with 4 lanes gives
// 2. A zero bitmap, set bits only above that range, or lanesPerModule <= 0 give -1.
int VyxManager::getLaneIndex(uint8_t laneBitmap, int& lanesPerModule)
{
    if (lanesPerModule <= 0) {
        return -1;
    }
    const int bits = std::min(lanesPerModule, 8);
    for (int lane = 0; lane < bits; ++lane) {
        if ((laneBitmap >> lane) & 1) {
            return lane;
        }
    }
    return -1;
}

bool VyxManager::isValueInRange(int min, int max, int value)
{
    return min <= value && value <= max;
}

// Takes the first member key of lagName and maps its port to a logical port; the first SDK LAG
// whose member list holds that port gives lagId. firstLaneOf and bufferConfigPortsMap.at throw
// when a member has no lane or an unmapped lane, and nothing here catches that.
bool VyxManager::getLagLogIndex(std::string& lagName, uint32_t& lagId)
{
    std::vector<std::string> keys;
    lagMemberTable.getKeys(keys);

    for (const std::string& key : keys) {
        // Keys are split on '|', e.g. "PortChannel0001|Ethernet0" gives the LAG name and the
        // member port.
        std::vector<std::string> parts = swss::tokenize(key, '|');
        if (parts.size() < 2) {
            // No member part: nothing to look up.
            continue;
        }
        if (parts[0] != lagName) {
            continue;
        }
        const unsigned int memberPort = bufferConfigPortsMap.at(firstLaneOf(portTable, parts[1]));

        uint32_t lagCount = 0;
        // Uses the same count-then-fill pattern as the port list: GET with no list returns the
        // number of LAGs, and GET_FIRST fills them.
        qz_status_t status =
            qz_api_lag_port_group_iter_get(sdkHandle, QZ_ACCESS_CMD_GET, kSwid, 0, nullptr, nullptr, &lagCount);
        if (status != QZ_STATUS_SUCCESS) {
            syslog(LOG_ERR, "Fail to get number of LAGS on device from SDK, error: [%u]: [%s]", status,
                   qz_status_str(status));
            return false;
        }
        std::vector<qz_lag_id_t> lagIds(lagCount, 0);
        uint32_t filled = lagCount;
        status = qz_api_lag_port_group_iter_get(sdkHandle, QZ_ACCESS_CMD_GET_FIRST, kSwid, 0, nullptr,
                                                lagIds.data(), &filled);
        if (status != QZ_STATUS_SUCCESS) {
            syslog(LOG_ERR, "Fail to get LAG list from SDK, error: [%u]: [%s]", status, qz_status_str(status));
            return false;
        }

        // LAGs are checked in SDK order and the first one holding memberPort wins; if none holds
        // it, the next member key of lagName is tried.
        for (qz_lag_id_t id : lagIds) {
            uint32_t memberCount = 0;
            status = qz_api_lag_port_group_get(sdkHandle, kSwid, id, nullptr, &memberCount);
            if (status != QZ_STATUS_SUCCESS) {
                syslog(LOG_ERR, "Fail to get number of members from LAG, error: [%u]: [%s]", status,
                       qz_status_str(status));
                return false;
            }
            std::vector<qz_port_log_id_t> members(memberCount, 0);
            uint32_t membersFilled = memberCount;
            status = qz_api_lag_port_group_get(sdkHandle, kSwid, id, members.data(), &membersFilled);
            if (status != QZ_STATUS_SUCCESS) {
                syslog(LOG_ERR, "Fail to get members list from LAG, error: [%u]: [%s]", status,
                       qz_status_str(status));
                return false;
            }
            if (std::find(members.begin(), members.end(), memberPort) != members.end()) {
                lagId = id;
                return true;
            }
        }
    }

    // Reached when lagName has no key with at least two parts, or when no SDK LAG holds any of its
    // members.
    syslog(LOG_ERR, "PortChannel [%s] has no members", lagName.c_str());
    return false;
}
