/*
 * Caches cell texts for one table's rows. Timestamps are kept by second in 64 direct-mapped slots.
 * Drop-reason cells are kept in a deque and found first through the last hit, then through a
 * 64-bit FNV-1a hash whose map entry heads a chain of the reasons sharing that hash.
 */
#include "vyxcellmemo.h"

#include <cstdio>
#include <cstring>
#include <utility>

const char* VyxCellMemo::timestamp(const timespec& when, char* out)
{
    // Direct-mapped by second: 1000 and 1064 both fall in slot 40, so alternating between them
    // converts each time.
    Second& slot = seconds[static_cast<uint64_t>(when.tv_sec) % kSeconds];
    if (!slot.filled || slot.second != when.tv_sec) {
        slot.second = when.tv_sec;
        slot.filled = true;
        struct tm broken {};
        const time_t value = when.tv_sec;
        slot.converted = gmtime_r(&value, &broken) != nullptr;
        slot.length = slot.converted ? std::strftime(slot.text, sizeof(slot.text), "%y/%m/%d %T", &broken) : 0;
    }
    if (!slot.converted) {
        out[0] = '\0';
        return out;
    }
    std::memcpy(out, slot.text, slot.length);
    char* millis = out + slot.length;
    if (when.tv_nsec >= 0 && when.tv_nsec < 1000000000L) {
        // Trace: a tv_nsec of 45600000 gives ms 45 and the digits ".045", appended behind the
        // "%y/%m/%d %T" text.
        const unsigned ms = static_cast<unsigned>(when.tv_nsec / 1000000);
        millis[0] = '.';
        millis[1] = static_cast<char>('0' + ms / 100);
        millis[2] = static_cast<char>('0' + ms / 10 % 10);
        millis[3] = static_cast<char>('0' + ms % 10);
        millis[4] = '\0';
    } else {
        // no library gives such a figure, but its text stays what printf makes of it
        std::snprintf(millis, kTimestampSize - slot.length, ".%03ld", static_cast<long>(when.tv_nsec / 1000000));
    }
    return out;
}

const std::string& VyxCellMemo::dropReason(const char* description, const char* action)
{
    if (isNotAvailable(description)) {
        return notAvailable;
    }
    if (isNotAvailable(action)) {
        action = nullptr;
    }
    // Consecutive rows often repeat a reason, so the last hit is tried before any hashing.
    if (lastReason < reasons.size() && reasons[lastReason].matches(description, action)) {
        return reasons[lastReason].cell;
    }
    const uint64_t hash = reasonHash(description, action);
    const auto head = reasonsByHash.find(hash);
    const size_t first = head == reasonsByHash.end() ? kNoReason : head->second;
    // A new reason links to the old head, so each chain holds every reason with this hash;
    // matches() tells real equals from collisions.
    for (size_t i = first; i != kNoReason; i = reasons[i].next) {
        if (reasons[i].matches(description, action)) {
            lastReason = i;
            return reasons[i].cell;
        }
    }
    // Past kMaxReasons the cell is rebuilt on each call into one shared text, which the next such
    // call overwrites.
    if (reasons.size() >= kMaxReasons) {
        buildDropReason(unremembered, joined, description, action);
        return unremembered;
    }
    // built whole before it is kept: a failure on the way leaves nothing half remembered
    Reason reason;
    buildDropReason(reason.cell, joined, description, action);
    reason.description = description;
    // hasAction tells a missing or not-available action apart from an empty one.
    reason.hasAction = action != nullptr;
    reason.action = action != nullptr ? action : "";
    reason.next = first;
    reasons.push_back(std::move(reason));
    reasonsByHash[hash] = reasons.size() - 1;
    lastReason = reasons.size() - 1;
    return reasons.back().cell;
}

uint64_t VyxCellMemo::reasonHash(const char* description, const char* action)
{
    uint64_t hash = 14695981039346656037ULL;
    auto mix = [&hash](const char* text) {
        for (; *text != '\0'; ++text) {
            hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ULL;
        }
    };
    mix(description);
    // This mark keeps ("ab", no action) and ("ab", "") apart in the hash, as hasAction does in
    // matches().
    hash = (hash ^ (action != nullptr ? 0x100u : 0x200u)) * 1099511628211ULL;
    if (action != nullptr) {
        mix(action);
    }
    return hash;
}
