/*
 * Checks that the shared LinkCache instance maps the loopback interface index to its name and
 * turns any unknown index, positive or negative, into its decimal text.
 */
#include <string>

#include <net/if.h>

#include <gtest/gtest.h>

#include <swss/linkcache.h>

namespace {

TEST(LinkCacheTest, NamesKnownIndexesAndGivesUnknownOnesInDecimal)
{
    const unsigned lo = if_nametoindex("lo");
    // if_nametoindex returns 0 for a name it does not know, so the test stops here rather than
    // compare against index 0.
    ASSERT_NE(lo, 0u);
    swss::LinkCache& cache = swss::LinkCache::getInstance();
    EXPECT_EQ(&cache, &swss::LinkCache::getInstance());
    EXPECT_EQ(cache.ifindexToName(static_cast<int>(lo)), "lo");
    EXPECT_EQ(cache.ifindexToName(987654), "987654");
    EXPECT_EQ(cache.ifindexToName(-3), "-3");
}

} // namespace
