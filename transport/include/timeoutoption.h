#pragma once

// Reads a connection timeout given on a command line (-t): one whole number in base 0
// (decimal, 0x hex or 0 octal) that fits in 64 bits, of which the low 32 bits are kept.
// On false, seconds is left as it was.
bool convertTimeout(const char* text, int& seconds);
