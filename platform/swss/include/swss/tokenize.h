#pragma once

#include <string>
#include <vector>

namespace swss {

// Splits as std::getline with the delimiter does: "" gives no piece, "a:" gives {"a"},
// ":a" gives {"", "a"}, "a::b" gives {"a", "", "b"}.
std::vector<std::string> tokenize(const std::string& str, const char token);

} // namespace swss
