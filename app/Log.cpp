/*
 * Implements the process-wide log as one LogStream held in an atomic pointer. PrepareLog installs
 * a new stream and deletes the previous one, CloseLog takes the stream out and deletes it, and
 * each free function forwards to the current stream or does nothing when there is none. Every
 * write happens under the stream's mutex and is flushed at once.
 */
#include "app/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Owning pointer: whoever exchanges a stream out of it deletes that stream.
std::atomic<LogStream*> g_log{nullptr};

const std::string kRule(76, '=');

}  // namespace

LogStream::LogStream(std::FILE* file, int mask) : file_(file), mask_(mask) {}

LogStream::~LogStream() {
    if (file_) std::fclose(file_);
}

// With kMarkers set, an entry is the marker, the text and "\n"; without it, only the raw text is
// written. For example, Error("Login", "timeout") writes "[Error] [Login] timeout\n".
void LogStream::WriteEntry(std::string_view marker, std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool markers = (mask_ & kMarkers) != 0;
    if (markers && !marker.empty()) std::fwrite(marker.data(), 1, marker.size(), file_);
    std::fwrite(text.data(), 1, text.size(), file_);
    if (markers) std::fputc('\n', file_);
    std::fflush(file_);
}

void LogStream::Line(std::string_view text) { WriteEntry({}, text); }

void LogStream::Data(std::string_view text) { WriteEntry("[Data] ", text); }

void LogStream::Info(std::string_view where, std::string_view what) {
    std::string text;
    // 3 covers "[" and "] ".
    text.reserve(where.size() + what.size() + 3);
    text.append("[").append(where).append("] ").append(what);
    WriteEntry({}, text);
}

void LogStream::Error(std::string_view where, std::string_view what) {
    std::string text;
    text.reserve(where.size() + what.size() + 3);
    text.append("[").append(where).append("] ").append(what);
    WriteEntry("[Error] ", text);
}

void LogStream::SystemError() {
    const int code = errno;
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not live in `buffer`.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    WriteEntry({}, message);
}

// Writes a rule line, then a header such as "OUT 512 " followed by the asctime text, another rule,
// and then the message bytes with no line end added. The time is taken before the lock.
void LogStream::SipMessage(bool outgoing, std::string_view text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char when[64];
    // asctime's fixed form, which ends with its own line feed.
    if (!asctime_r(&local, when)) std::strcpy(when, "\n");

    std::lock_guard<std::mutex> guard(lock_);
    std::fprintf(file_, "%s\n%s%zu %s%s\n", kRule.c_str(), outgoing ? "OUT " : "IN ", text.size(), when,
                 kRule.c_str());
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

bool PrepareLog(const std::string& path) {
    struct stat info {};
    // A log larger than kLogTrimSize is truncated to empty by opening it with "wb"; a smaller one
    // is kept and appended to.
    if (::stat(path.c_str(), &info) == 0 && info.st_size > kLogTrimSize) {
        if (std::FILE* empty = std::fopen(path.c_str(), "wb")) std::fclose(empty);
    }
    // Created private: the log holds the SIP traffic with the account's digest exchanges.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // On success the FILE owns fd; on failure fd is closed here so it does not leak.
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "ab") : nullptr;
    if (!file) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    // Marker mode is always on for the program log.
    LogStream* previous = g_log.exchange(new LogStream(file, LogStream::kMarkers));
    delete previous;
    return true;
}

void CloseLog() { delete g_log.exchange(nullptr); }

LogStream* ProgramLog() { return g_log.load(); }

void LogLine(std::string_view text) {
    if (LogStream* log = ProgramLog()) log->Line(text);
}
void LogData(std::string_view text) {
    if (LogStream* log = ProgramLog()) log->Data(text);
}
void LogInfo(std::string_view where, std::string_view what) {
    if (LogStream* log = ProgramLog()) log->Info(where, what);
}
void LogError(std::string_view where, std::string_view what) {
    if (LogStream* log = ProgramLog()) log->Error(where, what);
}
void LogSystemError() {
    if (LogStream* log = ProgramLog()) log->SystemError();
}
void LogSipMessage(bool outgoing, std::string_view text) {
    if (LogStream* log = ProgramLog()) log->SipMessage(outgoing, text);
}
