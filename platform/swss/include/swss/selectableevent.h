#pragma once

#include <cstdint>

#include "swss/selectable.h"

namespace swss {

// An eventfd counter: readable only after notify(); notifies before a read wake once.
// Failures throw std::runtime_error.
class SelectableEvent : public Selectable {
public:
    SelectableEvent(int pri = 0);
    ~SelectableEvent() override;
    SelectableEvent(const SelectableEvent&) = delete;
    SelectableEvent& operator=(const SelectableEvent&) = delete;

    void notify();

    int getFd() override;
    // Empties the counter and returns what it held (0 when it was not notified).
    uint64_t readData() override;

private:
    int m_efd;
};

} // namespace swss
