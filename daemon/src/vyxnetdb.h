#pragma once

#include <cstdint>
#include <map>
#include <string>

// Names for the numbers found in drop records: EtherTypes, IP protocols and transport ports.
// Every lookup returns true and replaces the out text when it found a name; otherwise it
// returns false and leaves the out text exactly as it was.
class NetDBIf {
public:
    virtual ~NetDBIf() = default;
    virtual bool getEthProtocolName(std::string& name, unsigned short ethType) const = 0;
    // An empty protocol name takes the first service listed for the port, whatever its protocol.
    virtual bool getServiceName(std::string& name, unsigned short port, const std::string& proto) const = 0;
    virtual bool getIpProtocolName(std::string& name, unsigned short proto) const = 0;
};

// Reads the system's services and protocols databases once, at construction, so that the
// per-row lookups never touch a file.
class NetDB : public NetDBIf {
public:
    struct L4Service {
        std::string name;
        std::string proto;
    };

    NetDB();
    ~NetDB() override = default;

    bool getEthProtocolName(std::string& name, unsigned short ethType) const override;
    bool getServiceName(std::string& name, unsigned short port, const std::string& proto) const override;
    bool getIpProtocolName(std::string& name, unsigned short proto) const override;

private:
    // Same-port entries keep the order in which the database listed them.
    std::multimap<uint16_t, L4Service> services;
    std::map<uint16_t, std::string> ipProtocols;
    std::map<uint16_t, std::string> ethProtocols;
};

// Linux interface name of an interface index.
class InterfaceNameCacheIf {
public:
    virtual ~InterfaceNameCacheIf() = default;
    virtual std::string tryGetIfName(int ifIndex) const = 0;
};

// Index 0 is "N/A"; any other index is answered by swss::LinkCache, passed on unchanged.
class IfNameCache : public InterfaceNameCacheIf {
public:
    std::string tryGetIfName(int ifIndex) const override;
};
