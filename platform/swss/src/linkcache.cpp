#include "swss/linkcache.h"

#include <net/if.h>

namespace swss {

LinkCache& LinkCache::getInstance()
{
    static LinkCache cache;
    return cache;
}

std::string LinkCache::ifindexToName(int ifindex)
{
    char name[IF_NAMESIZE] = {};
    if (ifindex > 0 && if_indextoname(static_cast<unsigned>(ifindex), name) != nullptr) {
        return name;
    }
    return std::to_string(ifindex);
}

} // namespace swss
