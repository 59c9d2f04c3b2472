/*
 * Keeps the call list in the order each number first appeared, holding at most kMaxRecords and
 * dropping the oldest. Calling the same number again updates its entry in place rather than moving
 * or duplicating it. Decode and Encode map the list to the archive layout: a version text, a
 * count, then three texts for each record. LoadHistory and SaveHistory wrap them with whole-file
 * binary I/O.
 */
#include "client/CallHistory.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "client/ArchiveCodec.h"

void CallHistory::AddCall(const std::string& number, const std::string& answered, const std::string& ended) {
    // A repeated number keeps its position; only its times change.
    for (CallRecord& r : records_) {
        if (r.number == number) {
            r.answered = answered;
            r.ended = ended;
            return;
        }
    }
    records_.push_back({number, answered, ended});
    Trim();
}

void CallHistory::Trim() {
    while (records_.size() > kMaxRecords) records_.erase(records_.begin());
}

bool CallHistory::Decode(std::string_view data) {
    // On damaged data the records decoded before the damage stay in the list, and false is
    // returned.
    records_.clear();
    ArchiveReader reader(data);
    std::string version;
    std::uint32_t count = 0;
    // The version text is read but not compared with kFormatVersion.
    if (!reader.Text(&version) || !reader.Integer(&count)) return false;
    bool whole = true;
    // The stored count is not used to reserve space; the loop stops at the first record whose
    // texts run out.
    for (std::uint32_t i = 0; i < count; ++i) {
        CallRecord r;
        if (!reader.Text(&r.number) || !reader.Text(&r.answered) || !reader.Text(&r.ended)) {
            whole = false;
            break;
        }
        records_.push_back(std::move(r));
        // Trimming inside the loop means a file with too many records keeps only its last
        // kMaxRecords.
        Trim();
    }
    return whole;
}

std::string CallHistory::Encode() const {
    std::string out;
    PutArchiveText(out, kFormatVersion);
    PutArchiveInteger(out, static_cast<std::uint32_t>(records_.size()));
    for (const CallRecord& r : records_) {
        PutArchiveText(out, r.number);
        PutArchiveText(out, r.answered);
        PutArchiveText(out, r.ended);
    }
    return out;
}

bool CallHistory::LoadHistory(const std::string& path) {
    // A file that is missing or cannot be opened leaves the list empty and returns false.
    records_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Decode(data);
}

bool CallHistory::SaveHistory(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const std::string data = Encode();
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

std::string HistoryTimeText(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    // localtime_r converts to local time; it is the POSIX re-entrant form.
    localtime_r(&t, &local);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    // The layout is that of asctime: day and month names, a space-padded day of the month, a
    // zero-padded time, a four-digit year and a closing newline. The modulo keeps both name
    // indexes inside their tables.
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d\n", kDays[local.tm_wday % 7],
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    return text;
}
