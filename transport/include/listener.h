#pragma once

#include <memory>

#include <swss/selectable.h>

#include "connection.h"

// Something that hands out new connections when its descriptor is readable.
class Listener : public virtual swss::Selectable {
public:
    ~Listener() override = default;

    virtual std::unique_ptr<Connection> accept() = 0;
};
