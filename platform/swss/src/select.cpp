/*
 * Multiplexes Selectable objects over one epoll set keyed by descriptor and keeps a ready set
 * ordered by priority, then by least recently handed out, then by order of adding. Each select
 * waits on epoll, without blocking if something is already ready, calls readData on each object
 * whose descriptor fired, and marks it ready. It then hands out the best ready object that reports
 * data. An object that still has cached data goes back into the ready set behind its
 * equal-priority peers. Objects are not owned and are called until removed.
 */
#include "swss/select.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <sys/epoll.h>
#include <unistd.h>

namespace swss {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so the wait never ends early.
int remainingMs(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // Clamps to the largest int, since epoll_wait takes an int timeout; 1.2 ms left becomes 2.
    return static_cast<int>(std::min<long long>(ms, 0x7fffffff));
}

} // namespace

bool Select::ReadyOrder::operator()(const Entry* a, const Entry* b) const
{
    // added comes from ++m_clock and differs for every entry, so two distinct entries never
    // compare equal and the set holds each entry once.
    if (a->pri != b->pri) {
        return a->pri > b->pri;
    }
    if (a->lastUsed != b->lastUsed) {
        return a->lastUsed < b->lastUsed;
    }
    return a->added < b->added;
}

Select::Select() : m_epollFd(epoll_create1(EPOLL_CLOEXEC))
{
    if (m_epollFd < 0) {
        throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
    }
}

Select::~Select()
{
    ::close(m_epollFd);
}

void Select::addSelectable(Selectable* selectable)
{
    const int fd = selectable->getFd();
    // A descriptor already present is skipped, so adding the same object twice does nothing.
    if (m_objects.count(fd) != 0) {
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev) < 0) {
        throw std::runtime_error("epoll_ctl add of descriptor " + std::to_string(fd) + ": " + std::strerror(errno));
    }
    // m_ready keeps pointers to this map element, which stays valid until the element is erased.
    Entry& entry = m_objects[fd];
    // lastUsed starts at 0, so a new object goes ahead of equal-priority peers that were already
    // handed out.
    entry = Entry{selectable, selectable->getPri(), 0, ++m_clock};
    if (selectable->initializedWithData()) {
        m_ready.insert(&entry);
    }
}

void Select::addSelectables(std::vector<Selectable*> selectables)
{
    for (Selectable* selectable : selectables) {
        addSelectable(selectable);
    }
}

void Select::removeSelectable(Selectable* selectable)
{
    // Found by identity: the object's descriptor may already be closed.
    auto it = std::find_if(m_objects.begin(), m_objects.end(),
                           [selectable](const auto& item) { return item.second.object == selectable; });
    if (it == m_objects.end()) {
        return;
    }
    // Must leave the ready set before the map element is erased, or the set would keep a pointer
    // to freed memory.
    m_ready.erase(&it->second);
    // A descriptor closed before its removal has already left the epoll set.
    epoll_ctl(m_epollFd, EPOLL_CTL_DEL, it->first, nullptr);
    m_objects.erase(it);
}

int Select::pollOnce(int timeout, bool& interrupted)
{
    interrupted = false;
    // Sized to the number of objects, but at least 1, because epoll_wait rejects a maxevents of 0.
    std::vector<epoll_event> events(std::max<size_t>(1, m_objects.size()));
    const int n = epoll_wait(m_epollFd, events.data(), static_cast<int>(events.size()), timeout);
    if (n < 0) {
        if (errno == EINTR) {
            interrupted = true;
            return TIMEOUT;
        }
        return ERROR;
    }
    for (int i = 0; i < n; ++i) {
        auto it = m_objects.find(events[i].data.fd);
        if (it == m_objects.end()) {
            continue;
        }
        try {
            // readData consumes the readiness, so level-triggered epoll does not report it again.
            // A runtime_error makes select return ERROR, and the remaining events of this wait are
            // not processed.
            it->second.object->readData();
        } catch (const std::runtime_error&) {
            return ERROR;
        }
        // Inserting an entry that is already ready changes nothing.
        m_ready.insert(&it->second);
    }
    return OBJECT;
}

int Select::takeReady(Selectable** c)
{
    while (!m_ready.empty()) {
        Entry* entry = *m_ready.begin();
        m_ready.erase(m_ready.begin());
        Selectable* object = entry->object;
        // An object whose readData produced nothing leaves the ready set until its descriptor
        // fires again.
        if (!object->hasData()) {
            continue;
        }
        // The entry is out of the set while its ordering key changes; re-inserting it puts it
        // behind equal-priority peers.
        entry->lastUsed = ++m_clock;
        if (object->hasCachedData()) {
            m_ready.insert(entry);
        }
        *c = object;
        object->updateAfterRead();
        return OBJECT;
    }
    return TIMEOUT;
}

int Select::select(Selectable** c, int timeout, bool interrupt_on_signal)
{
    *c = nullptr;
    const bool bounded = timeout >= 0;
    // A negative timeout waits without limit, and the deadline is then unused.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeout : 0);
    for (;;) {
        int wait = bounded ? remainingMs(deadline) : -1;
        if (!m_ready.empty()) {
            // When objects are already ready, the poll only collects other descriptors that fired
            // and does not block.
            wait = 0;
        }
        bool interrupted = false;
        if (pollOnce(wait, interrupted) == ERROR) {
            return ERROR;
        }
        // If interrupt_on_signal is false, EINTR just loops again with the remaining time.
        if (interrupted && interrupt_on_signal) {
            return SIGNALINT;
        }
        if (takeReady(c) == OBJECT) {
            return OBJECT;
        }
        // With a timeout of 0 this makes one non-blocking poll, then returns TIMEOUT if nothing
        // was handed out.
        if (bounded && Clock::now() >= deadline) {
            return TIMEOUT;
        }
    }
}

bool Select::isQueueEmpty() const
{
    return m_ready.empty();
}

std::string Select::resultToString(int result)
{
    switch (result) {
    case OBJECT:
        return "OBJECT";
    case ERROR:
        return "ERROR";
    case TIMEOUT:
        return "TIMEOUT";
    case SIGNALINT:
        return "SIGNALINT";
    default:
        return "UNKNOWN";
    }
}

} // namespace swss
