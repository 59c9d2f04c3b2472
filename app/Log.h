// The program log "talk.dat": portal requests and answers, SIP messages in and out, error lines.
//
// One LogStream per process, reached through the free functions below; every call does nothing
// while no log is open. Entries are serialised under a lock, so lines of different threads never
// interleave inside one entry.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

class LogStream {
public:
    // Takes ownership of an open stream.
    LogStream(std::FILE* file, int mask);
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    void Line(std::string_view text);
    void Data(std::string_view text);
    void Info(std::string_view where, std::string_view what);
    void Error(std::string_view where, std::string_view what);
    // The system's message text for the calling thread's last error (errno).
    void SystemError();
    void SipMessage(bool outgoing, std::string_view text);

    // Bit 2 enables the entry markers and line ends; the program always uses 2.
    static constexpr int kMarkers = 2;

private:
    void WriteEntry(std::string_view marker, std::string_view text);

    std::FILE* file_;
    int mask_;
    std::mutex lock_;
};

// Largest "talk.dat" that is kept at start-up; a larger one is emptied first.
inline constexpr long kLogTrimSize = 0xFFFFF;

// Trims an oversized log, opens `path` for appending and makes it the program-wide log.
// Returns false (and leaves no log open) when the file cannot be opened.
bool PrepareLog(const std::string& path);
// Closes the program-wide log; later logging calls do nothing.
void CloseLog();
LogStream* ProgramLog();

void LogLine(std::string_view text);
void LogData(std::string_view text);
void LogInfo(std::string_view where, std::string_view what);
void LogError(std::string_view where, std::string_view what);
void LogSystemError();
void LogSipMessage(bool outgoing, std::string_view text);
