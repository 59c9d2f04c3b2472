// Upward notifications of the user agent: one small record per event the window layer (or the
// headless agent) reacts to, handed over on whichever thread found the event.
//
// The raising thread only appends to a queue and never waits for the consumer, so a
// notification can be raised while the user agent's lock is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Kinds raised by the registration half of the user agent (the call kinds come with the call
// lines).
enum NotifyKind : std::int32_t {
    e_notify_registered = 1,         // value 0
    e_notify_register_failed = 2,    // value: status code, or kNoAnswer
    e_notify_deregistered = 4,       // value 0
    e_notify_deregister_failed = 5,  // value: status code, or kNoAnswer
    e_notify_line_removed = 23,
};

// Failure code carried in `value` when a REGISTER was never answered.
inline constexpr std::int32_t kNoAnswer = 888;

struct SNotifyMsg {
    std::int32_t kind = 0;
    std::int32_t value = 0;
    std::int32_t lineId = 0;
    std::string text;  // the far party's number when 1 to 39 characters, else empty

    // Applies the length rule of `text`.
    static std::string PeerText(std::string_view peer) {
        return (peer.size() >= 1 && peer.size() <= 39) ? std::string(peer) : std::string();
    }
};

class INotificationSink {
public:
    virtual ~INotificationSink() = default;
    // Takes a copy of the record. -1 when there is nobody to deliver to (the record is dropped).
    virtual int Deliver(const SNotifyMsg& message) = 0;
};

// A FIFO sink that a consumer thread drains (the headless agent's loop, tests). Qt's main window
// keeps its own queue and posts a queued call instead.
class CNotificationQueue : public INotificationSink {
public:
    int Deliver(const SNotifyMsg& message) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.push_back(message);
        }
        ready_.notify_one();
        return 0;
    }

    std::optional<SNotifyMsg> TryPop() {
        std::lock_guard<std::mutex> guard(lock_);
        if (queue_.empty()) return std::nullopt;
        SNotifyMsg front = std::move(queue_.front());
        queue_.pop_front();
        return front;
    }

    // Waits at most `timeoutMs` of real time for a record.
    std::optional<SNotifyMsg> WaitPop(int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock_);
        if (!ready_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return !queue_.empty(); })) {
            return std::nullopt;
        }
        SNotifyMsg front = std::move(queue_.front());
        queue_.pop_front();
        return front;
    }

    std::size_t Size() const {
        std::lock_guard<std::mutex> guard(lock_);
        return queue_.size();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::deque<SNotifyMsg> queue_;
};
