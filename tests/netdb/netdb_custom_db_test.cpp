// Name lookups over small services and protocols databases laid over /etc/services and
// /etc/protocols (the sandbox's /etc is a private overlay, so the host's files stay as they are).
#include "sandbox.h"
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vyxnetdb.h"

namespace {

using vyx::test::inSandbox;

// Lays a file with the given text over a database path for its lifetime.
class BoundFile {
public:
    // Writes the text to a numbered file in /tmp and bind-mounts it over the target. If the mount
    // fails, the test is marked failed but keeps running, and the destructor only deletes the
    // source file.
    BoundFile(const std::string& target, const std::string& text)
        : target(target), source("/tmp/netdb-test-" + std::to_string(counter++))
    {
        // The temporary stream is flushed and closed at the end of this statement, before the
        // mount reads the file.
        std::ofstream(source) << text;
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            ADD_FAILURE() << "bind mount over " << target << ": " << std::strerror(errno);
            return;
        }
        mounted = true;
    }
    ~BoundFile()
    {
        if (mounted) {
            // Unmounts before deleting the source, which the mount still refers to.
            umount2(target.c_str(), 0);
        }
        std::remove(source.c_str());
    }
    BoundFile(const BoundFile&) = delete;
    BoundFile& operator=(const BoundFile&) = delete;

private:
    // Shared by every instance and never reset, so two files bound in one test (or one process)
    // get distinct sources such as netdb-test-0 and netdb-test-1.
    static inline int counter = 0;
    std::string target;
    std::string source;
    bool mounted = false;
};

class CustomDatabases : public ::testing::Test {
protected:
    void SetUp() override
    {
        // never lay files over the host's real /etc
        ASSERT_TRUE(inSandbox()) << "run through scripts/sandbox.sh";
    }
};

// One lookup and its expected answer; name is checked only when found is true, and why labels
// failures.
struct ServiceQuery {
    unsigned short port;
    std::string proto;
    bool found;
    std::string name; // expected when found
    std::string why;
};

TEST_F(CustomDatabases, ServiceLookups)
{
    const std::string services =
        "# duplicates on one port\n"
        "first-tcp\t7000/tcp\tfirst-alias\n"
        "second-tcp\t7000/tcp\n"
        "only-udp\t7000/udp\n"
        "udp-first\t7100/udp\n"
        "tcp-later\t7100/tcp\n"
        "high\t\t65535/tcp\n";
    // The binding is in place before the NetDB is built.
    BoundFile file("/etc/services", services);
    const NetDB db;

    const std::vector<ServiceQuery> rows{
        {7000, "tcp", true, "first-tcp", "two lines with the same port and protocol: the first wins"},
        {7000, "udp", true, "only-udp", "the udp line of a port that also has tcp lines"},
        {7000, "sctp", false, "", "no line of the port has this protocol"},
        {7000, "TCP", false, "", "protocol names are compared case-sensitively"},
        {7000, "", true, "first-tcp", "an empty protocol takes the port's first line"},
        {7100, "", true, "udp-first", "the first line, whatever its protocol"},
        {7100, "tcp", true, "tcp-later", "a later line with the asked protocol"},
        {7001, "", false, "", "a port without lines never borrows a neighbour's name"},
        {6999, "tcp", false, "", "a port without lines never borrows a neighbour's name"},
        {65535, "tcp", true, "high", "the highest port"},
        {7000, "first-alias", false, "", "aliases are not names"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why + ": " + std::to_string(row.port) + "/" + row.proto);
        // The sentinel shows that a failed lookup leaves the output string untouched.
        std::string name = "unchanged";
        EXPECT_EQ(db.getServiceName(name, row.port, row.proto), row.found);
        EXPECT_EQ(name, row.found ? row.name : "unchanged");
    }
}

struct ProtocolQuery {
    unsigned short number;
    bool found;
    std::string name;
    std::string why;
};

TEST_F(CustomDatabases, ProtocolLookups)
{
    const std::string protocols =
        "alpha\t200\tALPHA\n"
        "beta\t200\tBETA\t# same number again\n"
        "gamma\t201\n"
        "wide\t65537\n";
    BoundFile file("/etc/protocols", protocols);
    const NetDB db;

    const std::vector<ProtocolQuery> rows{
        {200, true, "alpha", "two lines with one number: the first name stays"},
        {201, true, "gamma", "a plain line"},
        {1, true, "wide", "the number is cut to its low 16 bits"},
        {202, false, "", "a number without a line"},
        {6, false, "", "only the laid-over database is read"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why + ": " + std::to_string(row.number));
        std::string name = "unchanged";
        EXPECT_EQ(db.getIpProtocolName(name, row.number), row.found);
        EXPECT_EQ(name, row.found ? row.name : "unchanged");
    }
}

// Checks all 65536 values. One string is shared by the three calls, so a write by any of them
// shows up. The Ethernet check shows that the ARP name is still answered when both files are empty
// or missing.
void expectEmptyTables(const NetDB& db)
{
    for (unsigned value = 0; value <= 0xFFFF; value += 1) {
        const auto number = static_cast<unsigned short>(value);
        std::string name = "unchanged";
        EXPECT_FALSE(db.getServiceName(name, number, "")) << value;
        EXPECT_FALSE(db.getServiceName(name, number, "tcp")) << value;
        EXPECT_FALSE(db.getIpProtocolName(name, number)) << value;
        EXPECT_EQ(name, "unchanged") << value;
    }
    std::string name;
    EXPECT_TRUE(db.getEthProtocolName(name, 0x0806));
    EXPECT_EQ(name, "ARP");
}

TEST_F(CustomDatabases, EmptyDatabasesGiveEmptyTables)
{
    BoundFile services("/etc/services", "");
    // A file holding only a comment and a blank line counts as empty.
    BoundFile protocols("/etc/protocols", "# nothing but a comment\n\n");
    const NetDB db;
    expectEmptyTables(db);
}

TEST_F(CustomDatabases, MissingDatabasesGiveEmptyTables)
{
    // the overlay is private to this run, so the files can be moved aside and back
    ASSERT_EQ(std::rename("/etc/services", "/etc/services.netdb-test"), 0) << std::strerror(errno);
    ASSERT_EQ(std::rename("/etc/protocols", "/etc/protocols.netdb-test"), 0) << std::strerror(errno);
    {
        // The scope ends the NetDB before the files are put back.
        const NetDB db;
        expectEmptyTables(db);
    }
    EXPECT_EQ(std::rename("/etc/services.netdb-test", "/etc/services"), 0);
    EXPECT_EQ(std::rename("/etc/protocols.netdb-test", "/etc/protocols"), 0);
}

} // namespace
