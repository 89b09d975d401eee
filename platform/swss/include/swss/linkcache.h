#pragma once

#include <string>

namespace swss {

class LinkCache {
public:
    static LinkCache& getInstance();

    // The kernel's name of the interface; an index the kernel does not know gives the index
    // in decimal.
    std::string ifindexToName(int ifindex);

private:
    LinkCache() = default;
    LinkCache(const LinkCache&) = delete;
    LinkCache& operator=(const LinkCache&) = delete;
};

} // namespace swss
