/*
 * Parses the -t option strictly and maps negative results to the socket's no-limit zero.
 */
#include "timeoutoption.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

bool convertTimeout(const char* text, int& seconds) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (end == text || errno == ERANGE || *end != '\0') {
        return false;
    }
    // Keeping the low 32 bits turns 0xffffffff into -1 and 4294967306 into 10.
    seconds = static_cast<int>(static_cast<uint32_t>(value));
    return true;
}

int socketTimeoutSeconds(int seconds) {
    return seconds < 0 ? 0 : seconds;
}
