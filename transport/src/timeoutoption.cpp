#include "timeoutoption.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

bool convertTimeout(const char* text, int& seconds) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (end == text || errno == ERANGE || *end != '\0') {
        return false;
    }
    seconds = static_cast<int>(static_cast<uint32_t>(value));
    return true;
}

int socketTimeoutSeconds(int seconds) {
    return seconds < 0 ? 0 : seconds;
}

int waitMilliseconds(int seconds) {
    if (seconds < 0) {
        return -1;
    }
    const long long milliseconds = static_cast<long long>(seconds) * 1000;
    return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}
