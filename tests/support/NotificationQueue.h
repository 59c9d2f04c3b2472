// The notifications of a user agent under test, queued for the test's thread to take.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "sip/Notification.h"

// A FIFO sink the test's thread drains: the notifications of a user agent under test, in order.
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
