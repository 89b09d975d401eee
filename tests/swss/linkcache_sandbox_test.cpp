#include <cstdlib>
#include <string>

#include <net/if.h>

#include <gtest/gtest.h>

#include <swss/linkcache.h>

namespace {

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The private network namespace lets the test make and remove ports freely.
TEST(LinkCacheSandboxTest, FollowsPortsAsTheKernelAddsRenamesAndRemovesThem)
{
    ASSERT_TRUE(run("ip link add swplc1 type veth peer name swplc1p")) << "needs the sandbox";
    const unsigned index = if_nametoindex("swplc1");
    const unsigned peer = if_nametoindex("swplc1p");
    ASSERT_NE(index, 0u);
    ASSERT_NE(peer, 0u);
    swss::LinkCache& cache = swss::LinkCache::getInstance();
    EXPECT_EQ(cache.ifindexToName(static_cast<int>(index)), "swplc1");
    EXPECT_EQ(cache.ifindexToName(static_cast<int>(peer)), "swplc1p");

    ASSERT_TRUE(run("ip link set swplc1 name swplc2"));
    EXPECT_EQ(cache.ifindexToName(static_cast<int>(index)), "swplc2") << "a renamed port";

    ASSERT_TRUE(run("ip link del swplc2"));
    EXPECT_EQ(cache.ifindexToName(static_cast<int>(index)), std::to_string(index)) << "a removed port";
    EXPECT_EQ(cache.ifindexToName(static_cast<int>(peer)), std::to_string(peer)) << "its peer went with it";
}

} // namespace
