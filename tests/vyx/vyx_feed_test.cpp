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
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "clock_shift.h"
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
    // Port read back from each record; every line these tests write carries its own port, so a
    // record's port names the line it came from.
    uint32_t port;
    // Size in bytes of the decoded packet, compared with the byte count the line was written with.
    uint32_t packetSize;
};

// Empties one static vector and points the delivery sink at it, so every raw record delivered from
// then on is appended in delivery order; the returned reference stays valid across calls and
// tests, and each call empties it again.
std::vector<Record>& recordDeliveries()
{
    static std::vector<Record> records;
    records.clear();
    deliverySink() = [](const Delivery& d) {
        // The && in the loop condition skips aggregate deliveries entirely; only raw records are
        // collected.
        for (uint32_t i = 0; i < d.count && !d.aggregate; ++i) {
            vyx_L2_drop_raw_info r{};
            // Records sit back to back in d.records; memcpy into a local struct reads each one
            // without relying on its alignment.
            std::memcpy(&r, d.records + i * sizeof(r), sizeof(r));
            records.push_back(Record{r.ingress_port, r.packet_size});
        }
    };
    return records;
}

// Builds one L2 drop line without its line feed; packet byte i is (port + i) cut to 8 bits and
// written as two hex digits, so l2(3, 2) gives {"group":"L2","ingress_port":3,"packet":"0304"},
// and packetBytes 0 gives an empty packet string.
std::string l2(uint32_t port, size_t packetBytes = 0)
{
    static const char kHex[] = "0123456789abcdef";
    std::string packet;
    // Two hex characters per byte.
    packet.reserve(packetBytes * 2);
    for (size_t i = 0; i < packetBytes; ++i) {
        uint8_t b = static_cast<uint8_t>(port + i);
        packet += kHex[b >> 4];
        packet += kHex[b & 15];
    }
    return R"({"group":"L2","ingress_port":)" + std::to_string(port) + R"(,"packet":")" + packet + R"("})";
}

// An L3 line; with only L2 bound in these tests, such lines are expected to stay pending rather
// than be delivered.
std::string l3(uint32_t port)
{
    return R"({"group":"L3","ingress_port":)" + std::to_string(port) + "}";
}

// Ports of the records in delivery order, for comparing with an expected list.
std::vector<uint32_t> ports(const std::vector<Record>& records)
{
    std::vector<uint32_t> out;
    for (const Record& r : records) {
        out.push_back(r.port);
    }
    return out;
}

// ---- writers racing pulls ----

enum class Writer {
    // Opens, appends and closes the feed for every line through appendDrops.
    ReopensForEachLine,
    // Holds one descriptor and reopens only when the path no longer names the held file.
    KeepsTheFileOpen,
    // keeps the file open and waits between its check and its write, well inside the 2
    // seconds: a few pulls run in between
    KeepsTheFileOpenAndTakesItsTime,
    // Takes an exclusive flock on drops.lock around each append.
    TakesTheLock,
};

// Line i of writer w, numbered w * 1000000 + i: mostly L2 drops, some with packets of up to
// 6000 bytes so that lines straddle pages; every 50th is L3, which no one pulls, and every
// 37th is malformed.
struct Numbered {
    // What the pull must do with the line: deliver it, leave it pending, or move it to
    // drops.rejected.
    enum Fate { Delivered, Pending, Rejected };
    Fate fate;
    // writer * 1000000 + i, so port / 1000000 gives back the writer.
    uint32_t port;
    // Packet bytes, 0 for lines written without packet content.
    uint32_t packetSize;
    std::string text;
};

// The 37 check comes first, so a line divisible by both 37 and 50, such as i = 0 or i = 1850, is
// malformed, not L3; ports stay unique per writer only while i stays below 1000000.
Numbered numbered(int writer, int i)
{
    uint32_t port = static_cast<uint32_t>(writer * 1000000 + i);
    if (i % 37 == 0) {
        // An L2 line with an extra "oops" key and no packet, expected in drops.rejected whole.
        return {Numbered::Rejected, port, 0, R"({"group":"L2","ingress_port":)" + std::to_string(port) + R"(,"oops":1})"};
    }
    if (i % 50 == 0) {
        return {Numbered::Pending, port, 0, l3(port)};
    }
    // Every 8th L2 line gets a packet of 1 to 6000 bytes; for i = 8, 63352 % 6000 + 1 gives 3353
    // bytes, written as 6706 hex characters.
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
            // Sleeps 50 µs before every 4th line.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        const std::string line = numbered(writer, i).text + "\n";
        if (how == Writer::ReopensForEachLine) {
            vyx::test::appendDrops(dir, line);
            continue;
        }
        if (how == Writer::TakesTheLock) {
            // Lock file opened per line; closing it releases the flock, so the lock covers just
            // this one append.
            int lock = ::open((dir + "/drops.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ::flock(lock, LOCK_EX);
            vyx::test::appendDrops(dir, line);
            ::close(lock);
            continue;
        }
        // the file held must still be the one at the path
        struct stat held{};
        struct stat atPath{};
        // Reopens when nothing is held yet, when either stat fails, or when inode or device
        // differ: a pull has renamed the feed aside and the held descriptor now points at the
        // part, so later lines go to a fresh drops.jsonl, which O_CREAT makes if no other writer
        // has yet.
        if (fd < 0 || ::fstat(fd, &held) != 0 || ::stat(path.c_str(), &atPath) != 0 || held.st_ino != atPath.st_ino ||
            held.st_dev != atPath.st_dev) {
            if (fd >= 0) {
                ::close(fd);
            }
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        }
        // The sleep comes after the check, so a pull can take the file aside in between and this
        // line lands in the part: 30 ms on every 20th line, otherwise 0, 500 or 1000 µs by i % 3.
        if (how == Writer::KeepsTheFileOpenAndTakesItsTime) {
            std::this_thread::sleep_for(i % 20 == 0 ? std::chrono::microseconds(30000)
                                                    : std::chrono::microseconds(500 * (i % 3)));
        }
        // The whole line goes out in one write on an O_APPEND descriptor; a short write is counted
        // as a test failure, not retried.
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            ADD_FAILURE() << "short write of line " << i << " of writer " << writer;
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

// One writer's share of a race: its number (port / 1000000 of its lines), how it writes, and how
// many lines.
struct Plan {
    int writer;
    Writer how;
    int lines;
};

struct Race {
    // Pulls made while writers ran; the two final pulls are not counted here.
    int pulls = 0;
    // Every non-success status from any pull, the final two included.
    std::vector<vyx_status> failures;
};

// Runs the writers while pulls run one after another, calling beforePull(n) before the nth,
// then pulls twice more to take in the last lines.
Race raceWritersAndPulls(const SimFolder& sim, uint32_t channel, const std::vector<Plan>& plans,
                         const std::function<void(int)>& beforePull)
{
    Race race;
    // Writers still running; the pull loop ends once each has decremented it.
    std::atomic<int> running{static_cast<int>(plans.size())};
    std::vector<std::thread> writers;
    for (const Plan& p : plans) {
        // p is captured by value because the loop variable moves on; sim and running are taken by
        // reference and outlive the threads, which are joined below.
        writers.emplace_back([&, p] {
            writeLines(sim.path(), p.writer, p.lines, p.how);
            --running;
        });
    }
    // beforePull receives the 0-based number of the pull about to run; no pull runs here if every
    // writer has already finished by the first check.
    while (running > 0) {
        beforePull(race.pulls);
        vyx_status status = vyx_user_channel_pull(channel);
        if (status != VYX_STATUS_SUCCESS_E) {
            race.failures.push_back(status);
        }
        ++race.pulls;
        // 1 ms between pulls, so one writer line count spans many pulls.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& t : writers) {
        t.join();
    }
    // every line written is whole by now: two more pulls take in the last ones
    for (int i = 0; i < 2; ++i) {
        vyx_status status = vyx_user_channel_pull(channel);
        if (status != VYX_STATUS_SUCCESS_E) {
            race.failures.push_back(status);
        }
    }
    return race;
}

// What went wrong with the writers' lines: each L2 line delivered once, whole, in its writer's
// order; the malformed ones rejected whole; the L3 ones pending in each writer's order.
std::vector<std::string> deliveryFaults(const SimFolder& sim, const std::vector<Plan>& plans,
                                        const std::vector<Record>& delivered)
{
    // Every line each plan wrote, keyed by port; ports never collide across writers because each
    // writer's start at writer * 1000000.
    std::map<uint32_t, Numbered> lines;
    for (const Plan& p : plans) {
        for (int i = 0; i < p.lines; ++i) {
            Numbered n = numbered(p.writer, i);
            lines.emplace(n.port, n);
        }
    }
    // times counts deliveries per port; lastOfWriter holds the latest port delivered per writer
    // for the order check.
    std::map<uint32_t, int> times;
    std::map<int, uint32_t> lastOfWriter;
    std::vector<std::string> faults;
    for (const Record& r : delivered) {
        auto it = lines.find(r.port);
        // Writer recovered from the port, e.g. 2000037 gives writer 2.
        int writer = static_cast<int>(r.port / 1000000);
        if (it == lines.end() || it->second.fate != Numbered::Delivered) {
            faults.push_back("delivered a line never written to be: port " + std::to_string(r.port));
        } else if (it->second.packetSize != r.packetSize) {
            faults.push_back("port " + std::to_string(r.port) + ": packet of " + std::to_string(r.packetSize) +
                             " bytes, written with " + std::to_string(it->second.packetSize));
        }
        // Reported once, on the second delivery, however many more follow.
        if (++times[r.port] == 2) {
            faults.push_back("delivered twice: port " + std::to_string(r.port));
        }
        // Each writer's ports must rise strictly in delivery order; lines of different writers may
        // interleave freely.
        if (lastOfWriter.count(writer) != 0 && lastOfWriter[writer] >= r.port) {
            faults.push_back("port " + std::to_string(r.port) + " came after " + std::to_string(lastOfWriter[writer]));
        }
        lastOfWriter[writer] = r.port;
    }
    std::vector<std::string> wantRejected;
    std::vector<std::string> wantPending;
    // The map iterates by port, so wantPending lists each writer's L3 lines in writing order,
    // writers ascending.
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
    std::vector<std::string> rejected = sim.lines("drops.rejected");
    // Compared sorted, since rejection order across writers is not checked, only which lines were
    // rejected.
    std::sort(rejected.begin(), rejected.end());
    std::sort(wantRejected.begin(), wantRejected.end());
    if (rejected != wantRejected) {
        faults.push_back("drops.rejected holds " + std::to_string(rejected.size()) + " lines, want the " +
                         std::to_string(wantRejected.size()) + " malformed ones");
    }
    std::vector<std::string> pending;
    std::istringstream in(sim.pending());
    for (std::string line; std::getline(in, line);) {
        pending.push_back(line);
    }
    auto writerOf = [](const std::string& line) {
        size_t at = line.find("\"ingress_port\":");
        // at + 15 skips the 15 characters of "ingress_port": with its quotes and colon; stoul
        // stops at the first non-digit; a line without the key counts as writer 0.
        return at == std::string::npos ? 0ul : std::stoul(line.substr(at + 15)) / 1000000;
    };
    // stable_sort groups lines by writer yet keeps each writer's lines in pending order, which
    // must then equal wantPending exactly.
    std::stable_sort(pending.begin(), pending.end(),
                     [&](const std::string& a, const std::string& b) { return writerOf(a) < writerOf(b); });
    if (pending != wantPending) {
        faults.push_back("pending holds " + std::to_string(pending.size()) + " lines, want the " +
                         std::to_string(wantPending.size()) + " L3 lines in each writer's order");
    }
    return faults;
}

// Joins at most the first 10 faults so a failure message stays readable.
std::string firstFaults(const std::vector<std::string>& faults)
{
    return vyx::test::joinLines(
        std::vector<std::string>(faults.begin(), faults.begin() + std::min<size_t>(faults.size(), 10)));
}

// Back to the host's wall clock however the test ends.
struct WallClockReset {
    // Restores the real-time clock when the case's scope ends, including an early return from a
    // failed ASSERT.
    ~WallClockReset() { vyx_test_reset_realtime(); }
};

TEST(VyxFeed, WritersWithoutTheLockLoseNothingWhilePullsRun)
{
    struct Case {
        const char* reason;
        std::vector<Plan> plans;
        int stepEvery;  // pulls between steps of the wall clock; 0: none
    };
    const std::vector<Case> cases = {
        {"each kind of writer, many lines",
         {{1, Writer::ReopensForEachLine, 20000}, {2, Writer::KeepsTheFileOpen, 20000}, {3, Writer::TakesTheLock, 2000}},
         0},
        // a writer in a part taken aside by the pull before a step still writes into it after
        {"the wall clock steps 1 s back and 3 s forward by turns (within this process only)",
         {{1, Writer::KeepsTheFileOpenAndTakesItsTime, 1200}, {2, Writer::ReopensForEachLine, 1200}},
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Declared before sim and session, so it is destroyed after both.
        WallClockReset reset;
        SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
        Session session;
        uint32_t channel = session.channel();
        ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
        // A fresh empty record list for each case.
        auto& delivered = recordDeliveries();

        int steps = 0;
        const Race race = raceWritersAndPulls(sim, channel, c.plans, [&](int pull) {
            // With stepEvery 5 the clock steps before pulls 4, 9, 14 and so on; steps alternate −1
            // s and +3 s given in nanoseconds, a net 2 s forward per pair.
            if (c.stepEvery > 0 && pull % c.stepEvery == c.stepEvery - 1) {
                vyx_test_step_realtime(steps++ % 2 == 0 ? -1000000000 : 3000000000);
            }
        });
        // The message is built only when the check fails, so failures[0] is read only when
        // failures is non-empty.
        EXPECT_TRUE(race.failures.empty()) << race.failures.size() << " pulls failed, the first with "
                                           << race.failures[0];
        EXPECT_GT(race.pulls, 10) << "the pulls did not race the writers";
        if (c.stepEvery > 0) {
            // 10 steps at one per 5 pulls need at least 50 pulls.
            EXPECT_GE(steps, 10) << "the clock stepped too seldom to matter";
        }
        const std::vector<std::string> faults = deliveryFaults(sim, c.plans, delivered);
        EXPECT_TRUE(faults.empty()) << faults.size() << " faults in " << race.pulls << " pulls across " << steps
                                    << " steps of the wall clock, the first ones:\n"
                                    << firstFaults(faults);
    }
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
    // The second line has no trailing line feed.
    sim.write("drops.jsonl", l2(1) + "\n" + l2(2));
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    auto& delivered = recordDeliveries();
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    EXPECT_EQ(ports(delivered), (std::vector<uint32_t>{1}));
    // The unterminated line stays pending exactly as written.
    EXPECT_EQ(sim.pending(), l2(2));

    // Waits past the writer grace, after which no writer can still be finishing the last line.
    std::this_thread::sleep_for(kWriterGrace + std::chrono::milliseconds(200));
    delivered.clear();
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    EXPECT_EQ(ports(delivered), (std::vector<uint32_t>{2}));
    EXPECT_EQ(sim.pending(), "");
    EXPECT_FALSE(sim.exists("drops.rejected"));
    EXPECT_FALSE(sim.exists("drops.taken.0")) << "a part is removed once no writer can be in it";
}

// Reads the given clock as nanoseconds; 2 s and 5 ns give 2000000005.
int64_t clockNs(clockid_t clock)
{
    struct timespec t{};
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// drops.state from an older build gave the parts' times on the wall clock; a part that pull
// renamed aside, or one never recorded, may still have a writer in it.
TEST(VyxFeed, APartWhoseTimeIsNotOnTheBootClockStaysOpenForTwoSecondsFromNow)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    auto& delivered = recordDeliveries();
    const int64_t second = 1000000000;
    const int64_t wall = clockNs(CLOCK_REALTIME);
    const int64_t boot = clockNs(CLOCK_BOOTTIME);
    struct Case {
        const char* reason;
        std::string state;  // none: no drops.state
        bool open;          // a writer may still be in drops.taken.0
    };
    // old() writes drops.state without the "clock boottime" line, now() with it; both name part 0
    // with the given time.
    auto old = [](int64_t time) { return "next 1\npart 0 0 " + std::to_string(time) + "\n"; };
    auto now = [](int64_t time) { return "clock boottime\nnext 1\npart 0 0 " + std::to_string(time) + "\n"; };
    // Only the last case carries a boot-clock time old enough to close the part; every other case
    // must keep drops.taken.0 for a writer.
    const std::vector<Case> cases = {
        {"an older build's wall-clock time of a moment ago", old(wall), true},
        {"an older build's wall-clock time that would read as 3 s ago on the boot clock", old(boot - 3 * second),
         true},
        {"an older build's wall-clock time later than now (the clock was set back since)", old(wall + 60 * second),
         true},
        {"renamed aside by a pull that died before it recorded the part", "", true},
        {"a boot-clock time later than now (the folder outlived a boot)", now(boot + 60 * second), true},
        {"a boot-clock time 3 s ago: no writer can be in it", now(boot - 3 * second), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + ": drops.state \"" + c.state + "\"");
        // Each case starts from a folder holding only what it writes next.
        sim.clearDrops();
        sim.write("drops.taken.0", l2(1) + "\n");
        if (!c.state.empty()) {
            sim.write("drops.state", c.state);
        }
        // A writer holding the part open, without O_CREAT since the file already exists.
        int held = ::open(sim.file("drops.taken.0").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(held, 0);
        delivered.clear();
        // before and after bracket the first pull, so a recorded time inside them shows the first
        // pull stamped the part.
        const int64_t before = clockNs(CLOCK_BOOTTIME);
        ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
        const int64_t after = clockNs(CLOCK_BOOTTIME);
        EXPECT_EQ(ports(delivered), (std::vector<uint32_t>{1}));
        // Only the boot-clock time 3 s ago lets this pull remove the part.
        EXPECT_EQ(sim.exists("drops.taken.0"), c.open);
        if (c.open) {
            const std::string two = l2(2) + "\n";
            ASSERT_EQ(::write(held, two.data(), two.size()), static_cast<ssize_t>(two.size()));
            delivered.clear();
            ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
            EXPECT_EQ(ports(delivered), (std::vector<uint32_t>{2}));
            // its grace runs from the first pull that found it, not from every pull
            const std::vector<std::string> state = sim.lines("drops.state");
            const std::string part = "part 0 " + std::to_string(l2(1).size() + 1 + two.size()) + " ";
            // The clock line, the next line and the part line.
            ASSERT_EQ(state.size(), 3u) << sim.read("drops.state");
            EXPECT_EQ(state[0], "clock boottime");
            ASSERT_EQ(state[2].substr(0, part.size()), part);
            const int64_t time = std::stoll(state[2].substr(part.size()));
            EXPECT_TRUE(time >= before && time <= after) << time << " is not in [" << before << ", " << after << "]";
        }
        ::close(held);
    }
}

TEST(VyxFeed, TheDumpCountsWhatTheNextPullWouldTakeIn)
{
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    int held = ::open(sim.file("drops.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    // One L3 and one L2 line; the first pull delivers the L2 one and keeps the L3 one pending.
    const std::string first = l3(1) + "\n" + l2(2) + "\n";
    ASSERT_EQ(::write(held, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    // one L3 line kept, one L2 line late in the part taken aside, one in a new feed
    const std::string late = l2(3) + "\n";
    ASSERT_EQ(::write(held, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    ::close(held);
    // A new feed with one L2 line and one malformed line.
    sim.feed({l2(4), "bad"});

    char* text = nullptr;
    size_t size = 0;
    // open_memstream grows a malloc'd buffer; text and size are valid after fclose, and the buffer
    // is freed once copied.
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
    // GCC defines __SANITIZE_ADDRESS__; Clang reports AddressSanitizer through __has_feature.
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
    // The child gets the headroom in MiB and the group number as decimal text.
    const std::string mib = std::to_string(headroomMiB);
    const std::string group = std::to_string(VYX_DROP_REASON_GROUP_L2_E);
    char* const argv[] = {const_cast<char*>(VYX_PULL_CHILD), const_cast<char*>(mib.c_str()),
                          const_cast<char*>(group.c_str()), nullptr};
    pid_t child = 0;
    // -1 when the child cannot be spawned or waited for.
    if (posix_spawn(&child, VYX_PULL_CHILD, nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        return -1;
    }
    // The exit code when the child exited, else 200 plus the signal number, e.g. 209 for SIGKILL
    // (9), which fails any status check.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// One short line, then 32 drops with 256 KiB packets.
std::string bigPacketFeed()
{
    // The first line carries only the group; each following line carries 256 KiB of packet as 512
    // KiB of hex text, about 16 MiB of feed in all.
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
    // Nothing pending means every line was consumed by the capped pull.
    EXPECT_TRUE(sim.pending().empty()) << sim.pending().size() << " bytes still pending";
}

TEST(VyxFeed, AFeedTooBigForTheMemoryFailsThatPullAndTheNextOneDeliversIt)
{
    if (sanitized()) {
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space cap";
    }
    SimFolder sim{"VYX_SIM_DIR", SimTrace::Off};
    // An L3 line first, which the later uncapped pull leaves pending.
    const std::string feed = l3(100) + "\n" + bigPacketFeed();
    sim.write("drops.jsonl", feed);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("capped pull " + std::to_string(i + 1));
        // 4 MiB of headroom, well under the feed's size; the pull must end in a failing status,
        // both times.
        int status = pullInCappedProcess(4);
        EXPECT_TRUE(status == VYX_STATUS_ERROR_E || status == VYX_STATUS_IO_ERROR_E) << "status " << status;
        // the texts are too long to print
        EXPECT_TRUE(sim.pending() == feed) << "a failed pull takes nothing out: " << sim.pending().size()
                                           << " bytes pending of " << feed.size();
        EXPECT_FALSE(sim.exists("drops.rejected"));
    }
    // An uncapped pull in this process after the two failures.
    Session session;
    uint32_t channel = session.channel();
    ASSERT_TRUE(session.bind(VYX_DROP_REASON_GROUP_L2_E, channel));
    auto& delivered = recordDeliveries();
    ASSERT_EQ(vyx_user_channel_pull(channel), VYX_STATUS_SUCCESS_E);
    // 33 records: the short first line plus the 32 big ones; index 0 is the short line, so
    // delivered[i] has port i.
    ASSERT_EQ(delivered.size(), 33u);
    for (uint32_t i = 1; i <= 32; ++i) {
        EXPECT_EQ(delivered[i].port, i);
        EXPECT_EQ(delivered[i].packetSize, 256u * 1024);
    }
    EXPECT_EQ(sim.pending(), l3(100) + "\n");
    EXPECT_FALSE(sim.exists("drops.rejected"));
}

}  // namespace
