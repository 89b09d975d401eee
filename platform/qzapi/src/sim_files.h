#pragma once

#include <qzapi/qzapi.h>

#include <string>

namespace qzsim {

// QZ_SIM_DIR, or the default folder when it is unset or empty.
std::string simDir();

// Appends one line to <dir>/trace.log when that file exists.
void appendTrace(const std::string& dir, const std::string& line);

// When <dir>/fail has a line for this function, uses up one call of it and gives its status.
bool takeInjectedFailure(const std::string& dir, const std::string& function, qz_status_t& status);

// Replaces <dir>/<name> atomically with text, when the folder exists.
void writeStateFile(const std::string& dir, const std::string& name, const std::string& text);

// Reports a problem with the simulation files to syslog at WARNING.
void warn(const std::string& message);

} // namespace qzsim
