#pragma once

// A drop channel against the real library stand-in, in a private simulation folder whose
// trace.log records every library call and whose fail file injects statuses.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <vyx/vyx.h>

#include "vyxchannel.h"

namespace channeltest {

// Reaches the channel's state for checks the interface does not offer.
class ProbeChannel : public VyxChannel {
public:
    using VyxChannel::VyxChannel;
    uint32_t id() const { return channelId; }
    const std::set<vyx_drop_reason_group>& groups() const { return dropGroups; }
    size_t l1Snapshots() const { return l1AggEventsCache.size(); }
    // Every port then counts as changed at the next L1 pull.
    void forgetL1Snapshots() { l1AggEventsCache.clear(); }
};

inline bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

class SimFolder {
public:
    SimFolder()
    {
        char name[] = "/tmp/vyx-channel-XXXXXX";
        const char* made = mkdtemp(name);
        if (made == nullptr) {
            throw std::runtime_error("cannot make a simulation folder");
        }
        dir_ = made;
        setenv("VYX_SIM_DIR", dir_.c_str(), 1);
        write("trace.log", "");
    }
    ~SimFolder()
    {
        unsetenv("VYX_SIM_DIR");
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") {
                    unlink((dir_ + "/" + n).c_str());
                }
            }
            closedir(d);
        }
        rmdir(dir_.c_str());
    }
    SimFolder(const SimFolder&) = delete;
    SimFolder& operator=(const SimFolder&) = delete;

    void write(const std::string& file, const std::string& text) const
    {
        std::ofstream(dir_ + "/" + file, std::ios::trunc) << text;
    }
    std::string read(const std::string& file) const
    {
        std::ifstream in(dir_ + "/" + file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void remove(const std::string& file) const { unlink((dir_ + "/" + file).c_str()); }

    // The library calls recorded since the last clearTrace, one line each.
    std::vector<std::string> trace() const
    {
        std::vector<std::string> lines;
        std::istringstream in(read("trace.log"));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Function names of the recorded calls, in order.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> names;
        for (const std::string& line : trace()) {
            names.push_back(line.substr(0, line.find(' ')));
        }
        return names;
    }
    void clearTrace() const { write("trace.log", ""); }

    // The next call of the function returns the status and does nothing else.
    void failNext(const std::string& function, int status) const
    {
        write("fail", function + " " + std::to_string(status) + " 1\n");
    }

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

inline std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        text += item + "\n";
    }
    return text;
}

// One library per test: initialised in SetUp, every group and channel released in TearDown so
// that a failing test leaves nothing behind for the next.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { startLibrary(); }
    void TearDown() override
    {
        stopLibrary();
        EXPECT_FALSE(VyxChannel::VyxCallback::rawCallback);
        EXPECT_FALSE(VyxChannel::VyxCallback::aggCallback);
    }

    void startLibrary()
    {
        vyx_init_params params{};
        params.pci_bandwidth = 50;
        ASSERT_EQ(vyx_init(&params), 0);
        sim.clearTrace();
    }
    // Releases whatever a test left in the library, whatever state it is in.
    void stopLibrary()
    {
        sim.remove("fail");
        for (int g = 0; g < VYX_DROP_REASON_GROUP_COUNT; ++g) {
            auto group = static_cast<vyx_drop_reason_group>(g);
            vyx_drop_reason_group_disable(group, nullptr);
            vyx_drop_reason_group_unbind(group);
            vyx_drop_reason_group_deinit(group);
        }
        for (uint32_t id : made) {
            vyx_user_channel_destroy(id);
        }
        made.clear();
        EXPECT_EQ(vyx_deinit(), 0);
    }

    // A created channel whose library id TearDown releases.
    std::unique_ptr<ProbeChannel> channel(const std::string& name = "test")
    {
        auto c = std::make_unique<ProbeChannel>(name, VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E);
        EXPECT_TRUE(c->create());
        made.push_back(c->id());
        return c;
    }

    SimFolder sim;
    std::vector<uint32_t> made;
};

}  // namespace channeltest
