// A small engine for the line-oriented settings file of sections and key/value records.
//
// Every operation re-reads the whole file; nothing is cached. Comment lines ("#" or ";") ride
// on the record below them and are written back above it; commented-out records ("#T1=500")
// are still records and are found by ReadValue. Saving replaces the file atomically.
#pragma once

#include <string>
#include <vector>

struct SettingsRecord {
    std::string commentText;  // comment lines that stood above this record, each ending with "\n"
    char commentMark = ' ';   // ' ' for a live record, '#' or ';' for one commented out
    std::string section;
    std::string key;  // empty for a section header
    std::string value;
};

class CIniFile {
public:
    // Settings files are a few lines long; anything larger than this is refused whole rather
    // than read into memory (and then never overwritten).
    static constexpr long kMaxFileSize = 1 << 20;

    static bool LoadRecords(const std::string& file, std::vector<SettingsRecord>& records);
    static bool SaveRecords(const std::vector<SettingsRecord>& records, const std::string& file);

    static std::string ReadValue(const std::string& key, const std::string& section, const std::string& file,
                                 const std::string& defaultValue = "");
    static long ReadNumber(const std::string& key, const std::string& section, const std::string& file,
                           long defaultValue);
    static bool ReadFlag(const std::string& key, const std::string& section, const std::string& file,
                         bool defaultValue);

    static bool WriteValue(const std::string& key, const std::string& value, const std::string& section,
                           const std::string& file);
    static bool WriteNumber(const std::string& key, long value, const std::string& section,
                            const std::string& file);
    static bool WriteFlag(const std::string& key, bool value, const std::string& section,
                          const std::string& file);

    static bool HasSection(const std::string& section, const std::string& file);
    static bool HasRecord(const std::string& key, const std::string& section, const std::string& file);

    // Parses the text of a settings file into records (what LoadRecords does after reading).
    static void ParseRecords(const std::string& text, std::vector<SettingsRecord>& records);
    // The file text SaveRecords writes for `records`.
    static std::string FormatRecords(const std::vector<SettingsRecord>& records);
};
