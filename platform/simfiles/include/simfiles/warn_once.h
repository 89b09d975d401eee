#pragma once

#include <string>

namespace simfiles {

// Reports a problem with the simulation files to syslog at WARNING, as "<library>: <message>",
// once per process and key, not on every call that meets it again.
void warnOnce(const char* library, const std::string& key, const std::string& message);
void warnOnce(const char* library, const std::string& message);

}  // namespace simfiles
