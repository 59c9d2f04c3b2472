// Helpers shared by the SIP tests: a capture of the program log, and file reading.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/Log.h"

namespace siptest {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opens the program log on a temporary file for the lifetime of the object; Text() reads what
// was logged so far.
class LogCapture {
public:
    LogCapture() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("pexilo-sip-log-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".dat");
        std::filesystem::remove(path_);
        PrepareLog(path_.string());
    }
    ~LogCapture() {
        CloseLog();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return ReadFile(path_); }
    bool Contains(const std::string& piece) const { return Text().find(piece) != std::string::npos; }

private:
    std::filesystem::path path_;
};

// CR LF line ends for readable literals: every "\n" of `text` becomes "\r\n".
inline std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace siptest
