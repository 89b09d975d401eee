// What writers beside a pull may rely on, and what a pull may cost in memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "test_files.h"
#include "vyx_test_util.h"

namespace {

using vyx::test::Delivery;
using vyx::test::deliverySink;
using vyx::test::Session;
using vyx::test::SimFolder;
using vyx::test::SimTrace;

// How long a writer may take from opening the feed to the end of its write (README).
constexpr auto kWriterGrace = std::chrono::seconds(2);

// Raw L2 records as delivered: ingress port and packet size.
struct Record {
    uint32_t port;
    uint32_t packetSize;
};

std::vector<Record>& recordDeliveries()
{
    static std::vector<Record> records;
    records.clear();
    deliverySink() = [](const Delivery& d) {
        for (uint32_t i = 0; i < d.count && !d.aggregate; ++i) {
            vyx_L2_drop_raw_info r{};
            std::memcpy(&r, d.records + i * sizeof(r), sizeof(r));
            records.push_back(Record{r.ingress_port, r.packet_size});
        }
    };
    return records;
}

std::string l2(uint32_t port, size_t packetBytes = 0)
{
    static const char kHex[] = "0123456789abcdef";
    std::string packet;
    packet.reserve(packetBytes * 2);
    for (size_t i = 0; i < packetBytes; ++i) {
        uint8_t b = static_cast<uint8_t>(port + i);
        packet += kHex[b >> 4];
        packet += kHex[b & 15];
    }
    return R"({"group":"L2","ingress_port":)" + std::to_string(port) + R"(,"packet":")" + packet + R"("})";
}

std::string l3(uint32_t port)
{
    return R"({"group":"L3","ingress_port":)" + std::to_string(port) + "}";
}

std::vector<uint32_t> ports(const std::vector<Record>& records)
{
    std::vector<uint32_t> out;
    for (const Record& r : records) {
        out.push_back(r.port);
    }
    return out;
}

// ---- writers racing pulls ----

enum class Writer { ReopensForEachLine, KeepsTheFileOpen, TakesTheLock };

// Line i of writer w, numbered w * 1000000 + i: mostly L2 drops, some with packets of up to
// 6000 bytes so that lines straddle pages; every 50th is L3, which no one pulls, and every
// 37th is malformed.
struct Numbered {
    enum Fate { Delivered, Pending, Rejected };
    Fate fate;
    uint32_t port;
    uint32_t packetSize;
    std::string text;
};

Numbered numbered(int writer, int i)
{
    uint32_t port = static_cast<uint32_t>(writer * 1000000 + i);
    if (i % 37 == 0) {
        return {Numbered::Rejected, port, 0, R"({"group":"L2","ingress_port":)" + std::to_string(port) + R"(,"oops":1})"};
    }
    if (i % 50 == 0) {
        return {Numbered::Pending, port, 0, l3(port)};
    }
    uint32_t size = i % 8 == 0 ? static_cast<uint32_t>((i * 7919) % 6000 + 1) : 0;
    return {Numbered::Delivered, port, size, l2(port, size)};
}

// Appends each line with one write(2), as the README's rule for writers without the lock says.
void writeLines(const std::string& dir, int writer, int count, Writer how)
{
    const std::string path = dir + "/drops.jsonl";
    int fd = -1;
    for (int i = 0; i < count; ++i) {
        // spread over many pulls
        if (i % 4 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        const std::string line = numbered(writer, i).text + "\n";
        if (how == Writer::ReopensForEachLine) {
            vyx::test::appendDrops(dir, line);
            continue;
        }
        if (how == Writer::TakesTheLock) {
            int lock = ::open((dir + "/drops.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ::flock(lock, LOCK_EX);
            vyx::test::appendDrops(dir, line);
            ::close(lock);
            continue;
        }
        // the file held must still be the one at the path
        struct stat held{};
        struct stat atPath{};
        if (fd < 0 || ::fstat(fd, &held) != 0 || ::stat(path.c_str(), &atPath) != 0 || held.st_ino != atPath.st_ino ||
            held.st_dev != atPath.st_dev) {
            if (fd >= 0) {
                ::close(fd);
            }
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        }
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            ADD_FAILURE() << "short write of line " << i << " of writer " << writer;
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

TEST(VyxFeed, WritersWithoutTheLockLoseNothingWhilePullsRun)
{
    struct Plan {
        int writer;
        Writer how;
        int lines;
    };
    const std::vector<Plan> plans = {
        {1, Writer::ReopensForEachLine, 20000},
        {2, Writer::KeepsTheFileOpen, 20000},
        {3, Writer::TakesTheLock, 2000},
    };
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    auto& delivered = recordDeliveries();

    std::atomic<int> running{static_cast<int>(plans.size())};
    std::vector<std::thread> writers;
    for (const Plan& p : plans) {
        writers.emplace_back([&, p] {
            writeLines(sim.path(), p.writer, p.lines, p.how);
            --running;
        });
    }
    int pulls = 0;
    std::vector<vyx_status> failures;
    while (running > 0) {
        vyx_status status = vyx_user_channel_pull(channel);
        if (status != VYX_STATUS_SUCCESS_E) {
            failures.push_back(status);
        }
        ++pulls;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& t : writers) {
        t.join();
    }
    // every line written is whole by now: two more pulls take in the last ones
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " pulls failed, the first with " << failures[0];
    EXPECT_GT(pulls, 10) << "the pulls did not race the writers";

    std::map<uint32_t, Numbered> lines;
    for (const Plan& p : plans) {
        for (int i = 0; i < p.lines; ++i) {
            Numbered n = numbered(p.writer, i);
            lines.emplace(n.port, n);
        }
    }
    // each delivered line once, whole, in its writer's order
    std::map<uint32_t, int> times;
    std::map<int, uint32_t> lastOfWriter;
    std::vector<std::string> faults;
    for (const Record& r : delivered) {
        auto it = lines.find(r.port);
        int writer = static_cast<int>(r.port / 1000000);
        if (it == lines.end() || it->second.fate != Numbered::Delivered) {
            faults.push_back("delivered a line never written to be: port " + std::to_string(r.port));
        } else if (it->second.packetSize != r.packetSize) {
            faults.push_back("port " + std::to_string(r.port) + ": packet of " + std::to_string(r.packetSize) +
                             " bytes, written with " + std::to_string(it->second.packetSize));
        }
        if (++times[r.port] == 2) {
            faults.push_back("delivered twice: port " + std::to_string(r.port));
        }
        if (lastOfWriter.count(writer) != 0 && lastOfWriter[writer] >= r.port) {
            faults.push_back("port " + std::to_string(r.port) + " came after " + std::to_string(lastOfWriter[writer]));
        }
        lastOfWriter[writer] = r.port;
    }
    std::vector<std::string> wantRejected;
    std::vector<std::string> wantPending;
    for (const auto& entry : lines) {
        const Numbered& n = entry.second;
        if (n.fate == Numbered::Delivered && times.count(n.port) == 0) {
            faults.push_back("lost: port " + std::to_string(n.port));
        } else if (n.fate == Numbered::Rejected) {
            wantRejected.push_back(n.text);
        } else if (n.fate == Numbered::Pending) {
            wantPending.push_back(n.text);
        }
    }
    // the malformed lines, whole, and nothing torn
    std::vector<std::string> rejected = sim.lines("drops.rejected");
    std::sort(rejected.begin(), rejected.end());
    std::sort(wantRejected.begin(), wantRejected.end());
    if (rejected != wantRejected) {
        faults.push_back("drops.rejected holds " + std::to_string(rejected.size()) + " lines, want the " +
                         std::to_string(wantRejected.size()) + " malformed ones");
    }
    // the L3 lines stay pending, each writer's in its order
    std::vector<std::string> pending;
    std::istringstream in(sim.pending());
    for (std::string line; std::getline(in, line);) {
        pending.push_back(line);
    }
    auto writerOf = [](const std::string& line) {
        size_t at = line.find("\"ingress_port\":");
        return at == std::string::npos ? 0ul : std::stoul(line.substr(at + 15)) / 1000000;
    };
    std::stable_sort(pending.begin(), pending.end(),
                     [&](const std::string& a, const std::string& b) { return writerOf(a) < writerOf(b); });
    if (pending != wantPending) {
        faults.push_back("pending holds " + std::to_string(pending.size()) + " lines, want the " +
                         std::to_string(wantPending.size()) + " L3 lines in each writer's order");
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults in " << pulls << " pulls, the first ones:\n"
                                << vyx::test::joinLines(std::vector<std::string>(
                                       faults.begin(), faults.begin() + std::min<size_t>(faults.size(), 10)));
}

TEST(VyxFeed, AWriterStillHoldingATakenAsideFeedLosesNothingAndIsNeverTorn)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    auto& delivered = recordDeliveries();
    // opened (or checked) before the pull takes the file aside, written after
    int held = ::open(sim.file("drops.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    auto writeHeld = [held](const std::string& text) {
        ASSERT_EQ(::write(held, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    writeHeld(l2(1) + "\n");
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    EXPECT_EQ(ports(delivered), (std::vector<uint32_t>{1}));
    EXPECT_FALSE(sim.exists("drops.jsonl")) << "the feed was taken aside";

    writeHeld(l2(2) + "\n");
    sim.feed({l2(3)});
    // half a line: a writer still at work on it
    const std::string four = l2(4, 3000) + "\n";
    writeHeld(four.substr(0, 2500));
    delivered.clear();
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    EXPECT_EQ(ports(delivered), (std::vector<uint32_t>{2, 3})) << "the older file is read first";

    writeHeld(four.substr(2500));
    delivered.clear();
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].port, 4u);
    EXPECT_EQ(delivered[0].packetSize, 3000u);
    EXPECT_FALSE(sim.exists("drops.rejected"));
    EXPECT_EQ(sim.pending(), "");
    ::close(held);
}

TEST(VyxFeed, ALastLineWithoutItsLineFeedIsTakenOnceNoWriterCanStillBeAtIt)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    sim.write("drops.jsonl", l2(1) + "\n" + l2(2));
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    auto& delivered = recordDeliveries();
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    EXPECT_EQ(ports(delivered), (std::vector<uint32_t>{1}));
    EXPECT_EQ(sim.pending(), l2(2));

    std::this_thread::sleep_for(kWriterGrace + std::chrono::milliseconds(200));
    delivered.clear();
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    EXPECT_EQ(ports(delivered), (std::vector<uint32_t>{2}));
    EXPECT_EQ(sim.pending(), "");
    EXPECT_FALSE(sim.exists("drops.rejected"));
    EXPECT_FALSE(sim.exists("drops.taken.0")) << "a part is removed once no writer can be in it";
}

TEST(VyxFeed, TheDumpCountsWhatTheNextPullWouldTakeIn)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    int held = ::open(sim.file("drops.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    const std::string first = l3(1) + "\n" + l2(2) + "\n";
    ASSERT_EQ(::write(held, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    // one L3 line kept, one L2 line late in the part taken aside, one in a new feed
    const std::string late = l2(3) + "\n";
    ASSERT_EQ(::write(held, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    ::close(held);
    sim.feed({l2(4), "bad"});

    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    ASSERT_EQ(vyx_dbg_generate_dump(stream), VYX_STATUS_SUCCESS_E);
    fclose(stream);
    std::string dump(text, size);
    free(text);
    EXPECT_NE(dump.find("L2: raw 2, aggregate 0\nL3: raw 1, aggregate 0\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("malformed lines: 1\n"), std::string::npos) << dump;
}

// ---- memory ----

bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// The status of one pull of L2 drops in a fresh process whose address space may grow by at
// most the MiB given (a child of this one could reuse memory this process has freed).
int pullInCappedProcess(unsigned headroomMiB)
{
    const std::string mib = std::to_string(headroomMiB);
    const std::string group = std::to_string(VYX_DROP_REASON_GROUP_L2_E);
    char* const argv[] = {const_cast<char*>(VYX_PULL_CHILD), const_cast<char*>(mib.c_str()),
                          const_cast<char*>(group.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, VYX_PULL_CHILD, nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// One short line, then 32 drops with 256 KiB packets.
std::string bigPacketFeed()
{
    std::string feed = R"({"group":"L2"})" "\n";
    for (uint32_t i = 1; i <= 32; ++i) {
        feed += l2(i, 256 * 1024) + "\n";
    }
    return feed;
}

TEST(VyxFeed, APullNeedsMemoryForWhatItReadsNotForAGuessFromOneLine)
{
    if (sanitized()) {
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space cap";
    }
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    const std::string feed = bigPacketFeed();
    sim.write("drops.jsonl", feed);
    // the packets take 8 MiB: room for them several times over, not for a million records
    EXPECT_EQ(pullInCappedProcess(48), VYX_STATUS_SUCCESS_E);
    EXPECT_TRUE(sim.pending().empty()) << sim.pending().size() << " bytes still pending";
}

TEST(VyxFeed, AFeedTooBigForTheMemoryFailsThatPullAndTheNextOneDeliversIt)
{
    if (sanitized()) {
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space cap";
    }
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    const std::string feed = l3(100) + "\n" + bigPacketFeed();
    sim.write("drops.jsonl", feed);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("capped pull " + std::to_string(i + 1));
        int status = pullInCappedProcess(4);
        EXPECT_TRUE(status == VYX_STATUS_ERROR_E || status == VYX_STATUS_IO_ERROR_E) << "status " << status;
        // the texts are too long to print
        EXPECT_TRUE(sim.pending() == feed) << "a failed pull takes nothing out: " << sim.pending().size()
                                           << " bytes pending of " << feed.size();
        EXPECT_FALSE(sim.exists("drops.rejected"));
    }
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    auto& delivered = recordDeliveries();
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    ASSERT_EQ(delivered.size(), 33u);
    for (uint32_t i = 1; i <= 32; ++i) {
        EXPECT_EQ(delivered[i].port, i);
        EXPECT_EQ(delivered[i].packetSize, 256u * 1024);
    }
    EXPECT_EQ(sim.pending(), l3(100) + "\n");
    EXPECT_FALSE(sim.exists("drops.rejected"));
}

}  // namespace
