#pragma once

#include <cstdint>

namespace swss {

// Something a Select can wait on: a descriptor plus the hooks the loop calls when it is readable.
// A higher priority number wins when several objects are ready at once.
class Selectable {
public:
    Selectable(int pri = 0) : m_priority(pri) {}
    virtual ~Selectable() = default;

    virtual int getFd() = 0;
    // Called by Select when the descriptor is readable; consumes the readiness.
    virtual uint64_t readData() = 0;
    // False: readData found nothing to hand out, so the object is passed over.
    virtual bool hasData() { return true; }
    // True: more is buffered than one dispatch handles; the object stays ready.
    virtual bool hasCachedData() { return false; }
    // True: the object is ready as soon as it is added to a Select.
    virtual bool initializedWithData() { return false; }
    // Called on the object that select() hands out.
    virtual void updateAfterRead() {}
    virtual int getPri() const { return m_priority; }

private:
    int m_priority;
};

} // namespace swss
