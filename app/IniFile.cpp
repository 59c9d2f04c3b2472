/*
 * Reads and writes a settings file as a list of SettingsRecord entries. Each read loads and parses
 * the whole file anew. Each write loads it, changes or adds one record and writes everything back
 * through ReplaceFileAtomically. ParseRecords attaches comment lines to the record that follows
 * and keeps the mark of a commented-out header or key, so FormatRecords writes them back. Lookups
 * match section and key exactly and take the first match.
 */
#include "app/IniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "app/Log.h"
#include "app/ProgramDirectory.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// An all-blank text gives an empty view; otherwise the result runs from the first to the last
// non-blank, so " a=b \r" gives "a=b".
std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool ReadWholeFile(const std::string& file, std::string& text) {
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (!stream) return false;
    struct stat info {};
    // A file above kMaxFileSize is refused before reading and logged; callers see it as
    // unreadable.
    if (::fstat(fileno(stream), &info) != 0 || info.st_size > CIniFile::kMaxFileSize) {
        std::fclose(stream);
        LogError("LoadRecords", "Settings file too large: " + file);
        return false;
    }
    text.clear();
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        text.append(buffer, n);
        // The file may grow while it is read; never hold more than the limit.
        if (text.size() > static_cast<std::size_t>(CIniFile::kMaxFileSize)) {
            std::fclose(stream);
            LogError("LoadRecords", "Settings file too large: " + file);
            return false;
        }
    }
    // A read error fails the whole load, so WriteValue never saves a partly read file.
    const bool ok = !std::ferror(stream);
    std::fclose(stream);
    return ok;
}

const SettingsRecord* Find(const std::vector<SettingsRecord>& records, const std::string& key,
                           const std::string& section) {
    for (const SettingsRecord& record : records) {
        // The first match wins: a later duplicate in the same section is never read, and
        // WriteValue changes only the first.
        if (record.section == section && record.key == key) return &record;
    }
    return nullptr;
}

// Decimal number with an optional sign; false when the text is not one or does not fit.
bool ParseDecimal(std::string_view text, long& value) {
    // from_chars takes a minus but not a plus, so one plus is dropped first. "+12" gives 12, while
    // " 12", "12x" and values outside long fail.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

void CIniFile::ParseRecords(const std::string& text, std::vector<SettingsRecord>& records) {
    records.clear();
    std::string section;
    std::string comments;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line break is read too: dropping it would lose a hand-written
        // key at the next save.
        if (end == std::string::npos) end = text.size();
        std::string_view line = Trim(std::string_view(text).substr(start, end - start));
        // At the last line, end equals text.size(), so start goes past it and the loop ends.
        start = end + 1;
        if (line.empty()) continue;

        char mark = ' ';
        if (line.front() == '#' || line.front() == ';') {
            // A "#" or ";" line with neither "[" nor "=" is plain comment text, held with its line
            // break until a record takes it.
            if (line.find('[') == std::string_view::npos && line.find('=') == std::string_view::npos) {
                comments.append(line).push_back('\n');
                continue;
            }
            // Otherwise it is a commented-out header or key. The mark is kept and the rest is
            // parsed as a normal line, so "#Port=5060" becomes key Port with mark '#'.
            mark = line.front();
            line = Trim(line.substr(1));
        }

        // A header is "[name]"; a line whose "=" comes before its "[" is a value that holds brackets
        // (an IPv6 address such as http://[::1]:8080/).
        const std::size_t bracket = line.find('['), equals = line.find('=');
        // A line that is neither a header nor key=value is dropped; its pending comments wait for
        // the next record.
        if (bracket != std::string_view::npos && line.find(']') != std::string_view::npos &&
            (equals == std::string_view::npos || bracket < equals)) {
            // The name runs from the second character up to the first "]", so "[Main] ; x" gives
            // "Main".
            std::string_view name = line.substr(1);
            name = name.substr(0, name.find(']'));
            section.assign(name);
            // A header record has an empty key and value, and it takes the pending comments.
            records.push_back({std::move(comments), mark, section, {}, {}});
            comments.clear();
        } else if (equals != std::string_view::npos && equals > 0) {
            // A line with no key ("=x") could only be written back as a section header; it is dropped.
            records.push_back(
                {std::move(comments), mark, section, std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
            comments.clear();
        }
    }
}

std::string CIniFile::FormatRecords(const std::vector<SettingsRecord>& records) {
    std::string text;
    for (const SettingsRecord& record : records) {
        text += record.commentText;
        // A commented-out record gets its mark back in front, as read after trimming.
        if (record.commentMark != ' ') text += record.commentMark;
        if (record.key.empty()) {
            text.append("[").append(record.section).append("]");
        } else {
            text.append(record.key).append("=").append(record.value);
        }
        text += '\n';
    }
    return text;
}

bool CIniFile::LoadRecords(const std::string& file, std::vector<SettingsRecord>& records) {
    std::string text;
    if (!ReadWholeFile(file, text)) return false;
    ParseRecords(text, records);
    return true;
}

bool CIniFile::SaveRecords(const std::vector<SettingsRecord>& records, const std::string& file) {
    return ReplaceFileAtomically(file, FormatRecords(records));
}

std::string CIniFile::ReadValue(const std::string& key, const std::string& section, const std::string& file,
                                const std::string& defaultValue) {
    std::vector<SettingsRecord> records;
    // A missing, oversized or unreadable file gives the default, just as a missing key does.
    if (!LoadRecords(file, records)) return defaultValue;
    const SettingsRecord* record = Find(records, key, section);
    return record ? record->value : defaultValue;
}

long CIniFile::ReadNumber(const std::string& key, const std::string& section, const std::string& file,
                          long defaultValue) {
    const std::string text = ReadValue(key, section, file);
    long value = 0;
    // An empty or non-decimal value gives the default; "0x10" stops at "x" and so gives the
    // default too.
    if (text.empty() || !ParseDecimal(text, value)) return defaultValue;
    return value;
}

bool CIniFile::ReadFlag(const std::string& key, const std::string& section, const std::string& file,
                        bool defaultValue) {
    const std::string text = ReadValue(key, section, file);
    long value = 0;
    if (text.empty() || !ParseDecimal(text, value)) return defaultValue;
    // Any nonzero number is true: "2" and "-1" read as true, and "yes" gives the default.
    return value != 0;
}

bool CIniFile::WriteValue(const std::string& key, const std::string& value, const std::string& section,
                          const std::string& file) {
    std::vector<SettingsRecord> records;
    // A file that cannot be loaded is not written, so this never creates a missing file.
    if (!LoadRecords(file, records)) return false;

    auto firstOfSection = records.end();
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->section != section) continue;
        if (firstOfSection == records.end()) firstOfSection = it;
        if (it->key == key) {
            it->value = value;
            return SaveRecords(records, file);
        }
    }
    SettingsRecord record{{}, ' ', section, key, value};
    if (firstOfSection != records.end()) {
        // New keys go right below the section header.
        records.insert(firstOfSection + 1, std::move(record));
    } else {
        // A section not in the file gets a new header and the key at the end of the file.
        records.push_back({{}, ' ', section, {}, {}});
        records.push_back(std::move(record));
    }
    return SaveRecords(records, file);
}

bool CIniFile::WriteNumber(const std::string& key, long value, const std::string& section, const std::string& file) {
    return WriteValue(key, std::to_string(value), section, file);
}

bool CIniFile::WriteFlag(const std::string& key, bool value, const std::string& section, const std::string& file) {
    return WriteValue(key, value ? "1" : "0", section, file);
}

bool CIniFile::HasSection(const std::string& section, const std::string& file) {
    std::vector<SettingsRecord> records;
    if (!LoadRecords(file, records)) return false;
    for (const SettingsRecord& record : records) {
        if (record.section == section) return true;
    }
    return false;
}

bool CIniFile::HasRecord(const std::string& key, const std::string& section, const std::string& file) {
    std::vector<SettingsRecord> records;
    if (!LoadRecords(file, records)) return false;
    return Find(records, key, section) != nullptr;
}
