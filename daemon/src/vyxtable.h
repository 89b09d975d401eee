#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fort.hpp>

#include "vyxforttable.h"
#include "vyxnetdb.h"
#include "vyxevent.h"

// Text tables of a "pull" reply. Every formatter owns one libfort table laid out by the same
// frame: simple border style, left aligned, no left padding, one blank of right padding, a
// header row and a separator; rows are only appended. The frame and its rendering live in
// vyxtableframe.cpp, each formatter in a file named for its table (vyxrawtable.cpp, ...).

class VyxTableFormatterIf {
public:
    virtual ~VyxTableFormatterIf() = default;
    // The rendered table; empty (and a warning logged) when rendering fails.
    virtual std::string toString() const = 0;
    // The rendered table without a copy: the text belongs to the formatter and stays valid until
    // a row is added or the formatter is destroyed. False (a warning logged) when the table
    // cannot be rendered.
    virtual bool renderedText(std::string_view& text) const = 0;
};

class VyxRawTableFormatterIf : public VyxTableFormatterIf {
public:
    // Returns the new row's number, 1 for the first row.
    virtual int addEntry(const VyxRawEvent& event) = 0;
};

class VyxAggTableFormatterIf : public VyxTableFormatterIf {
public:
    // Returns the new row's number, 1 for the first row; an event of the other layout's kind
    // adds no row and returns the unchanged row count.
    virtual int addEntry(const VyxAggregatedEvent& event) = 0;
};

class VyxAclRuleTableFormatterIf : public VyxTableFormatterIf {
public:
    // rowIndex is the number of the main-table row of the same event.
    virtual void addEntry(const VyxEvent& event, int rowIndex) = 0;
};

class VyxBufferTableFormatterIf : public VyxTableFormatterIf {
public:
    // rowIndex is the number of the main-table row of the same event.
    virtual void addEntry(const VyxEvent& event, int rowIndex) = 0;
};

// What the rows of one table share while their cells are built: the date texts of the seconds
// seen lately and the reason texts already joined and wrapped.
class VyxCellMemo;

// The cell texts of one raw-table row, built without writing them anywhere: what the raw table
// writes for the event, column by column. The texts stay valid until the next extract. The
// cells of the packet's headers are decoded in vyxpacketdecode.cpp.
class VyxRawRowCells {
public:
    static constexpr size_t kColumns = 14;

    VyxRawRowCells(NetDBIf& netDb, InterfaceNameCacheIf& ifNameCache);
    ~VyxRawRowCells();
    VyxRawRowCells(const VyxRawRowCells&) = delete;
    VyxRawRowCells& operator=(const VyxRawRowCells&) = delete;

    // index is the row number shown in the "#" column.
    void extract(const VyxRawEvent& event, int index);
    // Column 0 is "#"; the columns follow the table's titles.
    const char* cell(size_t column) const { return cells[column]; }

private:
    struct Texts;

    void decodePacket(const std::vector<uint8_t>& packet);

    NetDBIf& netDb;
    InterfaceNameCacheIf& ifNameCache;
    std::unique_ptr<Texts> texts;
    const char* cells[kColumns] = {};
};

// One row per dropped packet; the packet's Ethernet, 802.1Q, IP and TCP/UDP headers are decoded
// in place.
class VyxRawTableFormatter : public VyxRawTableFormatterIf {
public:
    VyxRawTableFormatter(NetDBIf& netDb, InterfaceNameCacheIf& ifNameCache);
    ~VyxRawTableFormatter() override;
    VyxRawTableFormatter(const VyxRawTableFormatter&) = delete;
    VyxRawTableFormatter& operator=(const VyxRawTableFormatter&) = delete;

    std::string toString() const override;
    bool renderedText(std::string_view& text) const override;
    int addEntry(const VyxRawEvent& event) override;

private:
    NetDBIf& netDb;
    InterfaceNameCacheIf& ifNameCache;
    VyxFortTable table;
    size_t rowCounter = 0;
    VyxRawRowCells rowCells;
};

// Aggregated events in the packet layout (one row per flow and reason) or the L1 layout (one
// row per port), chosen at construction.
class VyxAggTableFormatter : public VyxAggTableFormatterIf {
public:
    VyxAggTableFormatter(NetDBIf& netDb, InterfaceNameCacheIf& ifNameCache, bool l1Layout);
    ~VyxAggTableFormatter() override;
    VyxAggTableFormatter(const VyxAggTableFormatter&) = delete;
    VyxAggTableFormatter& operator=(const VyxAggTableFormatter&) = delete;

    std::string toString() const override;
    bool renderedText(std::string_view& text) const override;
    int addEntry(const VyxAggregatedEvent& event) override;

private:
    NetDBIf& netDb;
    InterfaceNameCacheIf& ifNameCache;
    VyxFortTable table;
    size_t packetRows = 0;
    size_t l1Rows = 0;
    bool l1Layout;
    std::unique_ptr<VyxCellMemo> cellMemo;
};

// ACL table name and the KEY[...] and counter items of the rule, for a pull of "acl" alone.
class VyxAclRuleTableFormatter : public VyxAclRuleTableFormatterIf {
public:
    VyxAclRuleTableFormatter();
    ~VyxAclRuleTableFormatter() override;
    VyxAclRuleTableFormatter(const VyxAclRuleTableFormatter&) = delete;
    VyxAclRuleTableFormatter& operator=(const VyxAclRuleTableFormatter&) = delete;

    std::string toString() const override;
    bool renderedText(std::string_view& text) const override;
    void addEntry(const VyxEvent& event, int rowIndex) override;

private:
    VyxFortTable table;
};

// Buffer occupancy and latency figures in KB and nanoseconds, for a pull of "buffer" alone.
// Events without buffer details add no row.
class VyxBufferTableFormatter : public VyxBufferTableFormatterIf {
public:
    VyxBufferTableFormatter(unsigned int occupancyUnit, unsigned short latencyUnit);
    ~VyxBufferTableFormatter() override;
    VyxBufferTableFormatter(const VyxBufferTableFormatter&) = delete;
    VyxBufferTableFormatter& operator=(const VyxBufferTableFormatter&) = delete;

    std::string toString() const override;
    bool renderedText(std::string_view& text) const override;
    void addEntry(const VyxEvent& event, int rowIndex) override;

    // Each replaces the whole cell text; "N/A" when the event's kind does not carry the figure.
    void setOriginalOccupancy(std::string& cell, VyxEvent event);
    void setOriginalLatency(std::string& cell, VyxEvent event);
    void setOriginalTcWatermark(std::string& cell, VyxEvent event);
    void setOriginalLatencyWatermark(std::string& cell, VyxEvent event);

private:
    VyxFortTable table;
    uint32_t occupancyUnit;
    uint16_t latencyUnit;
};

// Cell helpers shared by the formatters, in vyxcelltext.cpp (the ACL rule's in vyxaclrule.cpp).

// The EtherType's name, else "0x" and lower-case hexadecimal.
std::string formatEthType(NetDBIf& netDb, uint16_t ethType);
// The protocol's name, else "0x" and lower-case hexadecimal.
std::string formatIpProtocol(NetDBIf& netDb, uint16_t ipProtocol);
// Breaks the text into lines at delimiter characters once a line has reached the width; never
// splits a token, drops single white-space tokens at the start of a line.
std::string wrapText(const std::string& text, const std::string& delimiters, size_t width);
// "description - action" wrapped at 46; "N/A" for a null or "N/A" description. Either may be null.
std::string formatDropReason(const char* description, const char* recommendedAction);
// "address:port (service)", IPv6 addresses in brackets, wrapped at 21; port -1: the address alone.
std::string formatIpPort(NetDBIf& netDb, const std::string& address, int port, uint16_t ipProtocol);
// The KEY[...] and counter items of an ACL rule, one per line; "N/A" for an empty or "N/A" rule.
std::string extractAclRule(const std::string& rule);

// Row builders of the aggregated table (vyxaggtable.cpp): each appends one row to the table and
// counts it. An event of the other kind (L1 for the packet layout, PACKET for the L1 layout) adds
// nothing.
void addBasicAggEntry(const VyxAggregatedEvent& event, InterfaceNameCacheIf& ifNameCache, NetDBIf& netDb,
                      size_t& rowCounter, fort::char_table& table);
void addL1AggEntry(const VyxAggregatedEvent& event, InterfaceNameCacheIf& ifNameCache, size_t& rowCounter,
                   fort::char_table& table);
