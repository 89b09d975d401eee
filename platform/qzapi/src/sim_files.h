#pragma once

#include <string>

namespace qzsim {

// QZ_SIM_DIR, or the default folder when it is unset or empty.
std::string simDir();

// Replaces <dir>/<name> atomically with text, when the folder exists.
void writeStateFile(const std::string& dir, const std::string& name, const std::string& text);

// Reports a problem with the simulation files to syslog at WARNING.
void warn(const std::string& message);

} // namespace qzsim
