/*
 * Injects failures from a fail file in the simulation folder. Each call reads the whole file and
 * scans its lines in order, rebuilding the text as it goes. Only a matching counted line causes a
 * rewrite, done through writeFileAtomically with the file's mode kept. FailRules supplies the
 * accepted function names, the status parser and the warning text. Ignored lines are warned once
 * per path and line text.
 */
#include <simfiles/fail_file.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <simfiles/file_io.h>
#include <simfiles/warn_once.h>

namespace simfiles {

namespace {

bool knownFunction(const FailRules& rules, const std::string& name)
{
    for (size_t i = 0; i < rules.functionCount; ++i) {
        if (name == rules.functions[i]) {
            return true;
        }
    }
    return false;
}

void reportIgnored(const FailRules& rules, const std::string& path, size_t number, const std::string& line,
                   const std::string& reason)
{
    // Keying on path and line text stops a bad line from being reported on every call, while an
    // edited line is reported again.
    warnOnce(rules.library, path + "\n" + line, rules.ignoredLine(path, number, line, reason));
}

}  // namespace

bool parseNumber(const std::string& text, long long min, long long max, long long& value)
{
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    // Base 10 only, unlike the status word, which rules.parseStatus reads.
    long long v = std::strtoll(text.c_str(), &end, 10);
    // The end check refuses "3x", and errno catches values beyond long long.
    if (errno != 0 || *end != '\0' || v < min || v > max) {
        return false;
    }
    value = v;
    return true;
}

bool takeInjectedFailure(const std::string& dir, const FailRules& rules, const char* function, uint32_t& status)
{
    std::string path = dir + "/fail";
    FileSnapshot file;
    std::string error;
    if (!readFile(path, file, error)) {
        warnOnce(rules.library, error);
        return false;
    }
    // A missing or empty file means no call fails.
    if (!file.exists || file.content.empty()) {
        return false;
    }
    std::istringstream in(file.content);
    std::string line;
    std::string rewritten;
    bool found = false;
    bool changed = false;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string name;
        std::string statusText;
        std::string countText;
        std::string extra;
        // A fourth word lands in extra and makes the line bad.
        words >> name >> statusText >> countText >> extra;
        bool keep = true;
        // Once a line has applied, later lines are copied without checks, so only the first valid
        // line for the function counts.
        if (found || name.empty() || name[0] == '#') {
            // blank, comment, or behind the line that applies: kept as it is
        } else if (!knownFunction(rules, name)) {
            reportIgnored(rules, path, number, line, "unknown function \"" + name + "\"");
        } else {
            uint32_t lineStatus = 0;
            // -1 means no count: the line applies on every call until it is removed from the file.
            long long count = -1;
            if (!rules.parseStatus(statusText, lineStatus)) {
                reportIgnored(rules, path, number, line, "bad status \"" + statusText + "\"");
            } else if (!extra.empty() || (!countText.empty() && !parseNumber(countText, 1, 0x7FFFFFFF, count))) {
                reportIgnored(rules, path, number, line, "bad count \"" + countText + "\"");
            } else if (name == function) {
                found = true;
                status = lineStatus;
                if (count > 0) {
                    changed = true;
                    if (count > 1) {
                        // For example, "f 0x5 3" becomes "f 5 2", while "f 5 1" is dropped. The
                        // rebuilt line loses its original spacing and status spelling.
                        rewritten += name + " " + std::to_string(lineStatus) + " " + std::to_string(count - 1) + "\n";
                    }
                    keep = false;
                }
            }
        }
        if (keep) {
            // Every kept line gets a newline, so a final line without one gains it on rewrite.
            rewritten += line + "\n";
        }
    }
    // A failed rewrite only warns: this call still fails, but the count is not used up.
    if (changed && !writeFileAtomically(path, rewritten, file.mode, error)) {
        warnOnce(rules.library, error);
    }
    return found;
}

}  // namespace simfiles
