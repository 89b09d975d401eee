// The lookups' header must leave the system's <netdb.h> alone: a file that includes the
// daemon's headers first and the system header after them still gets the resolver API.
#include "vyxconsumers.h"

#include <netdb.h>

#include <gtest/gtest.h>

#include <cstring>

TEST(NetDbHeader, SystemResolverStillDeclaredAfterDaemonHeaders)
{
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    ASSERT_EQ(getaddrinfo("127.0.0.1", nullptr, &hints, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ai_family, AF_INET);
    freeaddrinfo(result);
}
