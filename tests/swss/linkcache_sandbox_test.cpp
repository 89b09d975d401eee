#include "sandbox.h"
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <net/if.h>

#include <gtest/gtest.h>

#include <swss/linkcache.h>

namespace {

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// The cache looks at the kernel's link messages at most once a millisecond.
void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The private network namespace lets the test make and remove ports freely.
TEST(LinkCacheSandboxTest, FollowsPortsAsTheKernelAddsRenamesAndRemovesThem)
{
    if (!vyx::test::inSandbox()) {
        GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
    }
    ASSERT_TRUE(run("ip link add swplc1 type veth peer name swplc1p")) << "needs the sandbox";
    const unsigned index = if_nametoindex("swplc1");
    const unsigned peer = if_nametoindex("swplc1p");
    ASSERT_NE(index, 0u);
    ASSERT_NE(peer, 0u);
    swss::LinkCache& cache = swss::LinkCache::getInstance();
    EXPECT_EQ(cache.ifindexToName(static_cast<int>(index)), "swplc1");
    EXPECT_EQ(cache.ifindexToName(static_cast<int>(peer)), "swplc1p");

    ASSERT_TRUE(run("ip link set swplc1 name swplc2"));
    settle();
    EXPECT_EQ(cache.ifindexToName(static_cast<int>(index)), "swplc2") << "a renamed port";

    ASSERT_TRUE(run("ip link del swplc2"));
    settle();
    EXPECT_EQ(cache.ifindexToName(static_cast<int>(index)), std::to_string(index)) << "a removed port";
    EXPECT_EQ(cache.ifindexToName(static_cast<int>(peer)), std::to_string(peer)) << "its peer went with it";
}

// Answers come from memory, so each one must be dropped when the kernel reports a change: a
// name asked for many times, an index that was unknown when first asked and a name that is
// then taken by another port.
TEST(LinkCacheSandboxTest, CachedAnswersGiveWayToTheKernelsReports)
{
    if (!vyx::test::inSandbox()) {
        GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
    }
    swss::LinkCache& cache = swss::LinkCache::getInstance();
    const int fresh = 4242;
    ASSERT_EQ(if_indextoname(fresh, std::string(IF_NAMESIZE, '\0').data()), nullptr) << "index already in use";
    EXPECT_EQ(cache.ifindexToName(fresh), "4242") << "unknown before the port exists";

    ASSERT_TRUE(run("ip link add swplc3 index 4242 type veth peer name swplc3p")) << "needs the sandbox";
    settle();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(cache.ifindexToName(fresh), "swplc3") << "a new port at a cached unknown index, lookup " << i;
    }

    ASSERT_TRUE(run("ip link set swplc3 name swplc4 && ip link set swplc3p name swplc3"));
    settle();
    const int peer = static_cast<int>(if_nametoindex("swplc3"));
    ASSERT_NE(peer, 0);
    EXPECT_EQ(cache.ifindexToName(fresh), "swplc4") << "renamed after many cached answers";
    EXPECT_EQ(cache.ifindexToName(peer), "swplc3") << "the old name now belongs to the peer";

    ASSERT_TRUE(run("ip link del swplc4"));
    settle();
    EXPECT_EQ(cache.ifindexToName(fresh), "4242") << "removed again";
    EXPECT_EQ(cache.ifindexToName(0), "0");
}

} // namespace
