/*
 * Runs a background thread that turns elapsed clock time into fixed-size CRetransManager ticks.
 * Poll counts the whole kTickMs steps since lastTick_, moves lastTick_ forward by exactly those
 * steps and calls Tick once per step. Run waits until the manager's first due step, or for an Add
 * signalled through the listener set in the constructor, and then polls. scheduleLock_ guards
 * lastTick_, and threadLock_ guards the flags and both condition variables; Run takes
 * scheduleLock_ inside threadLock_, never the reverse.
 */
#include "sip/RetransTimer.h"

#include "app/Log.h"

CRetransTimer::CRetransTimer(CRetransManager& manager, IRetransHost& host, const Clock& clock)
    : manager_(manager), host_(host), clock_(clock), lastTick_(clock.NowMs()) {
    // Called on the thread that adds an entry; setting added_ under threadLock_ means Run sees it
    // through its wait predicate even when the notify comes before Run starts waiting.
    manager_.SetAddedListener([this] {
        std::lock_guard<std::mutex> guard(threadLock_);
        added_ = true;
        wake_.notify_all();
    });
}

CRetransTimer::~CRetransTimer() {
    Stop();
    if (thread_.joinable()) thread_.join();
    manager_.SetAddedListener({});
}

int CRetransTimer::Poll() {
    int due = 0;
    {
        std::lock_guard<std::mutex> guard(scheduleLock_);
        const std::int64_t now = clock_.NowMs();
        // With 100 ms steps, lastTick_ 1000 and now 1350 give three steps and lastTick_ 1300; the
        // remaining 50 ms carries over to the next Poll.
        while (now - lastTick_ >= CRetransManager::kTickMs) {
            lastTick_ += CRetransManager::kTickMs;
            ++due;
        }
    }
    for (int i = 0; i < due; ++i) manager_.Tick(CRetransManager::kTickMs, host_);
    return due;
}

void CRetransTimer::ResetSchedule() {
    std::lock_guard<std::mutex> guard(scheduleLock_);
    lastTick_ = clock_.NowMs();
}

bool CRetransTimer::Start() {
    std::unique_lock<std::mutex> guard(threadLock_);
    if (running_) return true;
    // Assigning a new thread to a std::thread that is still joinable calls std::terminate, so a
    // thread that has already ended is joined first.
    if (thread_.joinable()) {
        guard.unlock();
        thread_.join();
        guard.lock();
    }
    stop_ = false;
    running_ = true;
    ResetSchedule();
    try {
        thread_ = std::thread(&CRetransTimer::Run, this);
    } catch (const std::system_error& error) {
        running_ = false;
        LogError("StartModule()", std::string("Create timer thread: ") + error.what());
        return false;
    }
    return true;
}

bool CRetransTimer::Stop(int boundMs) {
    std::unique_lock<std::mutex> guard(threadLock_);
    stop_ = true;
    wake_.notify_all();
    if (!ended_.wait_for(guard, std::chrono::milliseconds(boundMs), [&] { return !running_; })) {
        LogError("StopModule()", "Wait Thread Terminate Timeout!");
        return false;
    }
    if (thread_.joinable()) {
        guard.unlock();
        thread_.join();
    }
    return true;
}

bool CRetransTimer::Running() const {
    std::lock_guard<std::mutex> guard(threadLock_);
    return running_;
}

void CRetransTimer::Run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(threadLock_);
            // Cleared before StepsUntilDue is read: an Add after this point sets it again and cuts
            // the wait short.
            added_ = false;
            const std::optional<std::int32_t> steps = manager_.StepsUntilDue();
            if (!steps) {
                // Nothing stored: sleep until an entry comes. Its schedule starts on a step of its
                // own rather than catching up the steps of the idle spell.
                wake_.wait(guard, [&] { return stop_ || added_; });
                if (stop_) break;
                ResetSchedule();
                continue;
            }
            std::int64_t dueAt = 0;
            {
                std::lock_guard<std::mutex> schedule(scheduleLock_);
                // Example: lastTick_ 2000 and three steps give dueAt 2300.
                dueAt = lastTick_ + std::int64_t{*steps} * CRetransManager::kTickMs;
            }
            const std::int64_t waitMs = dueAt - clock_.NowMs();
            if (waitMs > 0) {
                // An Add may bring an entry due sooner: it wakes the wait to re-arm.
                wake_.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return stop_ || added_; });
                if (stop_) break;
                if (added_) continue;
            }
        }
        Poll();
    }
    // Wakes the wait_for in Stop, whose predicate checks running_.
    std::lock_guard<std::mutex> guard(threadLock_);
    running_ = false;
    ended_.notify_all();
}
