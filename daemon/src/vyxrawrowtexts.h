#pragma once

#include <string>

#include "vyxcellmemo.h"
#include "vyxcelltext.h"
#include "vyxtable.h"

// What the raw table's row cells and the decoding of a row's packet both write: the columns and
// the texts the cells point at.

enum RawColumn {
    kIndexColumn,
    kTimestampColumn,
    kIngressPortColumn,
    kEgressPortColumn,
    kVlanColumn,
    kSrcMacColumn,
    kDstMacColumn,
    kEthTypeColumn,
    kSrcIpPortColumn,
    kDstIpPortColumn,
    kIpProtocolColumn,
    kDropGroupColumn,
    kSeverityColumn,
    kDropReasonColumn,
};

// Every text a raw row's cells point at. Fixed-size texts live in arrays, the others in strings
// that keep their capacity from row to row.
struct VyxRawRowCells::Texts {
    VyxCellMemo memo;
    char index[kNumberSize];
    char timestamp[VyxCellMemo::kTimestampSize];
    char vlan[kNumberSize];
    char srcMac[kMacSize];
    char dstMac[kMacSize];
    char ethTypeHex[kNumberSize];
    char protocolHex[kNumberSize];
    char srcIp[kAddressSize];
    char dstIp[kAddressSize];
    std::string ingressPort;
    std::string egressPort;
    std::string ethTypeName;
    std::string srcIpPort;
    std::string dstIpPort;
    std::string dropGroup;
    std::string severity;
};
