// The headless agent's own loop parts: the queue its session posts to (woken through an eventfd,
// which a signal may write too), and the splitting of standard input into command lines.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

// The owner's side of PhoneSession::Post: tasks queued from any thread, an eventfd that wakes
// the poll() loop. A signal writes to the same descriptor.
class OwnerQueue {
public:
    OwnerQueue() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~OwnerQueue() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Fd() const { return fd_; }
    void Post(std::function<void()> task) {
        {
            std::lock_guard guard(lock_);
            tasks_.push_back(std::move(task));
        }
        Wake(fd_);
    }
    static void Wake(int fd) {
        const std::uint64_t one = 1;
        if (::write(fd, &one, sizeof one) < 0) {
            // the counter is already non-zero: the loop wakes anyway
        }
    }
    // Runs what is queued, in order, including tasks queued meanwhile.
    void RunAll() {
        std::uint64_t count = 0;
        if (::read(fd_, &count, sizeof count) < 0) {
            // nothing was signalled
        }
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard guard(lock_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    int fd_;
    std::mutex lock_;
    std::deque<std::function<void()>> tasks_;
};

// Splits what arrives on standard input into lines.
class LineSplitter {
public:
    template <typename F>
    void Feed(const char* data, std::size_t n, F&& onLine) {
        pending_.append(data, n);
        std::size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            onLine(line);
        }
        // A line longer than any command is cut off rather than kept growing.
        if (pending_.size() > 65536) pending_.clear();
    }
    std::string Rest() { return std::move(pending_); }

private:
    std::string pending_;
};
