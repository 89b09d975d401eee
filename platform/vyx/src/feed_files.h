#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vyx {
namespace sim {

// How long a writer may take from opening the feed (or checking that the file it holds is
// still the one at the path) to the end of its write. A part taken aside longer ago than this
// can no longer grow. Timed on CLOCK_BOOTTIME, which nobody sets: a step of the wall clock
// must not end the grace early.
constexpr int64_t kWriterGraceNs = 2000000000;

// The time of a part whose rename time is not known on CLOCK_BOOTTIME: its grace starts at
// the pull that finds it.
constexpr int64_t kUnknownTakenAt = INT64_MAX;

// A piece of the feed that a pull renamed aside (drops.taken.<seq>). A writer that opened the
// feed before the rename may still append to it, so it is read again from offset by later
// pulls until the grace period is over.
struct TakenPart {
    uint64_t seq = 0;
    uint64_t offset = 0;     // bytes already taken in
    int64_t takenAtNs = 0;   // CLOCK_BOOTTIME of the rename
    bool final = false;      // no writer can still be in it: read to the end, then removed
    bool gone = false;       // the file is missing
    bool recorded = false;   // listed in drops.state as it stands
};

// The files behind the pending drops, in the order a pull reads them: drops.pending (lines
// taken in and kept for groups not pulled), the taken-aside parts in sequence, and the feed
// drops.jsonl that writers append to. drops.state lists the parts and how far each was read.
// Only a pull holding drops.lock changes them.
class FeedFiles {
public:
    explicit FeedFiles(std::string dir);

    const std::string& feedPath() const { return feed_; }
    const std::string& pendingPath() const { return pending_; }
    std::string partPath(uint64_t seq) const;

    // Reads drops.state and adopts parts that a pull renamed aside but never recorded (it
    // failed or died first): they are read from the start. Times the file does not give on
    // CLOCK_BOOTTIME are unknown.
    bool load(std::string& error);
    // Renames the feed aside as a new part when it holds anything.
    bool takeFeedAside(int64_t nowNs, std::string& error);
    // Marks the parts whose grace period is over, as of now (CLOCK_BOOTTIME). A part whose
    // time is unknown or later than now starts its grace now.
    void markFinal(int64_t nowNs);

    std::vector<TakenPart>& parts() { return parts_; }
    const std::vector<TakenPart>& parts() const { return parts_; }

    // Records the parts still open and how far they were read, then removes the final ones.
    bool commit(std::string& error);

private:
    std::string dir_;
    std::string feed_;
    std::string pending_;
    std::string state_;
    uint64_t next_ = 0;  // sequence of the next part
    std::vector<TakenPart> parts_;
};

int64_t realtimeNs();
int64_t boottimeNs();

}  // namespace sim
}  // namespace vyx
