#pragma once

#include <cstdint>

#include "swss/selectable.h"

namespace swss {

// The readiness part of a database subscription: an eventfd that is signalled while
// received entries wait to be popped.
class RedisSelect : public Selectable {
public:
    RedisSelect(int pri = 0);
    ~RedisSelect() override;
    RedisSelect(const RedisSelect&) = delete;
    RedisSelect& operator=(const RedisSelect&) = delete;

    int getFd() override;
    uint64_t readData() override;

protected:
    // Makes the descriptor readable. Throws std::runtime_error on failure.
    void signal();

private:
    int m_efd;
};

} // namespace swss
