#pragma once

#include <Layer.h>

namespace pcpp {

// Bytes of a protocol this subset does not parse; always the last layer.
class PayloadLayer : public Layer {
public:
    PayloadLayer() : Layer(GenericPayload) {}

    uint8_t* getPayload() const { return getData(); }
    size_t getPayloadLen() const { return getDataLen(); }
    size_t getHeaderLen() const override { return getDataLen(); }
};

}  // namespace pcpp
