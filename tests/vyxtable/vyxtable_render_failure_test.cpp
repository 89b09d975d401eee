// A table that libfort cannot render: the warning and the empty text, then a normal rendering
// once memory is there again. Large rendered texts take their block straight from mmap, which
// this binary can refuse.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "log_capture.h"
#include "vyxtable.h"

namespace {

bool refuseMappings = false;

} // namespace

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    if (refuseMappings && (flags & MAP_ANONYMOUS) != 0) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return reinterpret_cast<void*>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}

namespace {

TEST(TableRendering, FailureLogsAWarningAndGivesTheEmptyText)
{
    VyxAclRuleTableFormatter formatter;
    VyxEvent event;
    // several MiB of text, so that rendering needs a mapped block
    event.aclTableName = std::string(3 << 20, 'x');
    event.aclRule = "KEY[a]";
    formatter.addEntry(event, 1);

    vyx::test::LogCapture log;
    refuseMappings = true;
    const std::string failed = formatter.toString();
    refuseMappings = false;
    EXPECT_EQ(failed, "");
    EXPECT_TRUE(log.contains(LOG_WARNING, "to_string threw an exception")) << log.dump();

    log.clear();
    const std::string text = formatter.toString();
    // header, separator and the row, each line as wide as the three columns
    EXPECT_EQ(text.size(), 3 * (2 + 1 + (3u << 20) + 1 + 1 + 5 + 1)) << "the rows are still there";
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

} // namespace
