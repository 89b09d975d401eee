/*
 * Helpers shared by the manager tests. SimFolder gives a simulated library a private temporary
 * folder and publishes its path in an environment variable for as long as the object lives. The
 * test then reads that library's calls back from trace.log in the folder, or writes files such as
 * "fail" into it. NoConsumers satisfies the consumer factory interface without creating anything,
 * and ListSource hands out entries queued in advance. The PrintTo overloads make gtest failure
 * messages readable.
 */
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <swss/table.h>

#include "log_capture.h"
#include "vyxconsumers.h"
#include "vyxthresholds.h"

namespace vyx {
namespace test {

// A private simulation folder of a stand-in library, named in the library's environment
// variable while it lives; the library's trace.log is created at once.
class SimFolder {
public:
    explicit SimFolder(const std::string& variable) : variable(variable)
    {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR is used only when it is set and not empty; otherwise the folder goes under /tmp.
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vyx-mgr-XXXXXX";
        // mkdtemp writes into its argument, so the pattern is copied into a writable,
        // null-terminated buffer.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("cannot create " + pattern);
        }
        folder = name.data();
        // The final 1 overwrites any value the variable already had.
        setenv(variable.c_str(), folder.c_str(), 1);
        // trace.log is created empty at once, so reading the trace before any call finds no lines.
        write("trace.log", "");
    }
    ~SimFolder()
    {
        // The variable is cleared first. Then only the top-level entries of the folder are
        // unlinked, skipping "." and "..", before rmdir removes the folder itself.
        unsetenv(variable.c_str());
        DIR* dir = opendir(folder.c_str());
        if (dir != nullptr) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    unlink((folder + "/" + name).c_str());
                }
            }
            closedir(dir);
        }
        rmdir(folder.c_str());
    }
    // Copying is disabled, so two objects can never unset the same variable or delete the same
    // folder.
    SimFolder(const SimFolder&) = delete;
    SimFolder& operator=(const SimFolder&) = delete;

    void write(const std::string& name, const std::string& content) const
    {
        // trunc replaces any earlier content, and binary mode writes the text unchanged.
        std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
        out << content;
    }

    // The trace lines of one function (every line when empty), in call order.
    std::vector<std::string> trace(const std::string& function = "") const
    {
        std::ifstream in(folder + "/trace.log");
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            // The function name must be followed by a space at the start of the line, so asking
            // for "vyx_init" never picks up a line from a longer name that starts with it.
            if (function.empty() || line.compare(0, function.size() + 1, function + " ") == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    void clearTrace() const { write("trace.log", ""); }

private:
    std::string variable;
    std::string folder;
};

inline std::string joinLines(const std::vector<std::string>& lines)
{
    std::ostringstream out;
    for (const auto& line : lines) {
        // Every line gets a newline, including the last one.
        out << line << "\n";
    }
    return out.str();
}

// Readable failure messages.
inline void PrintTo(const LogEntry& entry, std::ostream* out)
{
    *out << "[" << entry.priority << "] " << entry.text;
}

// The manager's own operations never ask for a formatter or a writer.
class NoConsumers : public VyxConsumersIf {
public:
    // Each factory method returns null.
    std::unique_ptr<VyxRawTableFormatterIf> createRawTableFormatter() const override { return nullptr; }
    std::unique_ptr<VyxAggTableFormatterIf> createAggTableFormatter(bool) const override { return nullptr; }
    std::unique_ptr<VyxAclRuleTableFormatterIf> createAclRuleTableFormatter() const override { return nullptr; }
    std::unique_ptr<VyxBufferTableFormatterIf> createBufferTableFormatter(unsigned int,
                                                                          unsigned short) const override
    {
        return nullptr;
    }
    std::unique_ptr<VyxPcapWriterIf> createPcapWriter(const std::string&, bool) const override { return nullptr; }
};

// A table source handing out prepared entries, for entries a database cannot produce
// (an operation other than SET and DEL, a field named twice).
class ListSource : public swss::TableEntryPoppable {
public:
    void add(const swss::KeyOpFieldsValuesTuple& entry) { pending.push_back(entry); }
    void pop(swss::KeyOpFieldsValuesTuple& entry, const std::string& = EMPTY_PREFIX) override
    {
        // When nothing is queued, entry is left exactly as the caller passed it.
        if (!pending.empty()) {
            entry = pending.front();
            pending.pop_front();
        }
    }
    void pops(std::deque<swss::KeyOpFieldsValuesTuple>& entries, const std::string& = EMPTY_PREFIX) override
    {
        // The swap hands every queued entry to the caller and leaves the queue empty. Whatever the
        // caller's deque held before ends up in pending, and clear() throws it away.
        entries.swap(pending);
        pending.clear();
    }

private:
    std::deque<swss::KeyOpFieldsValuesTuple> pending;
};

} // namespace test
} // namespace vyx

// The type is printed as an int.
inline void PrintTo(const bufferConfiguration& configuration, std::ostream* out)
{
    *out << "{" << configuration.portName << ", " << static_cast<int>(configuration.type) << "}";
}
