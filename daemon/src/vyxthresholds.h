#pragma once

#include <string>
#include <unordered_map>

#include <qzapi/qzapi.h>

// Which threshold a table entry programs.
enum bufferType {
    BUFFER_TYPE_QUEUE_BUFFER = 0,
    BUFFER_TYPE_PG_BUFFER = 1,
    BUFFER_TYPE_QUEUE_LATENCY = 2,
};

enum bufferConfigOperation {
    BUFFER_CONFIG_ADD = 0,
    BUFFER_CONFIG_UPDATE = 1,
    BUFFER_CONFIG_REMOVE = 2,
};

// One threshold that was programmed in the SDK and is to be removed at exit.
struct bufferConfiguration {
    std::string portName;
    bufferType type;

    bool operator==(const bufferConfiguration& other) const {
        return portName == other.portName && type == other.type;
    }
};

extern const std::unordered_map<bufferType, qz_port_threshold_type> bufferConfigTypeMap;
extern const std::unordered_map<bufferType, qz_tele_threshold_data_type> bufferDataTypeMap;
extern const std::unordered_map<bufferConfigOperation, qz_access_cmd> bufferConfigCommandMap;
extern const std::unordered_map<bufferType, std::string> bufferConfigStringMap;
// Lanes per module of each ASIC revision.
extern const std::unordered_map<int, int> asicMaxLanesMap;
// Lane key (module x lanes per module + lane index) -> SDK logical port.
extern std::unordered_map<int, unsigned int> bufferConfigPortsMap;
