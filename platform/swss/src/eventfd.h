#pragma once

#include <cstdint>

namespace swss {
namespace detail {

// Non-blocking eventfd counters shared by the selectables of this library; failures throw
// std::runtime_error naming the operation.
int makeEventFd();
void signalEventFd(int fd);
// Empties the counter; 0 when it was not signalled.
uint64_t drainEventFd(int fd);

} // namespace detail
} // namespace swss
