// The retransmission list: which kinds are kept, the doubling schedules in simulated time, what
// stops an entry, and the exhaustion reports.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Clock.h"
#include "sip/RetransManager.h"
#include "sip/RetransTimer.h"

namespace {

// One thing the host saw, stamped with the manual clock's time: a resend carries the resent bytes
// and kind 0, while an exhaustion report carries the entry's kind and no bytes.
struct Event {
    std::int64_t at;
    bool exhausted;
    std::int32_t kind;
    std::string data;
};

// Records every resend and every exhaustion report in call order, so a test can compare the
// schedule in simulated milliseconds instead of real time.
class RecordingHost : public IRetransHost {
public:
    explicit RecordingHost(const Clock& clock) : clock_(clock) {}
    // Returns the length it was given unchanged and copies exactly that many bytes, so a test can
    // check the whole datagram, embedded bytes included.
    int ReSendMsg(const char* data, int length, const RetransEntry&) override {
        events.push_back({clock_.NowMs(), false, 0, std::string(data, static_cast<std::size_t>(length))});
        return length;
    }
    void OnRetransExhausted(const RetransEntry& entry) override {
        events.push_back({clock_.NowMs(), true, entry.kind, {}});
        // The hook runs after the report is recorded, so a test can call back into the manager
        // from inside the report and still see the report in events.
        if (onExhausted) onExhausted();
    }
    // Drops exhaustion reports so the result compares directly with ScheduleCase::resends.
    std::vector<std::int64_t> ResendTimes() const {
        std::vector<std::int64_t> out;
        for (const Event& e : events) {
            if (!e.exhausted) out.push_back(e.at);
        }
        return out;
    }
    std::vector<Event> events;
    std::function<void()> onExhausted;

private:
    // A reference: the host must not outlive the clock. The fixture declares the clock first for
    // this reason.
    const Clock& clock_;
};

// Sets the parsed Call-ID value, the form a stored message is given here.
CSipMessage WithCallId(const std::string& callId) {
    CSipMessage m;
    m.callId.value = callId;
    return m;
}

// Sets only the raw header text, with extra spaces and a CRLF. The tests expect such a message to
// match an entry stored through WithCallId, so OnAnswer must find the Call-ID in the text itself.
CSipMessage Received(const std::string& callId) {
    CSipMessage m;
    m.callId.text = "Call-ID:  " + callId + " \r\n";
    return m;
}

class RetransSchedule : public ::testing::Test {
protected:
    // Moves simulated time in 100 ms steps, as the timer thread sees it.
    void RunUntil(std::int64_t endMs) {
        // Advances before polling, so the first poll happens at 100 ms and the loop stops at the
        // first 100 ms step at or past endMs. From 0, RunUntil(7100) polls 71 times, at 100, 200,
        // …, 7100. An event due between steps is seen at the next step.
        while (clock.NowMs() < endMs) {
            clock.Advance(100);
            timer.Poll();
        }
    }

    // Declaration order is construction order: clock, then host (which holds the clock), then
    // manager, then timer (which holds all three), so each is built before anything refers to it.
    ManualClock clock;
    RecordingHost host{clock};
    CRetransManager manager;
    CRetransTimer timer{manager, host, clock};
};

// Resend times are milliseconds after an Add at time 0. givenUpAt is the poll step after the last
// resend.
struct ScheduleCase {
    const char* name;
    std::int32_t kind;
    std::int32_t t1;
    std::vector<std::int64_t> resends;
    std::int64_t givenUpAt;
};

class Schedules : public RetransSchedule, public ::testing::WithParamInterface<ScheduleCase> {};

// 70 s is past the longest schedule, which ends at 63.1 s. By then the last event must be the
// exhaustion report, and the report must have removed the entry. Register with T1 = 1000 has gaps
// of 1, 2 and 4 s, giving resends at 1000, 3000 and 7000 and the report at the 7100 step.
TEST_P(Schedules, ResendTimesAndGivingUp) {
    const ScheduleCase& c = GetParam();
    manager.SetT1(c.t1);
    const std::string datagram = "REQUEST bytes";
    ASSERT_TRUE(
        manager.Add(WithCallId("a@h"), c.kind, datagram.data(), static_cast<int>(datagram.size()), 1112));
    RunUntil(70000);
    EXPECT_EQ(host.ResendTimes(), c.resends);
    ASSERT_FALSE(host.events.empty());
    EXPECT_TRUE(host.events.back().exhausted);
    EXPECT_EQ(host.events.back().at, c.givenUpAt);
    EXPECT_EQ(host.events.back().kind, c.kind);
    for (const Event& e : host.events) {
        if (!e.exhausted) {
            EXPECT_EQ(e.data, datagram);
        }
    }
    EXPECT_EQ(manager.Size(), 0u);
}

// The expected schedules are as follows. INVITE doubles without a cap: gaps 1, 2, 4, 8, 16 and 32
// s end at 63 s. BYE, CANCEL and a stored 200 double up to 8 s gaps, then stay there: 15, 23, 31 …
// 63 s, ten resends. INFO follows the same spacing but stops after six resends. SUBSCRIBE keeps a
// gap of T1. Halving T1 halves every time.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Schedules,
    ::testing::Values(
        ScheduleCase{"Register", e_req_register, 1000, {1000, 3000, 7000}, 7100},
        ScheduleCase{"RegisterShortT1", e_req_register, 500, {500, 1500, 3500}, 3600},
        ScheduleCase{"Invite", e_req_invite, 1000, {1000, 3000, 7000, 15000, 31000, 63000}, 63100},
        ScheduleCase{"Bye",
                     e_req_bye,
                     1000,
                     {1000, 3000, 7000, 15000, 23000, 31000, 39000, 47000, 55000, 63000},
                     63100},
        ScheduleCase{"Cancel",
                     e_req_cancel,
                     1000,
                     {1000, 3000, 7000, 15000, 23000, 31000, 39000, 47000, 55000, 63000},
                     63100},
        ScheduleCase{"OkToInvite",
                     e_rsp_ok,
                     1000,
                     {1000, 3000, 7000, 15000, 23000, 31000, 39000, 47000, 55000, 63000},
                     63100},
        ScheduleCase{"Info", e_req_info, 1000, {1000, 3000, 7000, 15000, 23000, 31000}, 31100},
        ScheduleCase{"Subscribe", e_req_subscribe, 1000, {1000, 2000, 3000, 4000, 5000, 6000}, 6100}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) { return info.param.name; });

// Add must refuse each of these kinds without storing anything, including the raw numbers 18 and
// -1.
TEST(RetransKinds, OnlyRequestsAndFinalInviteAnswersAreKept) {
    CRetransManager manager;
    for (std::int32_t kind :
         std::initializer_list<std::int32_t>{e_rsp_try, e_rsp_ring, e_req_update, e_req_options, e_req_ack,
                                             e_req_message, e_req_prack, e_unknown, 18, -1}) {
        EXPECT_FALSE(manager.Add(WithCallId("x"), kind, "x", 1, 0)) << kind;
    }
    EXPECT_EQ(manager.Size(), 0u);
    ASSERT_TRUE(manager.Add(WithCallId("x"), e_req_invite, "x", 1, 0));
    EXPECT_EQ(manager.Entries().at(0).maxCount, 7);
}

// stops is the count OnAnswer should return: 1 if the received kind removes the stored entry, 0 if
// not.
struct StopCase {
    std::int32_t stored;
    std::int32_t received;
    bool stops;
};

// Each case uses its own manager, so an entry removed or kept by one case cannot affect the next.
// REGISTER is not stopped by a 100, BYE is not stopped by a 180, and a stored 200 is stopped by an
// ACK but not by another 200.
TEST(RetransKinds, WhatStopsAnEntry) {
    const StopCase cases[] = {
        {e_req_invite, e_rsp_try, true},     {e_req_invite, e_rsp_fail, true},
        {e_req_bye, e_rsp_ok, true},         {e_req_bye, e_rsp_fail, true},
        {e_req_register, e_rsp_fail, true},  {e_req_register, e_rsp_ok, true},
        {e_req_register, e_rsp_try, false},  {e_rsp_ok, e_req_ack, true},
        {e_rsp_ok, e_rsp_ok, false},         {e_req_info, e_rsp_ok, true},
        {e_req_subscribe, e_rsp_fail, true}, {e_req_cancel, e_rsp_fail, true},
        {e_req_info, e_rsp_redirect, true},  {e_req_bye, e_rsp_ring, false},
    };
    for (const StopCase& c : cases) {
        CRetransManager manager;
        ASSERT_TRUE(manager.Add(WithCallId("call-1@h"), c.stored, "x", 1, 0));
        EXPECT_EQ(manager.OnAnswer(Received("call-1@h"), c.received), c.stops ? 1 : 0)
            << "stored " << c.stored << " received " << c.received;
    }
}

// A stored request is stopped by an answer of its own transaction only: same Call-ID, CSeq
// number and method, and our branch when the answer carries one.
TEST(RetransKinds, AnAnswerStopsOnlyItsOwnTransaction) {
    // Every stored message carries branch z9hG4bKa, so the cases vary only what the answer
    // carries. The ACK case stops with branch z9hG4bKy, so matching an ACK to a stored 200 does
    // not depend on the branch.
    const auto stored = [](const std::string& cseq, const std::string& branch) {
        CSipMessage m;
        m.callId.value = "call-1@h";
        m.cseq.text = "CSeq: " + cseq + "\r\n";
        m.via.text = "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=" + branch + "\r\n";
        return m;
    };
    struct Case {
        const char* name;
        std::int32_t storedKind;
        const char* storedCSeq;
        std::int32_t receivedKind;
        const char* receivedCSeq;
        const char* receivedBranch;
        bool stops;
    };
    const Case cases[] = {
        {"200 to the INVITE", e_req_invite, "1 INVITE", e_rsp_ok, "1 INVITE", "z9hG4bKa", true},
        {"200 to an INFO", e_req_invite, "1 INVITE", e_rsp_ok, "1 INFO", "z9hG4bKb", false},
        {"200 to a later INVITE", e_req_invite, "1 INVITE", e_rsp_ok, "2 INVITE", "z9hG4bKa", false},
        {"200 with another branch", e_req_invite, "1 INVITE", e_rsp_ok, "1 INVITE", "z9hG4bKx", false},
        {"200 to a re-INVITE of the BYE's number", e_req_bye, "3 BYE", e_rsp_ok, "3 INVITE", "z9hG4bKa",
         false},
        {"200 to the BYE", e_req_bye, "3 BYE", e_rsp_ok, "3 BYE", "z9hG4bKa", true},
        {"200 to the CANCEL", e_req_invite, "1 INVITE", e_rsp_ok, "1 CANCEL", "z9hG4bKa", false},
        {"ACK of the answered INVITE", e_rsp_ok, "4 INVITE", e_req_ack, "4 ACK", "z9hG4bKy", true},
        {"ACK of another INVITE", e_rsp_ok, "4 INVITE", e_req_ack, "5 ACK", "z9hG4bKy", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRetransManager manager;
        ASSERT_TRUE(manager.Add(stored(c.storedCSeq, "z9hG4bKa"), c.storedKind, "x", 1, 0));
        CSipMessage answer = Received("call-1@h");
        answer.cseq.text = std::string("CSeq: ") + c.receivedCSeq + "\r\n";
        answer.via.text = std::string("Via: SIP/2.0/UDP 127.0.0.1:5060;branch=") + c.receivedBranch + "\r\n";
        EXPECT_EQ(manager.OnAnswer(answer, c.receivedKind), c.stops ? 1 : 0);
    }
}

// Both BYEs are sent at time 0 and both resend at 1000 before the answer. Removing "two@h" must
// leave "one@h" running the rest of its schedule.
TEST_F(RetransSchedule, AnAnswerStopsOnlyItsOwnCall) {
    ASSERT_TRUE(manager.Add(WithCallId("one@h"), e_req_bye, "BYE one", 7, 1112));
    ASSERT_TRUE(manager.Add(WithCallId("two@h"), e_req_bye, "BYE two", 7, 1113));
    RunUntil(2000);
    EXPECT_EQ(manager.OnAnswer(Received("two@h"), e_rsp_ok), 1);
    EXPECT_EQ(manager.OnAnswer(Received(""), e_rsp_ok), 0);  // an empty Call-ID never matches
    // Clears the events so only resends after the answer are counted.
    host.events.clear();
    RunUntil(70000);
    for (const Event& e : host.events) {
        if (!e.exhausted) {
            EXPECT_EQ(e.data, "BYE one");
        }
    }
    // Counts the resends from 3000 to 63000 at 8 s gaps after 7 s.
    EXPECT_EQ(host.ResendTimes().size(), 9u);  // the 2nd to 10th resends of the first BYE
}

// A re-INVITE kept until its final answer: a provisional answer stops its resends only, and
// without a final answer it is given up 64*T1 after it was first sent.
TEST_F(RetransSchedule, ProvisionalAnswerLeavesAReInviteWaitingForItsFinalOne) {
    // The extra last argument gives the give-up time: this entry is reported at 64000 ms rather
    // than at the end of the usual INVITE schedule.
    CSipMessage reinvite = WithCallId("re@h");
    ASSERT_TRUE(manager.Add(reinvite, e_req_invite, "INVITE", 6, 1112, nullptr, 64000));
    RunUntil(1500);
    // By 1500 the entry has resent once, at 1000. The second 180 returns 0 because resends are
    // already stopped, yet the entry stays stored until its 64 s report.
    EXPECT_EQ(manager.OnAnswer(Received("re@h"), e_rsp_ring), 1);
    EXPECT_EQ(manager.OnAnswer(Received("re@h"), e_rsp_ring), 0);
    host.events.clear();
    RunUntil(63900);
    EXPECT_TRUE(host.events.empty());
    RunUntil(64100);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_TRUE(host.events[0].exhausted);
    EXPECT_EQ(host.events[0].at, 64000);

    // A 100 stops the resends, and the final failure answer then removes the entry entirely.
    ASSERT_TRUE(manager.Add(reinvite, e_req_invite, "INVITE", 6, 1112, nullptr, 64000));
    EXPECT_EQ(manager.OnAnswer(Received("re@h"), e_rsp_try), 1);
    EXPECT_EQ(manager.OnAnswer(Received("re@h"), e_rsp_fail), 1);
    EXPECT_EQ(manager.Size(), 0u);
}

// A line timer is reported once, when due, and goes with its line.
TEST_F(RetransSchedule, LineTimers) {
    // Arguments are kind, line, Call-ID and delay in ms. CancelTimers removes by Call-ID and
    // returns how many timers it removed.
    manager.AddTimer(e_timer_retry_reinvite, 1112, "t@h", 2500);
    manager.AddTimer(e_timer_retry_reinvite, 1113, "gone@h", 1000);
    EXPECT_EQ(manager.CancelTimers("gone@h"), 1);
    RunUntil(2400);
    EXPECT_TRUE(host.events.empty());
    // The due timer is reported through OnRetransExhausted with its own kind, at the 2500 step. It
    // is removed when reported, so it fires only once.
    RunUntil(3000);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].kind, e_timer_retry_reinvite);
    EXPECT_EQ(host.events[0].at, 2500);
    EXPECT_EQ(manager.Size(), 0u);
}

// The give-up at the 7100 step removes the entry, so a late 200 finds nothing to stop.
TEST_F(RetransSchedule, AnAnswerAfterExhaustionFindsNothing) {
    ASSERT_TRUE(manager.Add(WithCallId("r@h"), e_req_register, "REGISTER", 8, 0));
    RunUntil(7100);
    EXPECT_EQ(manager.Size(), 0u);
    EXPECT_EQ(manager.OnAnswer(Received("r@h"), e_rsp_ok), 0);
}

TEST_F(RetransSchedule, ExhaustionReportMayAddEntries) {
    // Ending a line from the report sends a BYE that is stored on the same thread.
    host.onExhausted = [&] { manager.Add(WithCallId("bye@h"), e_req_bye, "BYE", 3, 1112); };
    // The stored 200 is given up at the 63100 step. The BYE added from inside that report must
    // survive as the only entry left.
    ASSERT_TRUE(manager.Add(WithCallId("ok@h"), e_rsp_ok, "SIP/2.0 200 OK", 14, 1112));
    RunUntil(63100);
    EXPECT_EQ(manager.Size(), 1u);
    EXPECT_EQ(manager.Entries().at(0).kind, e_req_bye);
}

// Cancel removes only the matching kind and Call-ID: the INVITE with the same Call-ID stays, and
// no exhaustion report is ever issued for the REGISTER.
TEST_F(RetransSchedule, CancelRemovesWithoutReport) {
    ASSERT_TRUE(manager.Add(WithCallId("r@h"), e_req_register, "REGISTER 1", 10, 0));
    ASSERT_TRUE(manager.Add(WithCallId("r@h"), e_req_invite, "INVITE", 6, 0));
    EXPECT_EQ(manager.Cancel(e_req_register, "r@h"), 1);
    RunUntil(7100);
    for (const Event& e : host.events) {
        EXPECT_FALSE(e.kind == e_req_register && e.exhausted);
    }
    EXPECT_EQ(manager.Size(), 1u);
}

// StepsUntilDue counts 100 ms poll steps until the earliest due entry, and is empty when nothing
// is stored. At 0 the first resend is 10 steps away. Right after the 1000 resend, the next one, at
// 3000, is 20 steps away. At 7000 the give-up is 1 step away.
TEST_F(RetransSchedule, StepsUntilDueFollowTheSchedule) {
    EXPECT_FALSE(manager.StepsUntilDue().has_value());
    ASSERT_TRUE(manager.Add(WithCallId("r@h"), e_req_register, "REGISTER", 8, 0));
    // REGISTER with T1 = 1000 ms: resends at 1, 3 and 7 s, given up on the step after the last.
    const struct {
        std::int64_t at;
        std::int32_t steps;
    } cases[] = {{0, 10}, {100, 9}, {900, 1}, {1000, 20}, {2900, 1}, {3000, 40}, {6900, 1}, {7000, 1}};
    for (const auto& c : cases) {
        RunUntil(c.at);
        ASSERT_TRUE(manager.StepsUntilDue().has_value()) << c.at;
        EXPECT_EQ(*manager.StepsUntilDue(), c.steps) << c.at;
    }
    RunUntil(7100);
    EXPECT_FALSE(manager.StepsUntilDue().has_value());
    // The earliest entry decides.
    ASSERT_TRUE(manager.Add(WithCallId("i@h"), e_req_invite, "INVITE", 6, 0));
    RunUntil(7600);
    ASSERT_TRUE(manager.Add(WithCallId("b@h"), e_req_bye, "BYE", 3, 0));
    EXPECT_EQ(*manager.StepsUntilDue(), 5);
}

TEST_F(RetransSchedule, LateWakeUpCatchesUp) {
    ASSERT_TRUE(manager.Add(WithCallId("r@h"), e_req_register, "REGISTER", 8, 0));
    // One late poll must send both resends that fell due in the gap, at 1 s and 3 s, rather than
    // only one.
    clock.Advance(3050);
    EXPECT_EQ(timer.Poll(), 30);
    EXPECT_EQ(host.ResendTimes().size(), 2u);  // the resends due at 1 s and 3 s
    clock.Advance(50);
    EXPECT_EQ(timer.Poll(), 1);
}

}  // namespace

namespace {

// A host for the timer thread: what it reports, under a lock, and a way to wait for it.
class ThreadHost : public IRetransHost {
public:
    // Counts the resend under the lock and wakes any waiter.
    int ReSendMsg(const char*, int length, const RetransEntry&) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++resends;
        changed_.notify_all();
        return length;
    }
    void OnRetransExhausted(const RetransEntry& entry) override {
        std::lock_guard<std::mutex> guard(lock_);
        exhausted.push_back(entry.callId);
        changed_.notify_all();
    }
    // The predicate form also returns at once for reports that arrived before the wait began. It
    // returns false if the count is not reached within boundMs.
    bool WaitExhausted(std::size_t count, int boundMs) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(boundMs),
                                 [&] { return exhausted.size() >= count; });
    }
    int Resends() {
        std::lock_guard<std::mutex> guard(lock_);
        return resends;
    }
    // Returns a copy taken under the lock, so the caller reads it without racing the timer thread.
    std::vector<std::string> Exhausted() {
        std::lock_guard<std::mutex> guard(lock_);
        return exhausted;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int resends = 0;
    std::vector<std::string> exhausted;
};

// The thread sleeps while nothing is stored and until the first due entry otherwise: an entry
// added after an idle spell, or one due before the entry the thread sleeps for, must still run
// its whole schedule (T1 = 50 ms: REGISTER resent at 50, 150 and 350 ms, given up at 400 ms).
TEST(RetransTimerThread, WakesForEntriesAddedWhileItSleeps) {
    ThreadHost host;
    CRetransManager manager;
    // No clock is passed here, so the timer runs in real time on its own thread.
    CRetransTimer timer(manager, host);
    ASSERT_TRUE(timer.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // idle: nothing stored
    // T1 is changed only after the idle spell, so the REGISTER's schedule runs on 50 ms.
    manager.SetT1(50);
    ASSERT_TRUE(manager.Add(WithCallId("first@h"), e_req_register, "REGISTER", 8, 0));
    ASSERT_TRUE(host.WaitExhausted(1, 5000));
    EXPECT_EQ(host.Resends(), 3);

    // Asleep until an INVITE's first resend 60 s away, the thread re-arms for a REGISTER added
    // meanwhile.
    manager.SetT1(60000);
    // Under T1 = 60 s this INVITE's first resend is about a minute away, beyond both wait bounds.
    ASSERT_TRUE(manager.Add(WithCallId("invite@h"), e_req_invite, "INVITE", 6, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    manager.SetT1(50);
    ASSERT_TRUE(manager.Add(WithCallId("second@h"), e_req_register, "REGISTER", 8, 0));
    ASSERT_TRUE(host.WaitExhausted(2, 5000));
    EXPECT_EQ(host.Exhausted(), (std::vector<std::string>{"first@h", "second@h"}));
    // Six resends, all from the two REGISTERs. The INVITE keeps its 60 s schedule after SetT1(50),
    // stays stored and never resends within the test.
    EXPECT_EQ(host.Resends(), 6);
    EXPECT_EQ(manager.Size(), 1u);
    EXPECT_TRUE(timer.Stop(2000));
}

// A manual clock that is never advanced, so the thread has nothing due. A second Start returns
// true, as does Stop on a stopped timer.
TEST(RetransTimerThread, StartsOnceAndStopsWithinItsBound) {
    ManualClock clock;
    RecordingHost host(clock);
    CRetransManager manager;
    CRetransTimer timer(manager, host, clock);
    ASSERT_TRUE(timer.Start());
    EXPECT_TRUE(timer.Start());
    EXPECT_TRUE(timer.Running());
    EXPECT_TRUE(timer.Stop(2000));
    EXPECT_FALSE(timer.Running());
    EXPECT_TRUE(timer.Stop(2000));  // stopping a stopped timer is harmless
    ASSERT_TRUE(timer.Start());     // and it can run again
    EXPECT_TRUE(timer.Stop(2000));
}

}  // namespace
