// VyxDaemon::runMainLoop in process, over a real manager without channels and real sockets.
#include "sandbox.h"
#include <dlfcn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <swss/dbconnector.h>
#include <swss/table.h>

#include "log_capture.h"
#include "sim_folder.h"
#include "vyxnetdb.h"
#include "usockseqpacket.h"
#include "vyxchannel.h"
#include "vyxconsumers.h"
#include "vyxdaemon.h"

namespace {

// While set, every accepted connection gets this send buffer size (the kernel's smallest for
// any value up to it), so that a reply of a few kilobytes fills it.
std::atomic<int> acceptedSendBuffer{0};

} // namespace

extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    using Real = int (*)(int, sockaddr*, socklen_t*, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "accept4"));
    const int accepted = real(fd, address, length, flags);
    const int size = acceptedSendBuffer.load();
    if (accepted != -1 && size > 0) {
        ::setsockopt(accepted, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    }
    return accepted;
}

namespace {

constexpr const char* kSocket = "/tmp/loop-test.sock";

bool exists(const char* path) {
    return ::access(path, F_OK) == 0;
}

// The object graph of main, with the loop on a thread of its own.
class Loop : public testing::Test {
protected:
    void SetUp() override {
        prepare();
        if (!IsSkipped() && !HasFatalFailure()) {
            start(1, vyxTable, channelTable, bufferTable, latencyTable, pgTable, portTable);
        }
    }

    // What every loop needs before the manager: no channel file, the socket, the consumers.
    void prepare() {
        if (!vyx::test::inSandbox()) {
            GTEST_SKIP() << "runs only inside scripts/sandbox.sh";
        }
        ::unlink("/etc/vyxorant/vyxorant.json");
        ::unlink(daemonReadyFile);
        setenv("VYX_SIM_DIR", "/tmp/loop-test-sim", 1);
        listener = std::make_unique<USockSeqPacket>(std::string(kSocket));
        ASSERT_NE(listener->getFd(), -1);
        consumers = std::make_unique<VyxConsumers>(netDb, ifNameCache);
    }

    // Builds the manager and the daemon object over the five table sources, as main does, and
    // runs the loop until its ready file exists.
    void start(int revision, VyxTableConsumable& settings, VyxTableConsumable& channels,
               VyxTableConsumable& queueBuffer, VyxTableConsumable& queueLatency, VyxTableConsumable& pgBuffer,
               swss::TableEntryEnumerable& ports) {
        manager = std::make_unique<VyxManager>(factory, *consumers, revision, lagTable, ports);
        manager->initialize(configTable);
        daemon.reset(new VyxDaemon{{true}, 2, manager.get(), listener.get(), revision, &settings, &channels,
                                   &queueBuffer, &queueLatency, &pgBuffer, &spareTable});
        loop = std::thread([this] { daemon->runMainLoop(); });
        for (int i = 0; i < 500 && !exists(daemonReadyFile); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(exists(daemonReadyFile));
    }

    void stop() {
        if (loop.joinable()) {
            daemon->shutdown();
            loop.join();
        }
    }

    void TearDown() override {
        stop();
        if (manager) {
            // the SDK takes one open handle at a time
            if (manager->getRevision() != 1) {
                manager->removeBufferConfiguration();
            }
            manager->deinitialize();
            manager.reset();
        }
    }

    // A connected client; the daemon accepts it within a moment.
    static std::unique_ptr<USockSeqPacket> connectClient() {
        auto client = std::make_unique<USockSeqPacket>();
        client->connect(kSocket);
        client->setTimeout(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return client;
    }

    vyx::test::LogCapture log;
    NetDB netDb;
    IfNameCache ifNameCache;
    CLTable configTable, vyxTable, channelTable, bufferTable, latencyTable, pgTable;
    VyxCLTable lagTable, portTable, spareTable;
    VyxChannelFactory factory;
    std::unique_ptr<USockSeqPacket> listener;
    std::unique_ptr<VyxConsumers> consumers;
    std::unique_ptr<VyxManager> manager;
    std::unique_ptr<VyxDaemon, VyxDaemonRelease> daemon;
    std::thread loop;
};

TEST_F(Loop, ServesOneRequestPerConnection) {
    auto client = connectClient();
    ASSERT_TRUE(client->send("request=getchannels"));
    std::string reply;
    ASSERT_TRUE(client->recv(reply));
    EXPECT_EQ(reply, "null\n");
    std::string end = "x";
    ASSERT_TRUE(client->recv(end));
    EXPECT_EQ(end, "") << "the daemon closes the connection after the reply";
}

TEST_F(Loop, NewestConnectionWins) {
    auto older = connectClient();
    auto newer = connectClient();
    // the older one was closed without a reply when the newer one was accepted
    ::send(older->getFd(), "request=getchannels", 19, MSG_NOSIGNAL);
    std::string reply = "x";
    older->recv(reply);
    EXPECT_EQ(reply, "");
    ASSERT_TRUE(newer->send("request=getchannels"));
    ASSERT_TRUE(newer->recv(reply));
    EXPECT_EQ(reply, "null\n");
}

TEST_F(Loop, ClientThatLeavesUnservedDoesNotStopTheLoop) {
    connectClient().reset();
    auto client = connectClient();
    ASSERT_TRUE(client->send("request=bogus"));
    std::string reply;
    ASSERT_TRUE(client->recv(reply));
    EXPECT_EQ(reply, "Invalid requestbogus\n");
}

TEST_F(Loop, ShutdownEndsTheLoopWithinOneStep) {
    const auto start = std::chrono::steady_clock::now();
    daemon->shutdown();
    loop.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_FALSE(exists(daemonReadyFile));
    EXPECT_TRUE(log.contains(LOG_DEBUG, "Removing /tmp/vyxd_ready")) << log.dump();
}

TEST_F(Loop, PendingConnectionIsClosedWhenTheLoopEnds) {
    auto client = connectClient();
    daemon->shutdown();
    loop.join();
    std::string reply = "x";
    client->recv(reply);
    EXPECT_EQ(reply, "");
}

// A listener whose descriptor is always readable and whose accept throws, as a failing
// accept path would.
class ThrowingListener : public Listener {
public:
    ThrowingListener() : fd(::eventfd(1, EFD_CLOEXEC)) {}
    ~ThrowingListener() override { ::close(fd); }
    int getFd() override { return fd; }
    uint64_t readData() override { return 0; }
    std::unique_ptr<Connection> accept() override { throw std::runtime_error("accept failed hard"); }

private:
    int fd;
};

TEST_F(Loop, ExceptionOutOfTheLoopLeavesTheReadyFile) {
    // the running loop is stopped first; a second loop runs over the throwing listener
    daemon->shutdown();
    loop.join();
    ThrowingListener throwing;
    std::unique_ptr<VyxDaemon, VyxDaemonRelease> other(new VyxDaemon{
        {true}, 2, manager.get(), &throwing, 1, &vyxTable, &channelTable, &bufferTable, &latencyTable, &pgTable,
        &spareTable});
    EXPECT_THROW(other->runMainLoop(), std::runtime_error);
    EXPECT_TRUE(exists(daemonReadyFile)) << "only a signal removes the ready file";
}

TEST_F(Loop, BadGlobalSettingIsDiscardedAndTheLoopGoesOn) {
    daemon->shutdown();
    loop.join();
    swss::DBConnector db("CONFIG_DB", 0);
    SonicTableConsumable settings(&db, "VYX_TABLE");
    swss::Table feed(&db, "VYX_TABLE");
    feed.set("global", {{"nice_level", "abc"}});
    std::unique_ptr<VyxDaemon, VyxDaemonRelease> other(new VyxDaemon{
        {true}, 2, manager.get(), listener.get(), 1, &settings, &channelTable, &bufferTable, &latencyTable, &pgTable,
        &spareTable});
    std::thread second([&] { other->runMainLoop(); });
    auto client = connectClient();
    ASSERT_TRUE(client->send("request=getchannels"));
    std::string reply;
    EXPECT_TRUE(client->recv(reply));
    EXPECT_EQ(reply, "null\n") << "still serving after the bad entry";
    // the source is dispatched: a good entry after the bad one is applied
    feed.set("global", {{"nice_level", "3"}});
    for (int i = 0; i < 200 && !log.contains(LOG_NOTICE, "Setting nice value to 3"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(log.contains(LOG_NOTICE, "Setting nice value to 3")) << log.dump();
    other->shutdown();
    second.join();
}

// The daemon that stopLikeTheSignalHandler stops.
std::atomic<VyxDaemon*> signalledDaemon{nullptr};

// What vyxd's handler of SIGTERM does to the daemon object.
void stopLikeTheSignalHandler(int) {
    if (VyxDaemon* daemon = signalledDaemon.load()) {
        daemon->running = false;
        daemon->stopServing();
    }
}

TEST_F(Loop, StopEndsALibraryDumpThatAClientWithoutTimeLimitHolds) {
    // The dump is written by the library straight onto the connection, out of the transport's
    // reach: with no time limit only the stop itself can end a write to a client that reads
    // nothing, while a client that reads on still gets the dump whole. Enough channels for a
    // dump larger than the smallest send buffer.
    struct Row {
        const char* reason;
        bool readsAfterStop;
    };
    const std::vector<Row> rows = {
        {"a client that reads nothing", false},
        {"a client that starts reading just after the stop", true},
    };
    std::signal(SIGPIPE, SIG_IGN);
    daemon->shutdown();
    loop.join();
    manager->deinitialize();
    ::mkdir("/etc/vyxorant", 0755);
    std::ofstream channels("/etc/vyxorant/vyxorant.json");
    channels << "{ \"vyxorant\": { \"channels\": {";
    for (int i = 0; i < 50; ++i) {
        channels << (i > 0 ? ", " : "") << "\"c" << i << "\": { \"drop_category_list\": [] }";
    }
    channels << "} } }\n";
    channels.close();
    manager = std::make_unique<VyxManager>(factory, *consumers, 1, lagTable, portTable);
    manager->initialize(configTable);
    ::unlink("/etc/vyxorant/vyxorant.json");

    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        acceptedSendBuffer = 1;
        std::unique_ptr<VyxDaemon, VyxDaemonRelease> other(new VyxDaemon{
            {true}, 0, manager.get(), listener.get(), 1, &vyxTable, &channelTable, &bufferTable, &latencyTable,
            &pgTable, &spareTable});
        std::atomic<bool> ended{false};
        std::thread second([&] {
            other->runMainLoop();
            ended = true;
        });
        auto client = connectClient();
        log.clear();
        ASSERT_TRUE(client->send("request=dump"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_NE(other->servedFd.load(), -1) << "the dump did not wait on the client";

        // The stop as vyxd's handler makes it, on the loop's thread as in the daemon: the signal
        // interrupts the write under way, which the kernel then restarts (SA_RESTART).
        signalledDaemon = other.get();
        struct sigaction handler {};
        handler.sa_handler = stopLikeTheSignalHandler;
        handler.sa_flags = SA_RESTART;
        sigemptyset(&handler.sa_mask);
        struct sigaction previous {};
        ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);
        const auto start = std::chrono::steady_clock::now();
        pthread_kill(second.native_handle(), SIGUSR1);
        std::string dump;
        if (row.readsAfterStop) {
            std::string record;
            while (client->recv(record) && !record.empty()) {
                dump += record;
            }
        }
        while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(ended) << "the loop is still in the dump 3 s after the stop";
        other->shutdown();
        // a failed stop is ended by the client's close, so that the test can finish
        client.reset();
        second.join();
        sigaction(SIGUSR1, &previous, nullptr);
        signalledDaemon = nullptr;
        acceptedSendBuffer = 0;
        EXPECT_LT(took, std::chrono::milliseconds(1600)) << "a second for the write, then the reply's first wait";
        const bool cut = log.contains(LOG_NOTICE, "Reply to the request \"request=dump\" cut short by the stop");
        if (row.readsAfterStop) {
            EXPECT_FALSE(cut) << log.dump();
            EXPECT_NE(dump.find("channel 50: "), std::string::npos) << dump;
            const std::string last = "malformed lines: 0\n";
            EXPECT_TRUE(dump.size() >= last.size() && dump.compare(dump.size() - last.size(), last.size(), last) == 0)
                << "the last line of the last section\n" << dump;
        } else {
            EXPECT_TRUE(cut) << log.dump();
        }
        for (const vyx::test::LogEntry& entry : log.entries()) {
            EXPECT_GT(entry.priority, LOG_ERR) << entry.text;
        }
    }
}

// Readable, but every accept fails the way the socket reports it: a connection without a descriptor.
class FailingListener : public Listener {
public:
    FailingListener() : fd(::eventfd(1, EFD_CLOEXEC)) {}
    ~FailingListener() override { ::close(fd); }
    int getFd() override { return fd; }
    uint64_t readData() override { return 0; }
    std::unique_ptr<Connection> accept() override {
        ++calls;
        return std::make_unique<USockSeqPacket>(-1);
    }
    std::atomic<int> calls{0};

private:
    int fd;
};

TEST_F(Loop, FailedAcceptIsLoggedAndTheLoopGoesOn) {
    daemon->shutdown();
    loop.join();
    log.clear();
    FailingListener failing;
    std::unique_ptr<VyxDaemon, VyxDaemonRelease> other(new VyxDaemon{
        {true}, 2, manager.get(), &failing, 1, &vyxTable, &channelTable, &bufferTable, &latencyTable, &pgTable,
        &spareTable});
    std::thread second([&] { other->runMainLoop(); });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 800 && failing.calls < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto took = std::chrono::steady_clock::now() - start;
    other->shutdown();
    second.join();
    EXPECT_GE(failing.calls, 2) << "the loop kept going after a failed accept";
    // a listener that stays readable must not spin the loop: one retry a second at most
    EXPECT_GE(took, std::chrono::milliseconds(900)) << failing.calls << " accepts";
    EXPECT_TRUE(log.contains(LOG_ERR, "Failed to accept a client connection")) << log.dump();
}

// A loop whose channel and threshold tables are database-backed sources that the test feeds,
// at the revision of the test's parameter, with the switch SDK's default switch behind it.
class FedLoop : public Loop, public testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        prepare();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // lane 8 is module 1's first lane on an 8-lane revision, a port of the default switch
        ports.set("Ethernet8", {{"lanes", "8,9,10,11"}});
        start(GetParam(), vyxTable, channelSource, queueBufferSource, queueLatencySource, pgBufferSource, ports);
    }

    // The in-process database outlives a test: every test gets tables of its own.
    static int testNumber;
    const std::string suffix = "_LOOP_" + std::to_string(++testNumber);

    vyx::test::SimFolder qzSim{"QZ_SIM_DIR"};
    swss::DBConnector db{"CONFIG_DB", 0};
    swss::Table ports{&db, "PORT" + suffix};
    swss::Table channelFeed{&db, "VYX_CHANNEL" + suffix};
    swss::Table queueBufferFeed{&db, "VYX_QUEUE_BUFFER_THRESHOLD" + suffix};
    swss::Table queueLatencyFeed{&db, "VYX_QUEUE_LATENCY_THRESHOLD" + suffix};
    swss::Table pgBufferFeed{&db, "VYX_PG_BUFFER_THRESHOLD" + suffix};
    SonicTableConsumable channelSource{&db, "VYX_CHANNEL" + suffix};
    SonicTableConsumable queueBufferSource{&db, "VYX_QUEUE_BUFFER_THRESHOLD" + suffix};
    SonicTableConsumable queueLatencySource{&db, "VYX_QUEUE_LATENCY_THRESHOLD" + suffix};
    SonicTableConsumable pgBufferSource{&db, "VYX_PG_BUFFER_THRESHOLD" + suffix};
};

int FedLoop::testNumber = 0;

TEST_P(FedLoop, EntriesReachTheHandlersOfTheirTables) {
    // revision 1 leaves the threshold tables out of the select
    const bool thresholds = GetParam() != 1;
    queueBufferFeed.set("Ethernet8", {{"threshold_value", "20"}});
    queueLatencyFeed.set("Ethernet8", {{"threshold_value", "300"}});
    pgBufferFeed.set("Ethernet8", {{"threshold_value", "30"}});
    channelFeed.set("layer-1", {{"drop_category_list", "L1"}});
    // each handler names its own table
    const std::vector<std::string> notices = {
        "Setting queue buffer threshold to 20 for port Ethernet8",
        "Setting queue latency threshold to 300 for port Ethernet8",
        "Setting pg buffer threshold to 30 for port Ethernet8",
    };
    const auto handled = [&] {
        if (channelSource.hasData()) {
            return false;
        }
        for (const std::string& notice : notices) {
            if (thresholds && !log.contains(LOG_NOTICE, notice)) {
                return false;
            }
        }
        return true;
    };
    for (int i = 0; i < 300 && !handled(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // a request served afterwards: the loop has dispatched whatever was ready before it
    auto client = connectClient();
    ASSERT_TRUE(client->send("request=getchannels"));
    std::string reply;
    ASSERT_TRUE(client->recv(reply));
    EXPECT_EQ(reply, "null\n");
    stop();

    EXPECT_FALSE(channelSource.hasData()) << "the channel table's handler took its entry";
    for (const std::string& notice : notices) {
        EXPECT_EQ(log.contains(LOG_NOTICE, notice), thresholds) << notice << "\n" << log.dump();
    }
    EXPECT_EQ(queueBufferSource.hasData(), !thresholds);
    EXPECT_EQ(queueLatencySource.hasData(), !thresholds);
    EXPECT_EQ(pgBufferSource.hasData(), !thresholds);
    // what the SDK accepted, one threshold of each kind
    std::vector<bufferConfiguration> set = manager->getBufferConfigurations();
    std::sort(set.begin(), set.end(), [](const bufferConfiguration& a, const bufferConfiguration& b) {
        return a.type < b.type;
    });
    const std::vector<bufferConfiguration> all = {{"Ethernet8", BUFFER_TYPE_QUEUE_BUFFER},
                                                  {"Ethernet8", BUFFER_TYPE_PG_BUFFER},
                                                  {"Ethernet8", BUFFER_TYPE_QUEUE_LATENCY}};
    EXPECT_TRUE(set == (thresholds ? all : std::vector<bufferConfiguration>{}));
    for (const vyx::test::LogEntry& entry : log.entries()) {
        EXPECT_NE(entry.text.rfind("unknown object returned by Select", 0), 0u) << entry.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Revisions, FedLoop, testing::Values(1, 3),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Revision" + std::to_string(info.param);
                         });

} // namespace
