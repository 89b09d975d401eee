// The CPU time read from another process: what the benchmarks charge to the daemon.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "cpu_clock.h"

namespace {

// The child's own CPU time in seconds.
double ownSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Row {
    std::string reason;
    double burn;       // CPU seconds the child spends in a loop
    double sleep;      // wall seconds the child then sleeps, using none
    bool inThread;     // whether the loop runs in a thread that has ended before the reading
};

// Runs the child's work, then tells the parent through the pipe and waits to be killed.
[[noreturn]] void work(const Row& row, int done)
{
    auto loop = [&row] {
        const double start = ownSeconds();
        volatile unsigned long spins = 0;
        while (ownSeconds() - start < row.burn) {
            spins = spins + 1;
        }
    };
    if (row.inThread) {
        std::thread burner(loop);
        burner.join();
    } else {
        loop();
    }
    usleep(static_cast<useconds_t>(row.sleep * 1e6));
    const char byte = 1;
    if (write(done, &byte, 1) != 1) {
        _exit(1);
    }
    for (;;) {
        pause();
    }
}

TEST(ProcessSeconds, CountsTheCpuTheOtherProcessUsedAndNotItsSleep)
{
    const std::vector<Row> rows = {
        {"a busy child: its loop's time, to the millisecond", 0.3, 0, false},
        {"a sleeping child: wall time is not CPU time", 0.01, 0.3, false},
        {"busy, then idle: the reading after the idle time still holds the loop", 0.2, 0.2, false},
        {"busy in a thread that has ended: its time stays the process's", 0.3, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason + ": burn " + std::to_string(row.burn) + " s, sleep " + std::to_string(row.sleep) + " s");
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            work(row, pipeFds[1]);
        }
        close(pipeFds[1]);
        char byte = 0;
        ASSERT_EQ(read(pipeFds[0], &byte, 1), 1);
        close(pipeFds[0]);
        const double used = vyx::test::processSeconds(child);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        // the child's start and its write add a little; clock ticks would be off by up to 10 ms
        EXPECT_GE(used, row.burn);
        EXPECT_LT(used, row.burn + 0.05);
        EXPECT_LT(vyx::test::processSeconds(child), 0) << "a reaped child has no clock";
    }
}

} // namespace
