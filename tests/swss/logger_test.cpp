/*
 * Checks that the Logger singleton writes a message only when its priority is at least as severe
 * as the minimum, which defaults to NOTICE. The priorities use syslog numbering, where a smaller
 * number is more severe, and a change of the minimum takes effect at the next write. LogCapture
 * records each written entry as its numeric priority and formatted text.
 */
#include <syslog.h>

#include <gtest/gtest.h>

#include "log_capture.h"

#include <swss/logger.h>

namespace {

using swss::Logger;
using vyx::test::LogCapture;
using vyx::test::LogEntry;

TEST(LoggerTest, WritesUpToTheMinimumPriority)
{
    EXPECT_EQ(Logger::getMinPrio(), Logger::SWSS_NOTICE) << "the default";
    EXPECT_EQ(static_cast<int>(Logger::SWSS_WARN), LOG_WARNING);
    EXPECT_EQ(static_cast<int>(Logger::SWSS_DEBUG), LOG_DEBUG);

    LogCapture capture;
    Logger& logger = Logger::getInstance();
    logger.write(Logger::SWSS_WARN, ":- %s: NOTE: VYX Buffer channel is not supported in KZR1 asic",
                 "initializeDefaultVyxChannels");
    logger.write(Logger::SWSS_NOTICE, "notice %d", 1);
    logger.write(Logger::SWSS_INFO, "info dropped");
    logger.write(Logger::SWSS_DEBUG, "debug dropped");
    logger.write(Logger::SWSS_ERROR, "error");
    // With the minimum at NOTICE (5), WARN (4), NOTICE (5) and ERROR (3) pass while INFO and DEBUG
    // are dropped; the capture keeps the order of the writes.
    EXPECT_EQ(capture.entries(),
              (std::vector<LogEntry>{
                  {4, ":- initializeDefaultVyxChannels: NOTE: VYX Buffer channel is not supported in KZR1 asic"},
                  {5, "notice 1"},
                  {3, "error"},
              }))
        << capture.dump();

    capture.clear();
    Logger::setMinPrio(Logger::SWSS_DEBUG);
    logger.write(Logger::SWSS_DEBUG, "debug kept");
    Logger::setMinPrio(Logger::SWSS_ERROR);
    logger.write(Logger::SWSS_WARN, "warning dropped");
    // The minimum is static and shared by the whole process, so it goes back to the default before
    // the test ends.
    Logger::setMinPrio(Logger::SWSS_NOTICE);
    EXPECT_EQ(capture.entries(), (std::vector<LogEntry>{{7, "debug kept"}})) << capture.dump();
}

} // namespace
