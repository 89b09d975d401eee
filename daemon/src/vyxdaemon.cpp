#include "vyxdaemon.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <swss/select.h>

#include "vyxnetdb.h"
#include "logtext.h"
#include "timeoutoption.h"
#include "usockseqpacket.h"
#include "vyxchannel.h"
#include "vyxconsumers.h"
#include "vyxtoolrun.h"

const char* const daemonReadyFile = "/tmp/vyxd_ready";

std::string socketPath = "/var/run/vyx/vyx.sock";
int timeoutSeconds = 10;
const char* programName = nullptr;

std::unique_ptr<VyxDaemon, VyxDaemonRelease> daemonInstance;

namespace {

// What the signal handler may reach: set once the daemon object exists, cleared before it goes.
std::atomic<VyxDaemon*> signalTarget{nullptr};
// The signals caught and not yet reported; the handler cannot log them itself.
std::atomic<bool> sigintCaught{false};
std::atomic<bool> sigtermCaught{false};
static_assert(std::atomic<VyxDaemon*>::is_always_lock_free, "read from a signal handler");

// Made anew, never opened where it stands: a link planted at the path (/tmp is writable by
// anyone) would otherwise have root truncate or create the file it points to.
void createReadyFile() {
    int fd = -1;
    if (::unlink(daemonReadyFile) == 0 || errno == ENOENT) {
        fd = ::open(daemonReadyFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd == -1) {
        syslog(LOG_ERR, "Failed to create %s: %s", daemonReadyFile, std::strerror(errno));
        return;
    }
    ::close(fd);
}

// Logs the signals caught since the last call and finishes their shutdown from a context
// where logging is safe.
void reportCaughtSignals(VyxDaemon& daemon) {
    if (sigintCaught.exchange(false)) {
        syslog(LOG_NOTICE, "Caught SIGINT, exiting ...");
        daemon.shutdown();
    }
    if (sigtermCaught.exchange(false)) {
        syslog(LOG_NOTICE, "Caught SIGTERM, exiting ...");
        daemon.shutdown();
    }
}

// The connection as the request handling sees it: it keeps the request it read, so that a
// reply that a stop cuts short can be named in the log.
class ServedConnection : public Connection {
public:
    explicit ServedConnection(Connection& connection) : connection(connection) {}

    bool send(const std::string& message) override { return noteCut(connection.send(message)); }
    bool sendPieces(const std::vector<std::string_view>& pieces) override {
        return noteCut(connection.sendPieces(pieces));
    }
    bool recv(std::string& message) override {
        const bool received = connection.recv(message);
        if (received) {
            try {
                request = bytesForLog(message);
            } catch (const std::bad_alloc&) {
                // the reply matters more than its name in a log line
                request.clear();
            }
        }
        return received;
    }
    void setTimeout(int seconds) override { connection.setTimeout(seconds); }
    void setStopCheck(StopCheck stopRequested) override { connection.setStopCheck(std::move(stopRequested)); }
    int getFd() override { return connection.getFd(); }
    uint64_t readData() override { return connection.readData(); }

private:
    bool noteCut(bool sent) {
        if (!sent && errno == ECANCELED) {
            syslog(LOG_NOTICE, "Reply to the request \"%s\" cut short by the stop", request.c_str());
            errno = ECANCELED;
        }
        return sent;
    }

    Connection& connection;
    std::string request;
};

// Shows the stop which descriptor to bound for as long as a client is served.
class ServedMark {
public:
    ServedMark(std::atomic<int>& slot, int fd) : slot(slot) { slot = fd; }
    ~ServedMark() { slot = -1; }
    ServedMark(const ServedMark&) = delete;
    ServedMark& operator=(const ServedMark&) = delete;

private:
    std::atomic<int>& slot;
};

void installSignalHandler(int signal) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace

void VyxDaemonRelease::operator()(VyxDaemon* daemon) const {
    VyxDaemon* expected = daemon;
    signalTarget.compare_exchange_strong(expected, nullptr);
    delete daemon;
}

void VyxDaemon::shutdown() {
    syslog(LOG_DEBUG, "Removing %s", daemonReadyFile);
    ::unlink(daemonReadyFile);
    running = false;
    stopServing();
}

void VyxDaemon::stopServing() {
    // The transport sees the stop by itself; the library's dump writes on a duplicate of the
    // descriptor and, with no time-out, would wait for ever on a client that reads nothing.
    // A second's time-out bounds each of its later writes, and the one the signal interrupted,
    // which is either ended at once or restarted under the new time-out. A reply that the
    // client takes in still goes out whole.
    const int fd = servedFd.exchange(-1);
    if (fd != -1) {
        const timeval second = {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof(second));
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof(second));
    }
}

void VyxDaemon::runMainLoop() {
    swss::Select select;
    select.addSelectable(vyxTable);
    select.addSelectable(vyxChannelTable);
    select.addSelectable(listener);
    if (revision != 1) {
        select.addSelectable(vyxQueueBufferThresholdConsumableTable);
        select.addSelectable(vyxQueueLatencyThresholdConsumableTable);
        select.addSelectable(vyxPgBufferThresholdConsumableTable);
    }

    createReadyFile();

    // Declared after the select, so that an exception closes it before the select goes.
    std::unique_ptr<Connection> pendingConnection;
    swss::Selectable* const listenerSelectable = listener;
    // A failed accept (no descriptor left, say) leaves the client queued and the listener
    // readable: the listener then sits out a second instead of spinning the loop and the log.
    bool listenerResting = false;
    std::chrono::steady_clock::time_point restingSince;

    while (running) {
        if (listenerResting && std::chrono::steady_clock::now() - restingSince >= std::chrono::seconds(1)) {
            select.addSelectable(listener);
            listenerResting = false;
        }
        swss::Selectable* object = nullptr;
        const int result = select.select(&object, 1000, false);
        if (result == swss::Select::ERROR) {
            syslog(LOG_ERR, "Select returned error %d", result);
            continue;
        }
        if (result != swss::Select::OBJECT) {
            continue;
        }

        if (object == vyxTable) {
            try {
                manager->handleVyxTable(*vyxTable);
            } catch (const std::exception&) {
                // a bad global setting must not stop the daemon
            }
        } else if (object == vyxChannelTable) {
            manager->handleVyxChannelTable(*vyxChannelTable);
        } else if (object == listenerSelectable) {
            std::unique_ptr<Connection> connection = listener->accept();
            if (connection->getFd() == -1) {
                // the transport logged the reason; a client that is still waiting keeps its turn
                syslog(LOG_ERR, "Failed to accept a client connection");
                select.removeSelectable(listener);
                listenerResting = true;
                restingSince = std::chrono::steady_clock::now();
                continue;
            }
            // The newest connection wins: the one still waiting is closed without a reply.
            if (pendingConnection) {
                select.removeSelectable(pendingConnection.get());
                pendingConnection.reset();
            }
            connection->setTimeout(clientTimeout);
            connection->setStopCheck([this] { return !running; });
            select.addSelectable(connection.get());
            pendingConnection = std::move(connection);
        } else if (pendingConnection && object == static_cast<swss::Selectable*>(pendingConnection.get())) {
            {
                ServedConnection served(*pendingConnection);
                const ServedMark mark(servedFd, pendingConnection->getFd());
                // a stop that came before the mark could not reach the descriptor
                if (!running) {
                    stopServing();
                }
                manager->handleCliClient(served);
            }
            select.removeSelectable(pendingConnection.get());
            pendingConnection.reset();
        } else if (revision != 1 && object == vyxQueueBufferThresholdConsumableTable) {
            manager->handleVyxQueueBufferThresholdConsumableTable(*vyxQueueBufferThresholdConsumableTable);
        } else if (revision != 1 && object == vyxQueueLatencyThresholdConsumableTable) {
            manager->handleVyxQueueLatencyThresholdConsumableTable(*vyxQueueLatencyThresholdConsumableTable);
        } else if (revision != 1 && object == vyxPgBufferThresholdConsumableTable) {
            manager->handleVyxPgBufferThresholdConsumableTable(*vyxPgBufferThresholdConsumableTable);
        } else {
            syslog(LOG_ERR, "unknown object returned by Select, 0x%" PRIxPTR, reinterpret_cast<uintptr_t>(object));
        }
    }

    reportCaughtSignals(*this);

    if (pendingConnection) {
        select.removeSelectable(pendingConnection.get());
        pendingConnection.reset();
    }
}

void signalHandler(int signal) {
    const int savedErrno = errno;
    VyxDaemon* daemon = signalTarget.load();
    if (daemon != nullptr) {
        ::unlink(daemonReadyFile);
        if (signal == SIGINT) {
            sigintCaught = true;
        } else if (signal == SIGTERM) {
            sigtermCaught = true;
        }
        daemon->running = false;
        daemon->stopServing();
        // a hung ethtool or ip must not hold the way out
        toolRunsStopped = true;
    }
    // A second signal of the same kind ends the process at once.
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    errno = savedErrno;
}

void printHelp() {
    std::cerr << "Usage: " << (programName != nullptr ? programName : "vyxd") << "[OPTIONS]\n\n"
              << "    Options:\n"
              << "     -h --help             Print this help message\n"
              << "     -s --socket path      UNIX socket file path\n"
              << "     -t --timeout seconds  Client connection timeout\n"
              << "\n";
}

int parseOptions(int argc, char** argv) {
    static const option longOptions[] = {
        {"socket", optional_argument, nullptr, 's'},
        {"timeout", optional_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Start over, so that the options can be parsed more than once in a process.
    optind = 0;
    for (;;) {
        const int option = getopt_long(argc, argv, "s:t:p:dh", longOptions, nullptr);
        if (option == -1) {
            return -1;
        }
        switch (option) {
        case 's':
            if (optarg == nullptr) {
                printHelp();
                return 1;
            }
            socketPath = optarg;
            break;
        case 't':
            if (optarg == nullptr) {
                printHelp();
                return 1;
            }
            if (!convertTimeout(optarg, timeoutSeconds)) {
                std::cerr << "invalid timeout passed: " << optarg << "\n";
                return 1;
            }
            break;
        case 'h':
            printHelp();
            return 0;
        case 'p':
        case 'd':
            break;
        default:
            printHelp();
            return 1;
        }
    }
}

bool readRevision(int& revision) {
    const char* value = std::getenv("KZR_REVISION");
    if (value == nullptr) {
        revision = 1;
        return true;
    }
    try {
        revision = std::stoi(value);
        return true;
    } catch (const std::logic_error&) {
        syslog(LOG_ERR, "invalid KZR_REVISION: %s", value);
        std::cerr << "invalid KZR_REVISION: " << value << "\n";
        return false;
    }
}

int runDaemon(int argc, char** argv) {
    int status = parseOptions(argc, argv);
    if (status != -1) {
        return status;
    }
    int revision = 1;
    if (!readRevision(revision)) {
        return 1;
    }

    // The socket file takes its mode from the umask at bind: 0755, so that only root may
    // connect, whatever umask the daemon was started with. Set around the bind alone (one
    // thread, nothing else is created meanwhile), so that no looser mode ever exists and what
    // the daemon creates later keeps the umask it was given.
    const mode_t startUmask = ::umask(022);
    USockSeqPacket listenSocket(socketPath);
    ::umask(startUmask);
    if (listenSocket.getFd() == -1) {
        const char* reason = std::strerror(errno);
        syslog(LOG_ERR, "failed to listen on %s: %s", socketPath.c_str(), reason);
        std::cerr << "failed to listen on " << socketPath << ": " << reason << "\n";
        return 1;
    }
    NetDB netDb;
    IfNameCache ifNameCache;
    std::unique_ptr<swss::TableEntryEnumerable> configTable = std::make_unique<CLTable>();
    std::unique_ptr<VyxTableConsumable> vyxTable = std::make_unique<CLTable>();
    std::unique_ptr<VyxTableConsumable> vyxChannelTable = std::make_unique<CLTable>();
    std::unique_ptr<VyxTableConsumable> queueBufferTable = std::make_unique<CLTable>();
    std::unique_ptr<VyxTableConsumable> queueLatencyTable = std::make_unique<CLTable>();
    std::unique_ptr<VyxTableConsumable> pgBufferTable = std::make_unique<CLTable>();
    std::unique_ptr<swss::Table> lagMemberTable = std::make_unique<VyxCLTable>();
    std::unique_ptr<swss::Table> portTable = std::make_unique<VyxCLTable>();
    std::unique_ptr<swss::Table> spareTable = std::make_unique<VyxCLTable>();
    VyxChannelFactory channelFactory;
    VyxConsumers consumers(netDb, ifNameCache);

    syslog(LOG_DEBUG, "KZR_REVISION is %d", revision);

    VyxManager manager(channelFactory, consumers, revision, *lagMemberTable, *portTable);

    daemonInstance.reset(new VyxDaemon{{true}, timeoutSeconds, &manager, &listenSocket, revision,
                                       vyxTable.get(), vyxChannelTable.get(), queueBufferTable.get(),
                                       queueLatencyTable.get(), pgBufferTable.get(), spareTable.get()});
    signalTarget = daemonInstance.get();

    installSignalHandler(SIGINT);
    installSignalHandler(SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);
    // an ignored SIGCHLD handed down by whoever started the daemon would take away the exit
    // status of the tools it runs, and with it their readings
    std::signal(SIGCHLD, SIG_DFL);

    status = 0;
    try {
        manager.initialize(*configTable);
        daemonInstance->runMainLoop();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "exception: %s", e.what());
        status = 1;
    }

    try {
        if (revision != 1) {
            manager.removeBufferConfiguration();
        }
        manager.deinitialize();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "exception: %s", e.what());
        status = 1;
    }
    // a signal that came during the teardown is still reported
    reportCaughtSignals(*daemonInstance);
    return status;
}
