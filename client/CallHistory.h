// The history of outgoing calls: the last nine distinct numbers that reached at least the
// ringing state, each with its answer and end time, kept in "Hist.dat" beside the program.
//
// "Hist.dat": the archive encoding of the client's data files (32-bit little-endian integers;
// texts as length-prefixed bytes: one length byte below 255, else 255 and a 16-bit length
// below 65534, else 255, 65535 and a 32-bit length): the format version text, the record count,
// then number, answered and ended of each record.
//
// A damaged file never crashes the reader or makes it allocate what the file only claims: it
// keeps the whole records read before the damage, and reports the file as unreadable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CallRecord {
    std::string number;
    std::string answered;  // 24 characters and a newline, or " " when the call was never answered
    std::string ended;
    bool operator==(const CallRecord&) const = default;
};

class CallHistory {
public:
    static constexpr std::size_t kMaxRecords = 9;
    static constexpr const char* kFileName = "Hist.dat";
    static constexpr const char* kFormatVersion = "1.0.109.716";

    // Replaces the times of a record with this number in its place, or appends a new record and
    // drops the oldest beyond nine.
    void AddCall(const std::string& number, const std::string& answered, const std::string& ended);
    // A missing file leaves the history empty and gives false; a damaged one keeps the whole
    // records before the damage and gives false.
    bool LoadHistory(const std::string& path);
    bool SaveHistory(const std::string& path) const;

    // The same encoding in memory (tests, fuzzing).
    bool Decode(std::string_view data);
    std::string Encode() const;

    const std::vector<CallRecord>& Records() const { return records_; }
    void Clear() { records_.clear(); }

private:
    void Trim();
    std::vector<CallRecord> records_;
};

// The local time in the fixed English form of the history, for example
// "Sun Dec  6 15:54:41 2026\n".
std::string HistoryTimeText(std::int64_t unixSeconds);
