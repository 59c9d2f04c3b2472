// One thread that runs blocking steps (portal requests, STUN probes, a transport restart) one
// after another, in the order they were queued. The destructor lets the running step finish and
// drops the rest; whoever queues a step that reports back must not outlive it carelessly (the
// session guards its reports with its own lifetime flag).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class WorkerThread {
public:
    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Queues `work`; callable from any thread.
    void Queue(std::function<void()> work);

private:
    void Run();

    std::mutex lock_;  // guards queue_ and stop_
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};
