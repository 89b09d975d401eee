/*
 * Implements SelectableEvent and RedisSelect as two separate eventfd wrappers. notify or signal
 * adds one to the counter, and readData, called by Select when the descriptor is readable, resets
 * it and returns the sum. Several signals before a read therefore give a single wake-up.
 */
#include "swss/selectableevent.h"
#include "swss/redisselect.h"

#include <unistd.h>

#include "eventfd.h"

namespace swss {

SelectableEvent::SelectableEvent(int pri) : Selectable(pri), m_efd(detail::makeEventFd()) {}

SelectableEvent::~SelectableEvent()
{
    ::close(m_efd);
}

void SelectableEvent::notify()
{
    detail::signalEventFd(m_efd);
}

int SelectableEvent::getFd()
{
    return m_efd;
}

uint64_t SelectableEvent::readData()
{
    return detail::drainEventFd(m_efd);
}

RedisSelect::RedisSelect(int pri) : Selectable(pri), m_efd(detail::makeEventFd()) {}

RedisSelect::~RedisSelect()
{
    ::close(m_efd);
}

int RedisSelect::getFd()
{
    return m_efd;
}

uint64_t RedisSelect::readData()
{
    return detail::drainEventFd(m_efd);
}

void RedisSelect::signal()
{
    detail::signalEventFd(m_efd);
}

} // namespace swss
