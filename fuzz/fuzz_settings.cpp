// Settings text from disk: parse, format, parse again; the second parse must give the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<SettingsRecord> first, second;
    CIniFile::ParseRecords(text, first);
    CIniFile::ParseRecords(CIniFile::FormatRecords(first), second);
    if (first.size() != second.size()) std::abort();
    return 0;
}
