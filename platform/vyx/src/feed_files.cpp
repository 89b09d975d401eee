#include "feed_files.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

#include <simfiles/file_io.h>

namespace vyx {
namespace sim {

using simfiles::systemError;

namespace {

// Marks a drops.state whose part times are on CLOCK_BOOTTIME; older files gave them on
// CLOCK_REALTIME, which says nothing about how long ago a part was renamed aside.
const char kClockLine[] = "clock boottime";

int64_t clockNs(clockid_t clock)
{
    struct timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

int64_t realtimeNs()
{
    return clockNs(CLOCK_REALTIME);
}

int64_t boottimeNs()
{
    return clockNs(CLOCK_BOOTTIME);
}

FeedFiles::FeedFiles(std::string dir)
    : dir_(std::move(dir)),
      feed_(dir_ + "/drops.jsonl"),
      pending_(dir_ + "/drops.pending"),
      state_(dir_ + "/drops.state")
{
}

std::string FeedFiles::partPath(uint64_t seq) const
{
    return dir_ + "/drops.taken." + std::to_string(seq);
}

bool FeedFiles::load(std::string& error)
{
    parts_.clear();
    next_ = 0;
    simfiles::FileSnapshot state;
    if (!simfiles::readFile(state_, state, error)) {
        return false;
    }
    std::istringstream in(state.content);
    std::string line;
    size_t number = 0;
    bool bootClock = false;
    while (std::getline(in, line)) {
        ++number;
        if (line == kClockLine) {
            bootClock = true;
            continue;
        }
        std::istringstream words(line);
        std::string word;
        words >> word;
        TakenPart part;
        std::string extra;
        if (word == "next" && words >> next_ && !(words >> extra)) {
            continue;
        }
        if (word == "part" && words >> part.seq >> part.offset >> part.takenAtNs && !(words >> extra)) {
            part.recorded = true;
            parts_.push_back(part);
            continue;
        }
        syslog(LOG_WARNING, "libvyx: %s line %zu ignored: not \"%s\", \"next N\" or \"part SEQ OFFSET TIME\"",
               state_.c_str(), number, kClockLine);
    }
    if (!bootClock) {
        for (TakenPart& part : parts_) {
            part.takenAtNs = kUnknownTakenAt;
        }
    }
    std::sort(parts_.begin(), parts_.end(), [](const TakenPart& a, const TakenPart& b) { return a.seq < b.seq; });
    parts_.erase(std::unique(parts_.begin(), parts_.end(),
                             [](const TakenPart& a, const TakenPart& b) { return a.seq == b.seq; }),
                 parts_.end());
    if (!parts_.empty()) {
        next_ = std::max(next_, parts_.back().seq + 1);
    }
    // Parts are renamed aside before they are recorded; nothing of one that is not recorded
    // was taken out, so it is read again from its start.
    while (true) {
        struct stat st{};
        if (::stat(partPath(next_).c_str(), &st) != 0) {
            break;
        }
        TakenPart part;
        part.seq = next_;
        // the file's times are on the wall clock
        part.takenAtNs = kUnknownTakenAt;
        parts_.push_back(part);
        ++next_;
    }
    return true;
}

bool FeedFiles::takeFeedAside(int64_t nowNs, std::string& error)
{
    struct stat st{};
    if (::stat(feed_.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return true;
        }
        error = systemError("cannot read", feed_);
        return false;
    }
    // an empty feed has nothing to take; writers may be holding it open
    if (st.st_size == 0) {
        return true;
    }
    if (::rename(feed_.c_str(), partPath(next_).c_str()) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = systemError("cannot rename aside", feed_);
        return false;
    }
    TakenPart part;
    part.seq = next_++;
    part.takenAtNs = nowNs;
    parts_.push_back(part);
    return true;
}

void FeedFiles::markFinal(int64_t nowNs)
{
    for (TakenPart& part : parts_) {
        // Later than now only when not timed on this boot's clock: waiting longer than needed
        // loses nothing, ending the grace early may. The new time must be recorded, or the
        // grace would start again at every pull.
        if (part.takenAtNs > nowNs) {
            part.takenAtNs = nowNs;
            part.recorded = false;
        }
        part.final = nowNs - part.takenAtNs >= kWriterGraceNs;
    }
}

bool FeedFiles::commit(std::string& error)
{
    std::string text = std::string(kClockLine) + "\nnext " + std::to_string(next_) + "\n";
    for (const TakenPart& part : parts_) {
        if (!part.final && !part.gone) {
            text += "part " + std::to_string(part.seq) + " " + std::to_string(part.offset) + " " +
                    std::to_string(part.takenAtNs) + "\n";
        }
    }
    if (!simfiles::writeFileAtomically(state_, text, 0644, error)) {
        return false;
    }
    for (const TakenPart& part : parts_) {
        if (part.final && !part.gone && ::unlink(partPath(part.seq).c_str()) != 0 && errno != ENOENT) {
            syslog(LOG_WARNING, "libvyx: cannot remove %s: %s", partPath(part.seq).c_str(), std::strerror(errno));
        }
    }
    return true;
}

}  // namespace sim
}  // namespace vyx
