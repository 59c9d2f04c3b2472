/*
 * The constructor starts Run on its own thread; Queue appends under the lock and wakes it, and the
 * destructor sets stop_ and joins.
 */
#include "client/WorkerThread.h"

WorkerThread::WorkerThread() {
    thread_ = std::thread([this] { Run(); });
}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void WorkerThread::Queue(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_all();
}

void WorkerThread::Run() {
    std::unique_lock guard(lock_);
    while (true) {
        wake_.wait(guard, [&] { return stop_ || !queue_.empty(); });
        // Stop is tested before the queue, so steps still queued at destruction are dropped unrun.
        if (stop_) return;
        auto work = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released while a step runs, so Queue from another thread or from the step
        // itself does not block.
        guard.unlock();
        work();
        guard.lock();
    }
}
