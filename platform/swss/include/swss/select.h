#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "swss/selectable.h"

namespace swss {

// An epoll-based wait over Selectables, keyed by descriptor. Not copyable.
class Select {
public:
    enum {
        OBJECT = 0,
        ERROR = 1,
        TIMEOUT = 2,
        SIGNALINT = 3,
    };

    // Throws std::runtime_error when no epoll instance can be made.
    Select();
    ~Select();
    Select(const Select&) = delete;
    Select& operator=(const Select&) = delete;

    // Adding a descriptor that is already watched is ignored. Throws std::runtime_error when
    // the kernel refuses the descriptor.
    void addSelectable(Selectable* selectable);
    void addSelectables(std::vector<Selectable*> selectables);
    // Unknown objects are ignored.
    void removeSelectable(Selectable* selectable);

    // Waits up to timeout milliseconds (-1: no limit). *c is cleared first and set on OBJECT.
    // A signal ends the wait with SIGNALINT only when interrupt_on_signal is true; otherwise
    // the wait resumes for the time that is left.
    int select(Selectable** c, int timeout = -1, bool interrupt_on_signal = false);

    bool isQueueEmpty() const;
    static std::string resultToString(int result);

private:
    struct Entry {
        Selectable* object;
        int pri;
        uint64_t lastUsed; // 0: never handed out
        uint64_t added;    // order of addition, the last tie-breaker
    };
    struct ReadyOrder {
        bool operator()(const Entry* a, const Entry* b) const;
    };

    // Waits once and reads every readable object into the ready set; ERROR on failure.
    int pollOnce(int timeout, bool& interrupted);
    // OBJECT with *c set, or TIMEOUT when nothing ready has data.
    int takeReady(Selectable** c);

    int m_epollFd;
    std::map<int, Entry> m_objects;
    std::set<Entry*, ReadyOrder> m_ready;
    uint64_t m_clock = 0;
};

} // namespace swss
