// Hears from systemd-logind on the system bus when the machine is about to sleep and when it has
// woken up (the Manager's PrepareForSleep signal, true before and false after), so that the phone
// can de-register before the lid closes and register again the moment it opens.
//
// To have time for the de-REGISTER, the watcher holds a "delay" inhibitor lock for sleep
// (Manager.Inhibit): logind then waits, at most its InhibitDelayMaxSec, until the lock is given
// back. The owner calls ReleaseSleepDelay() once the de-REGISTER is answered or its own short
// bound has passed; a fresh lock is taken after each resume.
//
// Only signals whose sender owns the name org.freedesktop.login1 count: any other client of the
// bus could send one with the same path and interface.
//
// No bus, no logind: no feature and no error. Open() then answers false, one line goes to the
// log, and the owner carries on without it (the resume detector notices a sleep by the clocks
// instead). A bus that goes away later closes the watcher the same way.
//
// Threads: Open() connects and authenticates, which may wait briefly on the bus, so the owner runs
// it where waiting is allowed (the session's worker, or before its loop starts); afterwards every
// member runs on the owner's thread, whose loop watches Descriptor() for Events() (POLLIN; POLLOUT
// only while the bus has something unsent) and calls Read().
#pragma once

#include <poll.h>

#include <string>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

enum class SleepNews { kGoingToSleep, kResumed };

class CSleepWatcher {
public:
    CSleepWatcher() = default;
    ~CSleepWatcher();
    CSleepWatcher(const CSleepWatcher&) = delete;
    CSleepWatcher& operator=(const CSleepWatcher&) = delete;

    // Connects to the system bus, or to `address` (a D-Bus address: tests use a private bus),
    // subscribes to the signal and asks for the delay lock. False (logged once) without a bus.
    bool Open(const std::string& address = "");
    void Close();
    bool Active() const { return bus_ != nullptr; }

    // The bus connection to watch; -1 while closed.
    int Descriptor() const;
    // What to watch it for now.
    short Events() const;

    // Handles what the bus sent, without waiting: the sleep news among it, in order.
    std::vector<SleepNews> Read();

    // The subscription to the signal is in place (the bus confirmed it).
    bool Subscribed() const { return subscribed_; }
    // A delay lock is held: a coming sleep waits for ReleaseSleepDelay().
    bool HoldsSleepDelay() const { return delayFd_ >= 0; }
    // Lets the coming sleep go on.
    void ReleaseSleepDelay();

private:
    struct Callbacks;  // the bus's handlers (SleepWatcher.cpp)
    void AskForDelay();
    void Fail(const std::string& what, int error);

    sd_bus* bus_ = nullptr;
    sd_bus_slot* match_ = nullptr;
    sd_bus_slot* inhibit_ = nullptr;  // the Inhibit call waiting for its answer
    int delayFd_ = -1;
    bool subscribed_ = false;
    bool delayRefused_ = false;  // logged once; not asked again
    std::vector<SleepNews> news_;
};
