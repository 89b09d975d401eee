#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

namespace swss {

// Interface names by index, answered from memory. A NETLINK_ROUTE socket subscribed to link
// events tells when the kernel adds, renames or removes a port; any such message empties the
// cache. The socket is drained without blocking at most once a millisecond, so a lookup
// normally makes no system call. Without netlink every lookup asks the kernel.
class LinkCache {
public:
    static LinkCache& getInstance();

    // The kernel's name of the interface; an index the kernel does not know gives the index
    // in decimal.
    std::string ifindexToName(int ifindex);

private:
    LinkCache();
    ~LinkCache();
    LinkCache(const LinkCache&) = delete;
    LinkCache& operator=(const LinkCache&) = delete;

    // Empties the cache when the kernel has reported a link change since the last look.
    void drainEvents();

    std::mutex mutex;
    int netlinkFd = -1;
    long long lastDrainNs = 0;
    // An unknown index is kept as its decimal text: a new port brings a link message first.
    std::unordered_map<int, std::string> names;
};

} // namespace swss
