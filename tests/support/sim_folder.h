#pragma once

// Private folders for tests: a temporary folder removed with its content, and the simulation
// folder of a stand-in library, named in the library's environment variable while it lives.

#include <string>
#include <vector>

namespace vyx {
namespace test {

// A new folder below $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vyx-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& content) const;
    void append(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    void remove(const std::string& name) const;
    std::vector<std::string> lines(const std::string& name) const;

private:
    std::string path_;
};

// The libvyx stand-in's drop feed in a simulation folder, written and read as its README says.
// Appends the text, whole lines each ending in a line feed, to drops.jsonl with one write(2)
// on a descriptor opened for appending: the rule for writers that take no lock, safe while a
// pull runs.
void appendDrops(const std::string& dir, const std::string& lines);
// Every drop still pending, in the order a pull takes them in: drops.pending, what is left of
// each part of the feed taken aside, then drops.jsonl.
std::string pendingDrops(const std::string& dir);
// Removes the feed and everything the library took from it but did not deliver yet.
void clearDrops(const std::string& dir);

// Whether the stand-in traces its calls: it appends to trace.log only when the file exists.
enum class SimTrace { On, Off };

class SimFolder : public TempDir {
public:
    explicit SimFolder(const std::string& variable = "VYX_SIM_DIR", SimTrace trace = SimTrace::On);
    ~SimFolder();

    // The non-empty trace lines of one function (every one when empty), in call order.
    std::vector<std::string> trace(const std::string& function = "") const;
    // Function names of the traced calls, in order.
    std::vector<std::string> calls() const;
    void clearTrace() const { write("trace.log", ""); }
    // The next call of the function returns the status and does nothing else.
    void failNext(const std::string& function, int status) const;
    // appendDrops, pendingDrops and clearDrops in this folder; lines get their line feeds.
    void feed(const std::vector<std::string>& lines) const;
    std::string pending() const { return pendingDrops(path()); }
    void clearDrops() const { vyx::test::clearDrops(path()); }

private:
    std::string variable_;
};

} // namespace test
} // namespace vyx
