#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <unordered_map>

#include "vyxcelltext.h"

// What the rows of one table share while their cells are built: the date texts of the seconds
// seen lately and the reason texts already joined and wrapped.
class VyxCellMemo {
public:
    // Room for the Timestamp cell.
    static constexpr size_t kTimestampSize = 64;

    // The Timestamp cell, written at out; empty when gmtime cannot convert the seconds. Drops come
    // many to a second, so each second is converted once while it stays in its slot.
    const char* timestamp(const timespec& when, char* out);

    // formatDropReason's text. A table shows few distinct reasons on many rows: each is joined and
    // wrapped once, and the text stays in place while the table lives.
    const std::string& dropReason(const char* description, const char* action);

    // Texts that the row builders reuse, so that their capacity stays from row to row.
    std::string scratch;
    std::string service;
    std::string protocolName;

private:
    struct Second {
        time_t second = 0;
        bool filled = false;
        bool converted = false;
        size_t length = 0;
        char text[30];
    };

    struct Reason {
        std::string description;
        bool hasAction = false;
        std::string action;
        std::string cell;
        size_t next = kNoReason;

        bool matches(const char* otherDescription, const char* otherAction) const
        {
            return description == otherDescription && hasAction == (otherAction != nullptr) &&
                   (otherAction == nullptr || action == otherAction);
        }
    };

    static constexpr size_t kSeconds = 64;
    static constexpr size_t kNoReason = SIZE_MAX;
    // A feed of ever new texts must not grow the table's memory twice over.
    static constexpr size_t kMaxReasons = 4096;

    static uint64_t reasonHash(const char* description, const char* action);

    Second seconds[kSeconds];
    // a deque keeps every cell text in place while reasons are added
    std::deque<Reason> reasons;
    std::unordered_map<uint64_t, size_t> reasonsByHash;
    size_t lastReason = kNoReason;
    std::string joined;
    std::string unremembered;
    const std::string notAvailable = kNotAvailable;
};
