/* Replaces libc's wall-clock readers (clock_gettime, gettimeofday, time, timespec_get) with ones
 * that add an offset to CLOCK_REALTIME and its coarse variant, for the process that links this
 * library only: a test steps the wall clock with vyx_test_step_realtime without setting the
 * host's. Every other clock reads as it is. The kernel is asked directly, since libc's own
 * readers might call each other and pick up the offset twice. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "clock_shift.h"

static _Atomic int64_t shift_ns;

void vyx_test_step_realtime(int64_t ns)
{
    atomic_fetch_add(&shift_ns, ns);
}

void vyx_test_reset_realtime(void)
{
    atomic_store(&shift_ns, 0);
}

int64_t vyx_test_realtime_shift(void)
{
    return atomic_load(&shift_ns);
}

static int kernel_clock(clockid_t id, struct timespec* ts)
{
    return (int)syscall(SYS_clock_gettime, id, ts);
}

static void add_shift(struct timespec* ts)
{
    const int64_t ns = (int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec + atomic_load(&shift_ns);
    ts->tv_sec = (time_t)(ns / 1000000000);
    ts->tv_nsec = (long)(ns % 1000000000);
    if (ts->tv_nsec < 0) {
        ts->tv_nsec += 1000000000;
        --ts->tv_sec;
    }
}

int clock_gettime(clockid_t id, struct timespec* ts)
{
    const int rc = kernel_clock(id, ts);
    if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) {
        add_shift(ts);
    }
    return rc;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz)
{
    if (tz != NULL) {
        /* the kernel's time zone is obsolete; libc reports none either */
        struct timezone* zone = tz;
        zone->tz_minuteswest = 0;
        zone->tz_dsttime = 0;
    }
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        return -1;
    }
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

time_t time(time_t* out)
{
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        return (time_t)-1;
    }
    if (out != NULL) {
        *out = ts.tv_sec;
    }
    return ts.tv_sec;
}

int timespec_get(struct timespec* ts, int base)
{
    if (base != TIME_UTC || clock_gettime(CLOCK_REALTIME, ts) != 0) {
        return 0;
    }
    return base;
}
