#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "vyxevent.h"
#include "vyxnetdb.h"

// The cell rules written out the plain way, one temporary text after the other, with the
// library calls the rules name (gmtime, strftime, inet_ntop through PcapPlusPlus's address
// texts). The table's own helpers are built for speed; these are what they must equal.
namespace vyx {
namespace reference {

std::string formatEthType(NetDBIf& netDb, uint16_t ethType);
std::string formatIpProtocol(NetDBIf& netDb, uint16_t ipProtocol);
std::string wrapText(const std::string& text, const std::string& delimiters, size_t width);
std::string formatDropReason(const char* description, const char* recommendedAction);
std::string formatIpPort(NetDBIf& netDb, const std::string& address, int port, uint16_t ipProtocol);
std::string formatTimestamp(const timespec& timestamp);
// The KEY[...] and counter items of an ACL rule, one per line; "N/A" for an empty or "N/A" rule.
std::string extractAclRule(const std::string& rule);

// The cells of one row, in column order, "#" first.
std::vector<std::string> rawRowCells(NetDBIf& netDb, InterfaceNameCacheIf& ifNames, const VyxRawEvent& event,
                                     int index);
std::vector<std::string> aggRowCells(NetDBIf& netDb, InterfaceNameCacheIf& ifNames,
                                     const VyxAggregatedEvent& event, int index);
std::vector<std::string> l1RowCells(InterfaceNameCacheIf& ifNames, const VyxAggregatedEvent& event, int index);

} // namespace reference
} // namespace vyx
