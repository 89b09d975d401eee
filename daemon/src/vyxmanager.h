#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <swss/table.h>

#include "connection.h"
#include "vyxchannel.h"
#include "vyxconsumers.h"
#include "vyxthresholds.h"

// The daemon's central object: owns the drop channels, sets up and tears down the drop library
// and the switch SDK's telemetry, answers requests and handles the settings and threshold tables.
class VyxManager {
public:
    VyxManager(VyxChannelFactoryIf& channelFactory, VyxConsumersIf& consumers, int revision,
               swss::TableEntryEnumerable& lagMemberTable, swss::TableEntryEnumerable& portTable);
    // Releases the objects only: library channels, the library and the SDK handle are released
    // by deinitialize and removeBufferConfiguration.
    ~VyxManager();

    VyxManager(const VyxManager&) = delete;
    VyxManager& operator=(const VyxManager&) = delete;

    // Library set-up and channels; throws when "pci_bandwidth" is no valid number.
    void initialize(swss::TableEntryEnumerable& configTable);
    void initializeDefaultVyxChannels();
    void deinitialize();

    // Null when no channel has exactly this name.
    VyxChannelIf* getChannel(const std::string& name) const;
    // True when the library wrote its whole dump onto the connection.
    bool dump(Connection& connection) const;
    void dump_json_channels(Connection& connection) const;

    void handleVyxTable(swss::TableEntryPoppable& table);
    void handleVyxChannelTable(swss::TableEntryPoppable& table);
    void setSelfNiceValue(int niceValue);

    // Serves one client connection: one request in, one reply out.
    void handleCliClient(Connection& connection);
    std::string sampleWindow(timespec start, timespec end);

    // Switch SDK telemetry and thresholds.
    void initializeSDKTelemetryModule();
    void handleVyxQueueBufferThresholdConsumableTable(swss::TableEntryPoppable& table);
    void handleVyxQueueLatencyThresholdConsumableTable(swss::TableEntryPoppable& table);
    void handleVyxPgBufferThresholdConsumableTable(swss::TableEntryPoppable& table);
    // 0 on success, 1 when the port is refused or unmapped, else the failing SDK status.
    uint32_t setBufferConfigThreshold(std::string port, int value, bufferType type,
                                      bufferConfigOperation operation, bool isLag);
    // Removes every remembered threshold, newest first, then closes the SDK.
    void removeBufferConfiguration();
    void createPortNameToLogicalIndexMap();
    // Lowest set bit below lanesPerModule, or -1.
    int getLaneIndex(uint8_t laneBitmap, int& lanesPerModule);
    bool isValueInRange(int min, int max, int value);
    bool getLagLogIndex(std::string& lagName, uint32_t& lagId);

    int getRevision() const { return revision; }
    uint64_t getSdkHandle() const { return sdkHandle; }
    uint32_t getOccupancyUnit() const { return occupancyUnit; }
    uint16_t getLatencyUnit() const { return latencyUnit; }
    const std::vector<bufferConfiguration>& getBufferConfigurations() const {
        return bufferConfigurations;
    }

private:
    // The shared steps of the three threshold handlers.
    void handleThresholdTable(swss::TableEntryPoppable& table, bufferType type, int maxValue,
                              const char* setMessage, const char* delMessage,
                              const char* otherMessage);

    std::map<std::string, std::unique_ptr<VyxChannelIf>> channelMap;
    VyxChannelFactoryIf& channelFactory;
    VyxConsumersIf& consumers;
    int revision;
    std::vector<bufferConfiguration> bufferConfigurations;
    uint64_t sdkHandle = 0;
    uint32_t occupancyUnit = 0;
    uint16_t latencyUnit = 0;
    swss::TableEntryEnumerable& lagMemberTable;
    swss::TableEntryEnumerable& portTable;
};
