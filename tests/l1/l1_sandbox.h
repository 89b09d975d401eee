#pragma once

// Helpers for the L1 tests that run in the sandbox's private network namespace.

#include "sandbox.h"
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace l1test {

using vyx::test::inSandbox;

// Runs an iproute2 command with the system's own ip, whatever PATH a test has set up.
inline bool ipCommand(const std::string& args)
{
    const std::string command = "PATH=/usr/sbin:/usr/bin:/sbin:/bin ip " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline bool addVethPair(const std::string& a, const std::string& b)
{
    return ipCommand("link add " + a + " type veth peer name " + b);
}

inline bool setLink(const std::string& name, bool up)
{
    return ipCommand("link set " + name + (up ? " up" : " down"));
}

inline bool deleteLink(const std::string& name)
{
    return ipCommand("link del " + name);
}

// A kernel figure of an interface from /sys/class/net/NAME/FILE; -1 when unreadable.
inline long sysNetValue(const std::string& name, const std::string& file)
{
    std::ifstream in("/sys/class/net/" + name + "/" + file);
    long value = -1;
    in >> value;
    return in ? value : -1;
}

// The carrier follows an admin change within moments; wait for it instead of guessing.
inline bool waitForCarrier(const std::string& name, bool up)
{
    for (int i = 0; i < 200; ++i) {
        // an interface that is administratively down cannot be read: no carrier
        std::ifstream in("/sys/class/net/" + name + "/carrier");
        int carrier = -1;
        in >> carrier;
        if ((carrier == 1) == up) {
            return true;
        }
        usleep(10 * 1000);
    }
    return false;
}

} // namespace l1test
