#pragma once

#include <Layer.h>

namespace pcpp {

#pragma pack(push, 1)
struct vlan_header {
    // priority (3 bits), CFI (1 bit), VLAN ID (12 bits); network byte order
    uint16_t vlan;
    // network byte order
    uint16_t etherType;
};
#pragma pack(pop)

// One 802.1Q or 802.1ad tag.
class VlanLayer : public Layer {
public:
    vlan_header* getVlanHeader() const { return reinterpret_cast<vlan_header*>(getData()); }
    uint16_t getVlanID() const;
    uint8_t getPriority() const;
    uint8_t getCFI() const;
    // The EtherType behind the tag, in host byte order.
    uint16_t getEtherType() const;

    size_t getHeaderLen() const override { return sizeof(vlan_header); }

    static bool isDataValid(const uint8_t* data, size_t dataLen) { return data != nullptr && dataLen >= sizeof(vlan_header); }

private:
    friend class Packet;
    VlanLayer() : Layer(VLAN) {}
};

}  // namespace pcpp
