#pragma once

/* Steps of the wall clock inside a test process (clockshift_interpose.c): CLOCK_REALTIME and
 * every libc call that reads it are moved by the sum of the steps so far. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Moves the wall clock by ns (negative: back). */
void vyx_test_step_realtime(int64_t ns);
/* Back to the host's wall clock. */
void vyx_test_reset_realtime(void);
/* The sum of the steps so far. */
int64_t vyx_test_realtime_shift(void);

#ifdef __cplusplus
}
#endif
