#pragma once

#include <string>
#include <string_view>

// Bytes that came over a connection (or are about to go out on one), made safe to quote in a
// log line: each byte outside printable ASCII (0x20 to 0x7e) and each backslash becomes \xNN,
// so that no line feed, terminal escape or NUL of the peer's reaches the log as it is, and the
// text is cut after its first 256 bytes, with " ... (N bytes)" naming the whole size.
std::string bytesForLog(std::string_view bytes);
