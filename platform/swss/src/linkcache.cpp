/*
 * Caches interface-index-to-name lookups and drops the whole cache whenever a message arrives, or
 * an overflow is reported, on a netlink socket subscribed to link events. Lookups take the mutex,
 * drain pending messages at most once per interval, then answer from the map or ask the kernel and
 * store the result. If the socket could not be opened, every lookup goes straight to the kernel
 * and nothing is cached.
 */
#include "swss/linkcache.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace swss {

namespace {

// One millisecond in nanoseconds. A lookup sooner than this after the last drain uses the cache
// without reading the socket, so a rename inside that window shows up on a later call.
constexpr long kDrainIntervalNs = 1000000;
// Bounds the memory a feed full of made-up port indexes can take.
constexpr size_t kMaxEntries = 4096;

// CLOCK_MONOTONIC is served by the vDSO: no system call.
long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int openLinkEvents()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string askKernel(int ifindex)
{
    // Falls back to the decimal index when the index is not positive or the kernel knows no such
    // interface: 42 with no interface gives "42".
    char name[IF_NAMESIZE] = {};
    if (ifindex > 0 && if_indextoname(static_cast<unsigned>(ifindex), name) != nullptr) {
        return name;
    }
    return std::to_string(ifindex);
}

} // namespace

LinkCache& LinkCache::getInstance()
{
    static LinkCache cache;
    return cache;
}

LinkCache::LinkCache() : netlinkFd(openLinkEvents()), lastDrainNs(monotonicNs()) {}

LinkCache::~LinkCache()
{
    if (netlinkFd >= 0) {
        close(netlinkFd);
    }
}

void LinkCache::drainEvents()
{
    const long long now = monotonicNs();
    if (now - lastDrainNs < kDrainIntervalNs) {
        return;
    }
    lastDrainNs = now;
    // The content does not matter: any link message may change any name.
    char buffer[8192];
    bool changed = false;
    // Reads until the socket has nothing left or fails; only whether anything arrived matters, not
    // what it said.
    while (true) {
        const ssize_t n = recv(netlinkFd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
            changed = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // ENOBUFS: messages were lost, so the cache cannot be trusted either
        if (n < 0 && errno == ENOBUFS) {
            changed = true;
            continue;
        }
        break;
    }
    if (changed) {
        names.clear();
    }
}

std::string LinkCache::ifindexToName(int ifindex)
{
    // Non-positive indexes are neither cached nor sent to the kernel.
    if (ifindex <= 0) {
        return std::to_string(ifindex);
    }
    if (netlinkFd < 0) {
        return askKernel(ifindex);
    }
    std::lock_guard<std::mutex> lock(mutex);
    // drainEvents touches lastDrainNs and names, so it runs only under this lock.
    drainEvents();
    const auto found = names.find(ifindex);
    if (found != names.end()) {
        return found->second;
    }
    std::string name = askKernel(ifindex);
    // At the cap the whole map is cleared rather than evicting one entry, so the size never passes
    // kMaxEntries.
    if (names.size() >= kMaxEntries) {
        names.clear();
    }
    names.emplace(ifindex, name);
    return name;
}

} // namespace swss
