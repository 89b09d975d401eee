#pragma once

// Reads a connection timeout given on a command line (-t): one whole number in base 0
// (decimal, 0x hex or 0 octal) that fits in 64 bits, of which the low 32 bits are kept.
// On false, seconds is left as it was.
bool convertTimeout(const char* text, int& seconds);

// A negative timeout (what "-1", "0xffffffff" or "2147483648" give) means no time limit, as 0
// does for the sockets.

// Seconds for SO_SNDTIMEO and SO_RCVTIMEO, where 0 is no limit: the kernel takes a negative
// value as "do not wait at all".
int socketTimeoutSeconds(int seconds);
