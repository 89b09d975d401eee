/*
 * Implements the libvyx C entry points over files in a simulation folder. All state lives in one
 * Library object. Each entry point builds a Trace of its arguments and runs its body through
 * runCall, which holds a recursive mutex, applies any injected failure, turns exceptions into an
 * error status and writes one trace line. Setup goes in this order: vyx_init, then a channel set
 * to pull mode, then each drop-reason group initialised, bound and enabled. vyx_user_channel_pull
 * reads pending drops through FeedFiles and LineReader, hands them to the groups' callbacks, and
 * only afterwards rewrites the files. Teardown reverses this, because each step refuses while
 * something still depends on it.
 */
#include <vyx/vyx.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <simfiles/fail_file.h>
#include <simfiles/file_io.h>
#include <simfiles/trace_line.h>

#include "fail_rules.h"
#include "feed.h"
#include "feed_files.h"
#include "json_line.h"
#include "simdir.h"

namespace {

using vyx::sim::Arena;
using vyx::sim::JsonLine;
using vyx::sim::ParsedDrop;
using vyx::sim::kGroupCount;

// Live channels at once; ids themselves are never reused until vyx_deinit.
constexpr size_t kMaxChannels = 256;

// Indexed by a channel's type in the dump; vyx_user_channel_create refuses any type above the
// enumerator of the last name listed.
const char* const kChannelTypeNames[] = {
    "VYX_USER_CHANNEL_TAILDROP_E",
    "VYX_USER_CHANNEL_CYCLIC_E",
    "VYX_USER_CHANNEL_AGGREGATE_E",
    "VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E",
};

// mode holds the record last given to vyx_user_channel_set. lastPull starts at zero and becomes
// the start of the next aggregate window after each pull.
struct Channel {
    uint32_t type = 0;
    bool modeSet = false;
    vyx_channel_mode_record mode{};
    struct timespec lastPull{};
};

// A group delivers in a pull only when it is initialised, bound to the pulled channel and enabled.
// Channel ids start at 1, which leaves 0 free to mean unbound.
struct Group {
    bool initialized = false;
    vyx_group_callbacks_record callbacks{};
    uint32_t channel = 0;  // 0: not bound
    bool enabled = false;
};

// Reset as a whole by vyx_init and vyx_deinit. pulling is set for the duration of a pull, so calls
// made from a callback cannot pull again, or unbind, destroy or deinit underneath it.
struct Library {
    bool initialized = false;
    vyx_init_params params{};
    bool xmlGiven = false;
    std::string xmlPath;
    uint32_t nextChannelId = 1;
    std::map<uint32_t, Channel> channels;
    Group groups[kGroupCount];
    bool pulling = false;
};

// Recursive because callbacks run with the mutex held and may call back into the library on the
// same thread; a plain mutex would deadlock there.
std::recursive_mutex& libraryMutex()
{
    static std::recursive_mutex m;
    return m;
}

Library& library()
{
    static Library lib;
    return lib;
}

// ---- trace lines ----

// The trace's texts, like the rest of a call, must not throw into the caller's C frames: a text
// that cannot be made for want of memory stays empty.
std::string quoteText(const char* text)
try {
    // A null text is traced as the bare word null, and control bytes become \x escapes, so a tab
    // is written as \x09.
    if (text == nullptr) {
        return "null";
    }
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
} catch (...) {
    return std::string();
}

// "zero" when every byte outside the listed fields is 0, else "nonzero:" and the offsets.
std::string reservedBytes(const void* record, size_t size, std::initializer_list<std::pair<size_t, size_t>> fields)
try {
    // For example, with size 4, fields {{0, 2}} and bytes 00 00 00 05, the result is nonzero:3:
    // bytes 0 and 1 lie in a field, and byte 2 is zero.
    const uint8_t* bytes = static_cast<const uint8_t*>(record);
    std::string offsets;
    for (size_t i = 0; i < size; ++i) {
        bool inField = false;
        for (const auto& f : fields) {
            if (i >= f.first && i < f.first + f.second) {
                inField = true;
            }
        }
        if (!inField && bytes[i] != 0) {
            offsets += (offsets.empty() ? "" : ",") + std::to_string(i);
        }
    }
    return offsets.empty() ? "zero" : "nonzero:" + offsets;
} catch (...) {
    return std::string();
}

// libvyx's trace line; pointers that are not decoded are "set" or "null".
class Trace : public simfiles::TraceLine {
public:
    explicit Trace(const char* function) noexcept : TraceLine("libvyx", function) {}

    template <typename Value>
    Trace& add(const char* key, Value&& value) noexcept
    {
        TraceLine::add(key, std::forward<Value>(value));
        return *this;
    }
    Trace& pointer(const char* key, const void* p) noexcept { return add(key, p == nullptr ? "null" : "set"); }
};

// Every entry point: fault injection first, then the call itself; one trace line either way.
template <typename Body>
vyx_status runCall(const char* function, Trace& trace, Body body)
{
    // The lock covers the fault injection, the body and the trace, so calls from different threads
    // run one at a time.
    std::lock_guard<std::recursive_mutex> lock(libraryMutex());
    std::string dir;
    uint32_t injected = 0;
    vyx_status status = VYX_STATUS_ERROR_E;
    try {
        dir = vyx::sim::simDir();
        // An injected failure ends the call before the body runs; the injected value is returned
        // as the status and the trace is marked injected.
        if (simfiles::takeInjectedFailure(dir, vyx::sim::failRules(), function, injected)) {
            trace.add("injected", "1");
            trace.finish(dir, injected);
            return static_cast<vyx_status>(injected);
        }
        status = body();
    } catch (const std::exception& e) {
        // Nothing may escape into the C caller, so any exception is logged and turned into
        // VYX_STATUS_ERROR_E.
        syslog(LOG_ERR, "libvyx: %s failed: %s", function, e.what());
        status = VYX_STATUS_ERROR_E;
    } catch (...) {
        syslog(LOG_ERR, "libvyx: %s failed", function);
        status = VYX_STATUS_ERROR_E;
    }
    // without its folder a call has no trace to write to
    if (!dir.empty()) {
        // simDir falls back to a default path, so dir is empty only when simDir itself threw.
        trace.finish(dir, status);
    }
    return status;
}

// Returns null for any value at or beyond kGroupCount, including out-of-range enum values cast in
// by the caller.
Group* validGroup(uint32_t group)
{
    return group < kGroupCount ? &library().groups[group] : nullptr;
}

// The group of a call that needs the library set up and the group initialised; null, with the
// status the call fails with, otherwise.
Group* initializedGroup(uint32_t group, vyx_status& status)
{
    // The checks run in this order: an uninitialised library is reported before a bad group, and a
    // bad group before an uninitialised one.
    if (!library().initialized) {
        status = VYX_STATUS_NOT_INITIALIZED_E;
        return nullptr;
    }
    Group* g = validGroup(group);
    if (g == nullptr) {
        status = VYX_STATUS_INVALID_PARAM_E;
        return nullptr;
    }
    if (!g->initialized) {
        status = VYX_STATUS_GROUP_NOT_INITIALIZED_E;
        return nullptr;
    }
    return g;
}

// ---- pull ----

struct GroupBatch {
    // rawCount counts the records in raw. aggregateCount counts the entries in keys and data,
    // which grow in step: one key and one data record per aggregate drop.
    vyx::sim::MappedBytes raw;
    uint32_t rawCount = 0;
    vyx::sim::MappedBytes keys;
    vyx::sim::MappedBytes data;
    uint32_t aggregateCount = 0;

    // Zeroes the counts together with the buffers, so a batch never reports records it no longer
    // holds.
    void release()
    {
        raw.release();
        keys.release();
        data.release();
        rawCount = 0;
        aggregateCount = 0;
    }
};

// Buffers of a pull. The parse buffers keep a few MiB between pulls so a busy feed does not
// fault in fresh memory each time; the records, and parse buffers past that, go back as soon as
// the pull is over, since the caller needs the memory next to format what it was handed.
struct PullScratch {
    vyx::sim::LineReader feed;
    GroupBatch batches[kGroupCount];
    Arena arena;
    JsonLine json;
    ParsedDrop drop;
    std::string kept;
    std::string rejected;

    void reset()
    {
        // Each of the parse line buffer, the node list, kept and rejected may keep up to this much
        // capacity; a larger one is swapped for an empty one.
        constexpr size_t kKeep = 4 * 1024 * 1024;
        auto trim = [](auto& buffer, size_t limit) {
            if (buffer.capacity() > limit) {
                std::decay_t<decltype(buffer)>().swap(buffer);
            }
            buffer.clear();
        };
        // Runs both at the start of a pull and, through ScratchRelease, on every exit from it.
        for (GroupBatch& b : batches) {
            b.release();
        }
        feed.release();
        arena.reset();
        json.trim(kKeep);
        trim(kept, kKeep);
        trim(rejected, kKeep);
    }
};

PullScratch& pullScratch()
{
    // There is one scratch for the whole process; the mutex and the pulling flag keep two pulls
    // from using it at once.
    static PullScratch scratch;
    return scratch;
}

// The per-pull counts traced by vyx_user_channel_pull: records delivered as raw and as aggregate,
// lines kept pending, and lines rejected.
struct PullResult {
    uint64_t raw = 0;
    uint64_t aggregate = 0;
    uint64_t kept = 0;
    uint64_t rejected = 0;
};

// Calls the raw and aggregate callbacks of every delivered group, in ascending group order.
void deliver(GroupBatch (&batches)[kGroupCount], const Channel& channel, const struct timespec& now)
{
    // Each group's callbacks are copied before the calls, so the calls use the pointers as they
    // were at delivery.
    Library& lib = library();
    for (size_t g = 0; g < kGroupCount; ++g) {
        GroupBatch& b = batches[g];
        vyx_group_callbacks_record cbs = lib.groups[g].callbacks;
        if (b.rawCount > 0 && cbs.raw_cb != nullptr) {
            // The count is passed as a local copy, so whatever a callback writes through the
            // pointer leaves the batch unchanged.
            uint32_t count = b.rawCount;
            cbs.raw_cb(b.raw.data(), &count);
        }
        if (b.aggregateCount > 0 && cbs.aggregate_cb != nullptr) {
            uint32_t count = b.aggregateCount;
            vyx_drop_aggregate_attr attr{};
            attr.record_count = count;
            // The window runs from this channel's previous pull, or zero before the first one, to
            // this pull's wall time.
            attr.window_start = channel.lastPull;
            attr.window_end = now;
            cbs.aggregate_cb(b.keys.data(), b.data.data(), &count, &attr);
        }
    }
}

vyx_status pullChannel(uint32_t id, PullResult& result)
{
    Library& lib = library();
    if (!lib.initialized) {
        return VYX_STATUS_NOT_INITIALIZED_E;
    }
    auto it = lib.channels.find(id);
    if (it == lib.channels.end()) {
        return VYX_STATUS_CHANNEL_NOT_FOUND_E;
    }
    Channel& channel = it->second;
    // A channel is in pull mode only when its mode was set with both pull_mode and pull_enable
    // nonzero.
    if (!channel.modeSet || channel.mode.pull_mode == 0 || channel.mode.pull_enable == 0) {
        return VYX_STATUS_NOT_PULL_MODE_E;
    }
    // Refuses a pull started from inside another pull's callback; the recursive mutex alone would
    // let it through on the same thread.
    if (lib.pulling) {
        return VYX_STATUS_IN_USE_E;
    }
    // The flag is cleared on every return and on an exception.
    struct PullingFlag {
        bool& flag;
        explicit PullingFlag(bool& f) : flag(f) { flag = true; }
        ~PullingFlag() { flag = false; }
    } pullingFlag(lib.pulling);

    const std::string dir = vyx::sim::simDir();
    // Held for the whole pull, so writers that take drops.lock wait until the files are rewritten.
    vyx::sim::FeedLock lock(dir);
    PullScratch& scratch = pullScratch();
    scratch.reset();
    // also when a read, a rewrite or an allocation fails half way
    struct ScratchRelease {
        PullScratch& scratch;
        ~ScratchRelease() { scratch.reset(); }
    } release{scratch};

    vyx::sim::FeedFiles files(dir);
    const int64_t nowNs = vyx::sim::realtimeNs();
    struct timespec now{};
    // For example, nowNs 1500000000 gives tv_sec 1 and tv_nsec 500000000. This wall time stamps
    // raw records and ends aggregate windows.
    now.tv_sec = static_cast<time_t>(nowNs / 1000000000);
    now.tv_nsec = static_cast<long>(nowNs % 1000000000);
    // the writers' grace is not timed on the wall clock, which may step
    const int64_t bootNs = vyx::sim::boottimeNs();
    std::string error;
    // load runs first, so the recorded and adopted parts are known before the feed is taken aside
    // as a new one. A failure in either returns before any line is read.
    if (!files.load(error) || !files.takeFeedAside(bootNs, error)) {
        syslog(LOG_ERR, "libvyx: %s", error.c_str());
        return VYX_STATUS_IO_ERROR_E;
    }
    // Final parts are read to their end, including a last line without a line feed, and are then
    // removed by commit.
    files.markFinal(bootNs);

    bool delivered[kGroupCount] = {};
    for (size_t g = 0; g < kGroupCount; ++g) {
        const Group& group = lib.groups[g];
        // Decided once, before any reading: lines for groups that are uninitialised, bound
        // elsewhere or disabled are kept for a later pull.
        delivered[g] = group.initialized && group.channel == id && group.enabled;
    }

    GroupBatch(&batches)[kGroupCount] = scratch.batches;
    Arena& arena = scratch.arena;
    JsonLine& json = scratch.json;
    ParsedDrop& drop = scratch.drop;
    std::string& kept = scratch.kept;
    std::string& rejected = scratch.rejected;
    // Batches grow with the records actually read: an estimate from one line's length can be
    // off by orders of magnitude.
    enum class Fate { Blank, Delivered, Kept, Rejected };
    // Sorts each line into one of four fates. Blank lines are dropped, unparsable lines go to
    // rejected, and lines for a group not delivered here go to kept; the rest are appended to
    // their group's batch. kept and rejected collect whole lines with their line feed, ready to be
    // written back.
    auto take = [&](std::string_view line, const std::string& path, size_t number) {
        // A line holding only spaces, tabs and carriage returns is neither delivered, kept nor
        // rejected.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            return Fate::Blank;
        }
        if (!vyx::sim::parseDropLine(line, json, &arena, drop, error)) {
            syslog(LOG_WARNING, "libvyx: %s line %zu rejected: %s", path.c_str(), number, error.c_str());
            rejected.append(line.data(), line.size());
            rejected += '\n';
            ++result.rejected;
            return Fate::Rejected;
        }
        GroupBatch& b = batches[drop.group];
        uint32_t& count = drop.aggregate ? b.aggregateCount : b.rawCount;
        // A batch whose count has reached UINT32_MAX takes no more; further lines for it are kept
        // for the next pull, so the count passed to a callback never wraps.
        if (!delivered[drop.group] || count == UINT32_MAX) {
            kept.append(line.data(), line.size());
            kept += '\n';
            ++result.kept;
            return Fate::Kept;
        }
        if (drop.aggregate) {
            size_t keySize = vyx::sim::aggregateKeySize(drop.group);
            size_t dataSize = vyx::sim::aggregateDataSize(drop.group);
            b.keys.append(drop.key, keySize);
            b.data.append(drop.data, dataSize);
            ++result.aggregate;
        } else {
            // A raw drop without its own timestamp gets this pull's wall time, written into its
            // record at the group's timestamp offset.
            if (!drop.timestampGiven) {
                std::memcpy(drop.key + vyx::sim::rawTimestampOffset(drop.group), &now, sizeof(now));
            }
            size_t size = vyx::sim::rawRecordSize(drop.group);
            b.raw.append(drop.key, size);
            ++result.raw;
        }
        ++count;
        return Fate::Delivered;
    };

    // drops.pending is rewritten when one of its lines goes, or a line joins it
    bool pendingChanged = false;
    bool stateChanged = false;
    vyx::sim::LineReader& reader = scratch.feed;
    std::string_view line;
    std::string readError;
    // A missing drops.pending opens as a reader with no lines, so a first pull goes straight on to
    // the parts.
    if (!reader.open(files.pendingPath(), error)) {
        syslog(LOG_ERR, "libvyx: %s", error.c_str());
        return VYX_STATUS_IO_ERROR_E;
    }
    for (size_t number = 1; reader.next(line, readError); ++number) {
        Fate fate = take(line, files.pendingPath(), number);
        // A kept line was already in drops.pending, so the file needs rewriting only when a line
        // was delivered or rejected.
        pendingChanged = pendingChanged || fate == Fate::Delivered || fate == Fate::Rejected;
    }
    // Warnings count the feed's lines as this pull takes them in, across its parts.
    const std::string& feedPath = files.feedPath();
    size_t feedLine = 0;
    for (vyx::sim::TakenPart& part : files.parts()) {
        // After a read error, the remaining parts are left untouched; the error is reported after
        // the loop.
        if (!readError.empty()) {
            break;
        }
        // most parts got nothing since the last pull: a stat is cheaper than a read
        struct stat st{};
        const std::string path = files.partPath(part.seq);
        // When stat fails, for example on a missing part, the code falls through to open, which
        // then marks the part gone. A part with nothing new still changes the state when it is
        // final, so that it gets removed, or when it is not yet recorded.
        if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= part.offset) {
            stateChanged = stateChanged || part.final || !part.recorded;
            continue;
        }
        // Only a final part hands out a last line without its line feed; in an open part that line
        // may still grow and is read on a later pull.
        if (!reader.open(path, error, part.offset, part.final)) {
            syslog(LOG_ERR, "libvyx: %s", error.c_str());
            return VYX_STATUS_IO_ERROR_E;
        }
        part.gone = !reader.exists();
        while (reader.next(line, readError)) {
            // A line kept from a part must be added to drops.pending. Delivered and rejected lines
            // from a part leave only by advancing the part's offset.
            pendingChanged = take(line, feedPath, ++feedLine) == Fate::Kept || pendingChanged;
        }
        // consumed counts only complete lines handed out, so the offset never lands in the middle
        // of a line.
        part.offset += reader.consumed();
        stateChanged = stateChanged || reader.consumed() > 0 || part.final || part.gone || !part.recorded;
    }
    if (!readError.empty()) {
        // nothing is taken out of a feed that cannot be read to its end
        syslog(LOG_ERR, "libvyx: %s", readError.c_str());
        return VYX_STATUS_IO_ERROR_E;
    }
    // The read buffer is given back before the callbacks run; kept and rejected lines were already
    // copied out.
    reader.release();

    // Deliver before taking the lines out: a crash in between delivers them again rather
    // than losing them.
    deliver(batches, channel, now);
    // Updated only after a successful read, so after a read error the next aggregate window still
    // starts at the earlier pull.
    channel.lastPull = now;
    // the records' pointers are only valid inside the callbacks
    for (GroupBatch& b : batches) {
        b.release();
    }
    arena.reset();

    // Nothing was taken out and nothing new was found, so the files stay as they are.
    if (!pendingChanged && !stateChanged && result.rejected == 0) {
        return VYX_STATUS_SUCCESS_E;
    }
    bool ok = true;
    if (!rejected.empty()) {
        // Appended, so lines rejected by earlier pulls remain in drops.rejected.
        if (!vyx::sim::appendToFile(dir + "/drops.rejected", rejected, error)) {
            syslog(LOG_ERR, "libvyx: %s", error.c_str());
            // keep the bad lines rather than lose them
            kept += rejected;
            pendingChanged = true;
            ok = false;
        }
    }
    // drops.pending first: a failure or a crash before drops.state is written leaves the
    // parts to be read again, so lines may come twice but none is lost
    if (pendingChanged) {
        bool written = true;
        // When no line is left pending the file is removed; a file that is already gone counts as
        // removed.
        if (kept.empty()) {
            written = ::unlink(files.pendingPath().c_str()) == 0 || errno == ENOENT;
            if (!written) {
                error = "cannot remove " + files.pendingPath() + ": " + std::strerror(errno);
            }
        } else {
            // kept holds, in reading order, both the lines that stay from drops.pending and those
            // newly kept from the parts.
            written = simfiles::writeFileAtomically(files.pendingPath(), kept, 0644, error);
        }
        if (!written) {
            syslog(LOG_ERR, "libvyx: %s; delivered drops stay pending", error.c_str());
            return VYX_STATUS_IO_ERROR_E;
        }
    }
    // commit runs only after drops.pending is written, and only when a part's offset, final or
    // gone flag, or recorded state changed.
    if (stateChanged && !files.commit(error)) {
        syslog(LOG_ERR, "libvyx: %s; delivered drops stay pending", error.c_str());
        return VYX_STATUS_IO_ERROR_E;
    }
    // A failed append to drops.rejected still returns an I/O error, even though those lines were
    // saved in drops.pending.
    return ok ? VYX_STATUS_SUCCESS_E : VYX_STATUS_IO_ERROR_E;
}

// ---- dump ----

bool writeSection(FILE* stream, const std::string& text)
{
    // Each section is flushed as soon as it is written, so text written before a failing section
    // has already reached the stream.
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

// Writes the library parameters, then the channels with their groups and the state of each group,
// then per-group counts of the pending drops.
vyx_status dumpState(FILE* stream)
{
    Library& lib = library();
    if (!lib.initialized) {
        return VYX_STATUS_NOT_INITIALIZED_E;
    }
    const std::string dir = vyx::sim::simDir();
    std::string s = "=== libvyx: library parameters ===\n";
    s += "enable_flag: " + std::to_string(lib.params.enable_flag) + "\n";
    s += "pci_bandwidth: " + std::to_string(lib.params.pci_bandwidth) + "\n";
    s += "xml_config_path: " + (lib.xmlGiven ? lib.xmlPath : std::string("none")) + "\n";
    s += "option_word_48: " + std::to_string(lib.params.option_word_48) + "\n";
    s += "option_word_52: " + std::to_string(lib.params.option_word_52) + "\n";
    s += "simulation folder: " + dir + "\n";
    if (!writeSection(stream, s)) {
        return VYX_STATUS_IO_ERROR_E;
    }

    s = "=== libvyx: channels ===\n";
    if (lib.channels.empty()) {
        s += "none\n";
    }
    for (const auto& entry : lib.channels) {
        const Channel& c = entry.second;
        s += "channel " + std::to_string(entry.first) + ": type " + std::to_string(c.type) + " " +
             kChannelTypeNames[c.type] + ", mode ";
        if (!c.modeSet) {
            s += "not set";
        } else if (c.mode.pull_mode != 0 && c.mode.pull_enable != 0) {
            s += "pull";
        } else {
            s += "push";
        }
        s += ", groups:";
        bool any = false;
        for (size_t g = 0; g < kGroupCount; ++g) {
            const Group& group = lib.groups[g];
            if (group.initialized && group.channel == entry.first) {
                s += std::string(any ? ", " : " ") + vyx::sim::groupName(static_cast<uint32_t>(g)) +
                     (group.enabled ? " enabled" : " disabled");
                any = true;
            }
        }
        if (!any) {
            s += " none";
        }
        s += "\n";
    }
    s += "=== libvyx: drop-reason groups ===\n";
    for (size_t g = 0; g < kGroupCount; ++g) {
        const Group& group = lib.groups[g];
        s += std::string(vyx::sim::groupName(static_cast<uint32_t>(g))) + ": ";
        if (!group.initialized) {
            s += "not initialized\n";
            continue;
        }
        s += "initialized, ";
        s += group.channel == 0 ? std::string("not bound") : "bound to channel " + std::to_string(group.channel);
        s += group.enabled ? ", enabled" : ", disabled";
        s += group.callbacks.raw_cb != nullptr ? ", raw callback set" : ", no raw callback";
        s += group.callbacks.aggregate_cb != nullptr ? ", aggregate callback set\n" : ", no aggregate callback\n";
    }
    if (!writeSection(stream, s)) {
        return VYX_STATUS_IO_ERROR_E;
    }

    vyx::sim::FeedFiles files(dir);
    s = "=== libvyx: pending drops (" + files.feedPath() + ") ===\n";
    std::string error;
    uint64_t raw[kGroupCount] = {};
    uint64_t aggregate[kGroupCount] = {};
    uint64_t bad = 0;
    // what a pull would take in, in the same order, without taking it
    bool readOk = files.load(error);
    if (readOk) {
        vyx::sim::LineReader feed;
        JsonLine json;
        ParsedDrop drop;
        std::string reason;
        std::string_view line;
        // Unlike a pull, this counts a trailing line without its line feed (wholeTail defaults to
        // true) and passes no arena, since no record is kept.
        auto count = [&](const std::string& path, size_t offset) {
            if (!feed.open(path, error, offset)) {
                return false;
            }
            while (feed.next(line, error)) {
                if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
                    continue;
                }
                if (!vyx::sim::parseDropLine(line, json, nullptr, drop, reason)) {
                    ++bad;
                } else if (drop.aggregate) {
                    ++aggregate[drop.group];
                } else {
                    ++raw[drop.group];
                }
            }
            // error is set only by a failed open or read, so an empty error means the file was
            // read to its end.
            return error.empty();
        };
        readOk = count(files.pendingPath(), 0);
        for (const vyx::sim::TakenPart& part : files.parts()) {
            readOk = readOk && count(files.partPath(part.seq), part.offset);
        }
        // The feed is read last and from the start, because the dump does not take it aside as a
        // pull does.
        readOk = readOk && count(files.feedPath(), 0);
    }
    if (!readOk) {
        s += "cannot be read: " + error + "\n";
    } else {
        for (size_t g = 0; g < kGroupCount; ++g) {
            s += std::string(vyx::sim::groupName(static_cast<uint32_t>(g))) + ": raw " + std::to_string(raw[g]) +
                 ", aggregate " + std::to_string(aggregate[g]) + "\n";
        }
        s += "malformed lines: " + std::to_string(bad) + "\n";
    }
    if (!writeSection(stream, s)) {
        return VYX_STATUS_IO_ERROR_E;
    }
    // A read failure is reported both in the dump text and in the status.
    return readOk ? VYX_STATUS_SUCCESS_E : VYX_STATUS_IO_ERROR_E;
}

// Shared by enable and disable; params is traced but never read.
vyx_status setGroupEnabled(const char* function, vyx_drop_reason_group group, const void* params, bool enabled)
{
    uint32_t groupValue = static_cast<uint32_t>(group);
    Trace trace(function);
    trace.add("group", groupValue).pointer("params", params);
    return runCall(function, trace, [&] {
        vyx_status status = VYX_STATUS_SUCCESS_E;
        Group* g = initializedGroup(groupValue, status);
        if (g == nullptr) {
            return status;
        }
        g->enabled = enabled;
        return VYX_STATUS_SUCCESS_E;
    });
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

// The trace reads the arguments before runCall takes the lock; a null params is traced as null and
// then refused inside.
vyx_status vyx_init(const vyx_init_params* params)
{
    Trace trace("vyx_init");
    if (params == nullptr) {
        trace.add("params", "null");
    } else {
        trace.add("enable_flag", params->enable_flag)
            .add("pci_bandwidth", params->pci_bandwidth)
            .add("xml_config_path", quoteText(params->xml_config_path))
            .add("option_word_48", params->option_word_48)
            .add("option_word_52", params->option_word_52)
            .add("reserved", reservedBytes(params, sizeof(*params), {{0, 1}, {16, 1}, {32, 8}, {48, 8}}));
    }
    return runCall("vyx_init", trace, [&] {
        Library& lib = library();
        if (params == nullptr) {
            return VYX_STATUS_NULL_PARAM_E;
        }
        if (lib.initialized) {
            return VYX_STATUS_ALREADY_INITIALIZED_E;
        }
        // Starts from a fresh Library so that no state from before a deinit carries over. The XML
        // path is copied into an owned string and the pointer is cleared, so the caller's text
        // need not outlive the call.
        lib = Library();
        lib.params = *params;
        lib.xmlGiven = params->xml_config_path != nullptr;
        lib.xmlPath = lib.xmlGiven ? params->xml_config_path : "";
        lib.params.xml_config_path = nullptr;
        lib.initialized = true;
        return VYX_STATUS_SUCCESS_E;
    });
}

vyx_status vyx_deinit(void)
{
    Trace trace("vyx_deinit");
    return runCall("vyx_deinit", trace, [&] {
        Library& lib = library();
        if (!lib.initialized) {
            return VYX_STATUS_NOT_INITIALIZED_E;
        }
        // Every channel must be destroyed first, and a callback cannot deinit the library during a
        // pull.
        if (!lib.channels.empty() || lib.pulling) {
            return VYX_STATUS_IN_USE_E;
        }
        lib = Library();
        return VYX_STATUS_SUCCESS_E;
    });
}

vyx_status vyx_dbg_generate_dump(FILE* stream)
{
    Trace trace("vyx_dbg_generate_dump");
    trace.pointer("stream", stream);
    return runCall("vyx_dbg_generate_dump", trace, [&] {
        // An uninitialised library is reported before a null stream.
        if (!library().initialized) {
            return VYX_STATUS_NOT_INITIALIZED_E;
        }
        if (stream == nullptr) {
            return VYX_STATUS_NULL_PARAM_E;
        }
        return dumpState(stream);
    });
}

vyx_status vyx_user_channel_create(vyx_user_channel_type type, vyx_user_channel_id* channel_id)
{
    uint32_t typeValue = static_cast<uint32_t>(type);
    Trace trace("vyx_user_channel_create");
    trace.add("type", typeValue).pointer("channel_id_ptr", channel_id);
    return runCall("vyx_user_channel_create", trace, [&] {
        Library& lib = library();
        if (!lib.initialized) {
            return VYX_STATUS_NOT_INITIALIZED_E;
        }
        if (channel_id == nullptr) {
            return VYX_STATUS_NULL_PARAM_E;
        }
        if (typeValue > VYX_USER_CHANNEL_CYCLIC_AND_AGGREGATE_E) {
            return VYX_STATUS_INVALID_PARAM_E;
        }
        // Ids count up from 1 and are never reused, so once the next id reaches UINT32_MAX
        // creation fails until vyx_deinit, even with fewer than kMaxChannels live.
        if (lib.channels.size() >= kMaxChannels || lib.nextChannelId == UINT32_MAX) {
            return VYX_STATUS_NO_RESOURCES_E;
        }
        uint32_t id = lib.nextChannelId++;
        lib.channels[id].type = typeValue;
        *channel_id = id;
        // The new id is traced only on success.
        trace.add("channel_id", id);
        return VYX_STATUS_SUCCESS_E;
    });
}

vyx_status vyx_user_channel_set(vyx_user_channel_id channel_id, const vyx_channel_mode_record* mode)
{
    Trace trace("vyx_user_channel_set");
    trace.add("channel", channel_id);
    if (mode == nullptr) {
        trace.add("mode", "null");
    } else {
        trace.add("push_mode", mode->push_mode)
            .add("pull_mode", mode->pull_mode)
            .add("push_interval", mode->push_interval)
            .add("pull_enable", mode->pull_enable)
            .add("reserved", reservedBytes(mode, sizeof(*mode), {{0, 16}}));
    }
    return runCall("vyx_user_channel_set", trace, [&] {
        Library& lib = library();
        if (!lib.initialized) {
            return VYX_STATUS_NOT_INITIALIZED_E;
        }
        auto it = lib.channels.find(channel_id);
        if (it == lib.channels.end()) {
            return VYX_STATUS_CHANNEL_NOT_FOUND_E;
        }
        // An unknown channel is reported before a null mode. The mode record is replaced as a
        // whole.
        if (mode == nullptr) {
            return VYX_STATUS_NULL_PARAM_E;
        }
        it->second.mode = *mode;
        it->second.modeSet = true;
        return VYX_STATUS_SUCCESS_E;
    });
}

vyx_status vyx_user_channel_pull(vyx_user_channel_id channel_id)
{
    Trace trace("vyx_user_channel_pull");
    trace.add("channel", channel_id);
    return runCall("vyx_user_channel_pull", trace, [&] {
        PullResult result;
        vyx_status status = pullChannel(channel_id, result);
        // The counts are traced even when a pull fails after taking in lines, so the trace shows
        // how far it got.
        if (status == VYX_STATUS_SUCCESS_E || result.raw + result.aggregate + result.kept + result.rejected > 0) {
            trace.add("raw", result.raw)
                .add("aggregate", result.aggregate)
                .add("kept", result.kept)
                .add("rejected", result.rejected);
        }
        return status;
    });
}

vyx_status vyx_user_channel_destroy(vyx_user_channel_id channel_id)
{
    Trace trace("vyx_user_channel_destroy");
    trace.add("channel", channel_id);
    return runCall("vyx_user_channel_destroy", trace, [&] {
        Library& lib = library();
        if (!lib.initialized) {
            return VYX_STATUS_NOT_INITIALIZED_E;
        }
        auto it = lib.channels.find(channel_id);
        if (it == lib.channels.end()) {
            return VYX_STATUS_CHANNEL_NOT_FOUND_E;
        }
        // Refused while any initialised group is still bound to this channel; such groups must be
        // unbound first.
        for (const Group& g : lib.groups) {
            if (g.initialized && g.channel == channel_id) {
                return VYX_STATUS_IN_USE_E;
            }
        }
        if (lib.pulling) {
            return VYX_STATUS_IN_USE_E;
        }
        lib.channels.erase(it);
        return VYX_STATUS_SUCCESS_E;
    });
}

vyx_status vyx_drop_reason_group_init(vyx_drop_reason_group group, const vyx_group_attr_record* attr,
                                      const vyx_group_callbacks_record* callbacks)
{
    uint32_t groupValue = static_cast<uint32_t>(group);
    Trace trace("vyx_drop_reason_group_init");
    trace.add("group", groupValue);
    // attr is only checked in the trace, and with no fields listed every nonzero byte in it is
    // reported.
    trace.add("attr", attr == nullptr ? std::string("null") : reservedBytes(attr, sizeof(*attr), {}));
    if (callbacks == nullptr) {
        trace.add("callbacks", "null");
    } else {
        trace.add("cb_group", static_cast<uint32_t>(callbacks->group))
            .add("cb_reserved", reservedBytes(callbacks, sizeof(*callbacks), {{0, 4}, {8, 16}}))
            .pointer("raw_cb", reinterpret_cast<const void*>(callbacks->raw_cb))
            .pointer("aggregate_cb", reinterpret_cast<const void*>(callbacks->aggregate_cb));
    }
    return runCall("vyx_drop_reason_group_init", trace, [&] {
        if (!library().initialized) {
            return VYX_STATUS_NOT_INITIALIZED_E;
        }
        Group* g = validGroup(groupValue);
        if (g == nullptr) {
            return VYX_STATUS_INVALID_PARAM_E;
        }
        if (attr == nullptr || callbacks == nullptr) {
            return VYX_STATUS_NULL_PARAM_E;
        }
        // The group named inside the callbacks must match the group argument.
        if (static_cast<uint32_t>(callbacks->group) != groupValue) {
            return VYX_STATUS_INVALID_PARAM_E;
        }
        if (g->initialized) {
            return VYX_STATUS_ALREADY_INITIALIZED_E;
        }
        *g = Group();
        // Earlier state is cleared, so the group starts unbound and disabled until bind and enable
        // are called.
        g->initialized = true;
        g->callbacks = *callbacks;
        return VYX_STATUS_SUCCESS_E;
    });
}

vyx_status vyx_drop_reason_group_bind(vyx_drop_reason_group group, vyx_user_channel_id channel_id)
{
    uint32_t groupValue = static_cast<uint32_t>(group);
    Trace trace("vyx_drop_reason_group_bind");
    trace.add("group", groupValue).add("channel", channel_id);
    return runCall("vyx_drop_reason_group_bind", trace, [&] {
        Library& lib = library();
        vyx_status status = VYX_STATUS_SUCCESS_E;
        Group* g = initializedGroup(groupValue, status);
        if (g == nullptr) {
            return status;
        }
        if (lib.channels.count(channel_id) == 0) {
            return VYX_STATUS_CHANNEL_NOT_FOUND_E;
        }
        // A group is bound to at most one channel; a second bind is refused until unbind.
        if (g->channel != 0) {
            return VYX_STATUS_IN_USE_E;
        }
        g->channel = channel_id;
        return VYX_STATUS_SUCCESS_E;
    });
}


vyx_status vyx_drop_reason_group_enable(vyx_drop_reason_group group, const void* params)
{
    return setGroupEnabled("vyx_drop_reason_group_enable", group, params, true);
}

vyx_status vyx_drop_reason_group_disable(vyx_drop_reason_group group, const void* params)
{
    return setGroupEnabled("vyx_drop_reason_group_disable", group, params, false);
}

vyx_status vyx_drop_reason_group_unbind(vyx_drop_reason_group group)
{
    uint32_t groupValue = static_cast<uint32_t>(group);
    Trace trace("vyx_drop_reason_group_unbind");
    trace.add("group", groupValue);
    return runCall("vyx_drop_reason_group_unbind", trace, [&] {
        Library& lib = library();
        vyx_status status = VYX_STATUS_SUCCESS_E;
        Group* g = initializedGroup(groupValue, status);
        if (g == nullptr) {
            return status;
        }
        if (g->channel == 0) {
            return VYX_STATUS_GROUP_NOT_BOUND_E;
        }
        // Refused during a pull, so a callback cannot detach a group from the channel being
        // pulled.
        if (lib.pulling) {
            return VYX_STATUS_IN_USE_E;
        }
        g->channel = 0;
        return VYX_STATUS_SUCCESS_E;
    });
}

vyx_status vyx_drop_reason_group_deinit(vyx_drop_reason_group group)
{
    uint32_t groupValue = static_cast<uint32_t>(group);
    Trace trace("vyx_drop_reason_group_deinit");
    trace.add("group", groupValue);
    return runCall("vyx_drop_reason_group_deinit", trace, [&] {
        vyx_status status = VYX_STATUS_SUCCESS_E;
        Group* g = initializedGroup(groupValue, status);
        if (g == nullptr) {
            return status;
        }
        // A group must be unbound before it can be deinitialised.
        if (g->channel != 0) {
            return VYX_STATUS_IN_USE_E;
        }
        *g = Group();
        return VYX_STATUS_SUCCESS_E;
    });
}

}  // extern "C"
#pragma GCC visibility pop
