// One pexilo-ua run as a child process for a test: commands written to its standard input, its
// JSON lines read from its standard output on a thread, stopped with "quit" (then SIGTERM and
// SIGKILL) when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Declared here so posix_spawn can hand the child the test's own environment.
extern char** environ;

namespace integration {

// The reader thread appends to lines_ and sets ended_, while callers read lines_ and move cursor_.
// All of it is guarded by lock_, and arrived_ wakes waiters on each new line and at end of output.
class AgentProcess {
public:
    // If either pipe cannot be made, the constructor returns with pid_ at -1 and no reader thread,
    // so Started is false and the destructor does nothing that needs a descriptor.
    AgentProcess(const std::vector<std::string>& argv, const std::string& stderrPath) {
        // Writing to an agent that has already ended must fail, not kill the test.
        ::signal(SIGPIPE, SIG_IGN);
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        // O_CLOEXEC keeps the parent's pipe ends out of the child; the copies made by dup2 onto 0
        // and 1 do not carry the flag, so the child keeps those.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<char*> args;
        // The pointers point into argv's strings, so argv must outlive posix_spawn. posix_spawn
        // takes char* const[], hence the const_cast.
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // args[0] is taken as a path with no PATH search, so it must name the program's file.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends are closed above, so once the child exits the reader's read returns 0;
        // this also holds when the spawn failed.
        in_ = in[1];
        out_ = out[0];
        reader_ = std::thread([this] { Read(); });
    }
    // Closing input gives the agent end-of-file as well as "quit". Each escalation, SIGTERM and
    // then SIGKILL, happens only if the process has not been reaped yet.
    ~AgentProcess() {
        Send("quit");
        CloseInput();
        if (!WaitExit(5000) && pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!WaitExit(3000)) {
                ::kill(pid_, SIGKILL);
                WaitExit(3000);
            }
        }
        if (reader_.joinable()) reader_.join();
        if (out_ >= 0) ::close(out_);
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // Once WaitExit reaps the process, pid_ becomes -1, so this turns false after exit.
    bool Started() const { return pid_ > 0; }

    void Send(const std::string& line) {
        if (in_ < 0) return;
        const std::string text = line + "\n";
        // Because SIGPIPE is ignored, writing to a closed pipe returns -1 instead of ending the
        // test process.
        if (::write(in_, text.data(), text.size()) < 0) {
            // the agent has gone; its output tells why
        }
    }
    // Sends `signal` to the process while it runs.
    void Signal(int signal) {
        if (pid_ > 0) ::kill(pid_, signal);
    }
    void CloseInput() {
        // Setting in_ to -1 makes later Send and CloseInput calls do nothing.
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    // The next line (after the last one found) whose event is `name`, waiting at most
    // `timeoutMs`; the search goes on after it next time.
    std::optional<std::string> WaitEvent(const std::string& name, int timeoutMs = 8000) {
        // Because the closing quote is included, "hang" does not match a line starting
        // {"event":"hangup". A match also requires the line to begin exactly with this text.
        const std::string needle = "{\"event\":\"" + name + "\"";
        std::unique_lock<std::mutex> guard(lock_);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            // The search starts at cursor_, so each matching line is returned at most once, and
            // lines already passed are never found again.
            for (std::size_t i = cursor_; i < lines_.size(); ++i) {
                if (lines_[i].rfind(needle, 0) == 0) {
                    cursor_ = i + 1;
                    return lines_[i];
                }
            }
            // A notify returns no_timeout and the loop rescans. Once output has ended or the
            // deadline has passed, one final scan is made before giving up.
            if (ended_ || arrived_.wait_until(guard, end) == std::cv_status::timeout) {
                for (std::size_t i = cursor_; i < lines_.size(); ++i) {
                    if (lines_[i].rfind(needle, 0) == 0) {
                        cursor_ = i + 1;
                        return lines_[i];
                    }
                }
                return std::nullopt;
            }
        }
    }

    // Every line so far whose event is `name`.
    std::vector<std::string> Events(const std::string& name) {
        const std::string needle = "{\"event\":\"" + name + "\"";
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> out;
        for (const std::string& l : lines_) {
            if (l.rfind(needle, 0) == 0) out.push_back(l);
        }
        return out;
    }

    std::string Output() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string all;
        for (const std::string& l : lines_) all += l + "\n";
        return all;
    }

    // This polls waitpid every 20 ms instead of blocking, so it can time out. Death by signal maps
    // to 128 plus the signal, for example SIGTERM (15) gives 143. The result is cached in exit_.
    std::optional<int> WaitExit(int timeoutMs) {
        if (exit_) return exit_;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                return exit_;
            }
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exit_;
    }

private:
    // A final fragment with no newline before end of output is never stored.
    void Read() {
        std::string pending;
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                // The lock is taken per line, so a waiter sees each line as soon as it is split
                // off.
                std::lock_guard<std::mutex> guard(lock_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                arrived_.notify_all();
            }
        }
        // ended_ lets WaitEvent give up at once instead of waiting out its timeout.
        std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
        arrived_.notify_all();
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
    // Index of the first line WaitEvent has not yet passed.
    std::size_t cursor_ = 0;
    bool ended_ = false;
    std::optional<int> exit_;
};

}  // namespace integration
