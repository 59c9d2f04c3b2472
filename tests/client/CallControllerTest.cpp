// The telephone without its window: the number rewrite, the call history and its file, the
// status texts, and the controller's reactions to a scripted server's answers in simulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "client/CallController.h"
#include "client/CallHistory.h"
#include "client/DialRules.h"
#include "client/PhoneTexts.h"
#include "sip/CallTestSupport.h"
#include "support/TempDir.h"

namespace {

// RewriteNumber trims spaces and puts a 0 before an 11-digit number starting with 1. Other
// lengths, other first digits and names go out as typed, and all-space input becomes empty.
TEST(DialRulesTest, Rewrite) {
    const std::pair<const char*, const char*> cases[] = {
        {"13800138000", "013800138000"}, {"  13800138000 ", "013800138000"},
        {"1380013800", "1380013800"},    {"138001380001", "138001380001"},
        {"02088889999", "02088889999"},  {"alice", "alice"},
        {"23800138000", "23800138000"},  {"   ", ""},
    };
    for (const auto& [typed, sent] : cases) EXPECT_EQ(RewriteNumber(typed), sent) << typed;
}

// Records run oldest first. A repeated number keeps its slot with its new times. After ten
// distinct calls only the last nine remain, with n0 dropped.
TEST(CallHistoryTest, SameNumberKeepsItsPlaceAndOnlyNineStay) {
    CallHistory h;
    h.AddCall("a", " ", "t1");
    h.AddCall("b", "x", "t2");
    h.AddCall("a", "y", "t3");
    EXPECT_EQ(h.Records(), (std::vector<CallRecord>{{"a", "y", "t3"}, {"b", "x", "t2"}}));
    h.Clear();
    for (int i = 0; i < 10; ++i) h.AddCall("n" + std::to_string(i), " ", "t");
    ASSERT_EQ(h.Records().size(), 9u);
    EXPECT_EQ(h.Records().front().number, "n1");
    EXPECT_EQ(h.Records().back().number, "n9");
}

// Builds the archive form of a short text, one length byte and then the bytes, which holds only
// for texts under 255 bytes.
std::string Text(const std::string& s) {
    return std::string(1, static_cast<char>(s.size())) + s;
}

// Builds a history file by hand: the version text, a 4-byte little-endian record count, then three
// texts per record.
std::string HistoryFile(int records) {
    std::string data = Text("1.0.109.716");
    data += std::string{static_cast<char>(records), 0, 0, 0};
    for (int i = 0; i < records; ++i) data += Text("n" + std::to_string(i)) + Text("a") + Text("e");
    return data;
}

TEST(CallHistoryTest, FileRoundTripAndOldFiles) {
    TempDir dir;
    CallHistory h;
    h.AddCall("013800138000", HistoryTimeText(0), HistoryTimeText(60));
    h.AddCall("02088889999", " ", HistoryTimeText(120));
    const std::string path = dir.File("Hist.dat");
    ASSERT_TRUE(h.SaveHistory(path));
    CallHistory loaded;
    ASSERT_TRUE(loaded.LoadHistory(path));
    EXPECT_EQ(loaded.Records(), h.Records());
    // The first 12 bytes are the length byte 11 and the 11-character version text.
    EXPECT_EQ(h.Encode().substr(0, 12),
              "\x0b"
              "1.0.109.716");

    // A file of 15 records loads as the last nine.
    ASSERT_TRUE(loaded.Decode(HistoryFile(15)));
    ASSERT_EQ(loaded.Records().size(), 9u);
    EXPECT_EQ(loaded.Records().front().number, "n6");

    // A failed load leaves the list empty rather than keeping the earlier records.
    EXPECT_FALSE(loaded.LoadHistory(dir.File("missing.dat")));
    EXPECT_TRUE(loaded.Records().empty());
}

TEST(CallHistoryTest, DamagedFilesKeepWholeRecordsOnly) {
    const std::string good = HistoryFile(3);
    CallHistory h;
    // Every truncation of a valid three-record file is refused, and only records read whole before
    // the cut remain, never the third.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        EXPECT_FALSE(h.Decode(good.substr(0, cut))) << cut;
        EXPECT_LE(h.Records().size(), 2u);
    }
    // A count far beyond the data, and a length beyond the data, allocate nothing.
    std::string huge = Text("v") + std::string("\xff\xff\xff\x7f", 4) + Text("n") + Text("a") + Text("e");
    EXPECT_FALSE(h.Decode(huge));
    EXPECT_EQ(h.Records().size(), 1u);
    // After the 255 marker and 65535 comes a 32-bit length of 0x7FFFFFFF, far more than the bytes
    // left.
    EXPECT_FALSE(
        h.Decode(Text("v") + std::string("\x01\0\0\0", 4) + std::string("\xff\xff\xff\xff\xff\xff\x7f", 7)));
    // A 16-bit length of 0xFFFE with no text behind it must also fail.
    EXPECT_FALSE(h.Decode(Text("v") + std::string("\x01\0\0\0", 4) + std::string("\xff\xfe\xff", 3)));
}

// Each length form of the archive encoding, built by hand: one byte below 255; 255 and a 16-bit
// length; 255, 65535 and a 32-bit length. Other writers of the format may use a longer form than
// needed, so a short text in a long form reads too.
TEST(CallHistoryTest, EveryLengthFormReads) {
    // A little-endian 16-bit length. le32 joins two of them, low half first.
    auto le16 = [](std::size_t n) {
        return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
    };
    auto le32 = [&](std::size_t n) { return le16(n & 0xFFFF) + le16(n >> 16); };
    const std::string number300(300, '3'), number70000(70000, '7');
    const struct {
        const char* form;
        std::string encodedNumber;
        std::string number;
    } cases[] = {
        {"one byte", std::string(1, '\x05') + "12345", "12345"},
        {"16-bit", "\xff" + le16(300) + number300, number300},
        {"16-bit, short text", "\xff" + le16(5) + "12345", "12345"},
        {"32-bit", "\xff\xff\xff" + le32(70000) + number70000, number70000},
        {"32-bit, short text", "\xff\xff\xff" + le32(5) + "12345", "12345"},
    };
    for (const auto& c : cases) {
        // Each case is one record whose number uses that length form, with one-byte texts for the
        // other two fields.
        const std::string file = Text("1.0.109.716") + le32(1) + c.encodedNumber + Text(" ") + Text("e");
        CallHistory h;
        ASSERT_TRUE(h.Decode(file)) << c.form;
        EXPECT_EQ(h.Records(), (std::vector<CallRecord>{{c.number, " ", "e"}})) << c.form;
        // The shortest form takes 1 byte below 255, 3 bytes (marker and 16-bit length) below
        // 0xFFFE, and 7 otherwise. For example, 300 characters take 3 and 70000 take 7.
        const std::size_t shortest = c.number.size() < 255 ? 1 : c.number.size() < 0xFFFE ? 3 : 7;
        // Encode writes the shortest form, so only cases already in that form compare equal to the
        // file.
        if (c.encodedNumber.size() == c.number.size() + shortest) {
            EXPECT_EQ(h.Encode(), file) << c.form << ": written in the shortest form";
        }
    }
}

TEST(CallHistoryTest, TimeText) {
    // The time text depends on the local zone, so the test sets it to UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    // The text is the asctime form, with a space-padded day and a trailing newline.
    EXPECT_EQ(HistoryTimeText(1796572481), "Sun Dec  6 15:54:41 2026\n");
}

TEST(CallTextsTest, FailureAndClockTexts) {
    const std::pair<int, const char*> failures[] = {
        {400, "请求错误，请重试"},
        {402, "余额不足，请及时充值"},
        {403, "账号暂时无法进行语音业务"},
        {406, "账号暂时无法进行语音业务"},
        {404, "被叫不可达，请按拨号规则检查号码格式"},
        {487, "呼叫已取消"},
        {401, "操作失败，错误码: 0x00000401"},
        {1005, "操作失败，错误码: 0x000001005"},
    };
    // 403 and 406 share one text. Codes without their own text, such as 401 and 1005, get a
    // generic text that shows the code.
    for (const auto& [status, text] : failures)
        EXPECT_EQ(CallStatusText({CallStatus::Kind::kFailed, {}, 0, status}).Chinese(), text) << status;
    // The clock shows hours, minutes and seconds in two digits each. For example, 3725 s is 1 h 2
    // min 5 s.
    EXPECT_EQ(CallStatusText({CallStatus::Kind::kClock, {}, 3600, 0}).Chinese(), "通话中：01:00:00");
    EXPECT_EQ(CallStatusText({CallStatus::Kind::kClock, {}, 65, 0}).Chinese(), "通话中：00:01:05");
    EXPECT_EQ(CallStatusText({CallStatus::Kind::kClock, {}, 3725, 0}).Chinese(), "通话中：01:02:05");
}

// Records each media request the controller makes, so tests can count how many times media was
// prepared, applied or stopped, and list the digits sent and the tones played.
class FakeMediaControl : public ICallMediaControl {
public:
    bool PrepareCall() override {
        ++prepared;
        return true;
    }
    void ApplyMediaChanges() override { ++applied; }
    void StopAllStreams() override { ++stopped; }
    bool SendDtmf(int digit) override {
        digits.push_back(digit);
        return true;
    }
    void PlayTone(const std::string& path, bool) override { tones.push_back(path); }
    void StopTones() override {}

    int prepared = 0;
    int applied = 0;
    int stopped = 0;
    std::vector<int> digits;
    std::vector<std::string> tones;
};

// agent, clock, queue, server and the helpers Next, FromServer and Quiet all come from
// CallFixture.
class CallControllerTest : public calltest::CallFixture {
protected:
    void SetUp() override {
        CallFixture::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        // The status line's changes are read through Status(); the call events are listed.
        controller.SetEventSink([this](const PhoneEvent& e) {
            // Status changes are left out, so events lists only the call events, in order.
            if (!std::holds_alternative<event::StatusChanged>(e)) events.push_back(EventName(e));
        });
        // A fixed wall clock makes every recorded time the same known text.
        controller.SetWallClock([] { return std::int64_t{1796572481}; });
    }
    std::string StatusText() const { return CallStatusText(controller.Status()).Chinese(); }
    // Hands the queued notifications to the controller, as the owner's loop does.
    void Pump() {
        while (auto n = queue.TryPop()) controller.OnNotification(*n);
    }

    FakeMediaControl control;
    CallHistory history;
    // The controller is declared after control and history, so both exist when it is built from
    // them.
    CCallController controller{agent, control, history, clock};
    std::vector<std::string> events;
};

TEST_F(CallControllerTest, AnsweredCallIsRecordedWithItsTimes) {
    // Dial returns 0 when the call is placed. The typed number is trimmed and rewritten before the
    // INVITE.
    ASSERT_EQ(controller.Dial(" 13800138000 "), 0);
    const std::string invite = Next();
    EXPECT_EQ(calltest::StartLine(invite).substr(0, 24), "INVITE sip:013800138000@");
    EXPECT_EQ(StatusText(), "发起呼叫中，请稍侯......");
    FromServer(calltest::Answer(invite, 180, "Ringing"));
    Pump();
    EXPECT_EQ(StatusText(), "等待对方接听......");
    FromServer(calltest::Answer(invite, 200, "OK", {}, true));
    // Next takes the ACK the agent sends for the 200.
    Next();
    Pump();
    // The answer's media description is applied once.
    EXPECT_EQ(control.applied, 1);
    clock.Advance(65000);
    // After 65 simulated seconds, Poll refreshes the clock text.
    controller.Poll();
    EXPECT_EQ(StatusText(), "通话中：00:01:05");
    controller.SendDigits("1#x");
    // Only known keys are sent: "1" as 1 and "#" as 11, while "x" is dropped.
    EXPECT_EQ(control.digits, (std::vector<int>{1, 11}));
    controller.HangUp();
    const std::string bye = Next();
    EXPECT_EQ(calltest::StartLine(bye).substr(0, 4), "BYE ");
    FromServer(calltest::Answer(bye, 200, "OK"));
    Pump();
    // history is sent when the call ends, before hangup, and line_removed comes after the BYE's
    // 200.
    EXPECT_EQ(events, (std::vector<std::string>{"calling", "ringing", "answered", "history", "hangup",
                                                "line_removed"}));
    ASSERT_EQ(history.Records().size(), 1u);
    EXPECT_EQ(history.Records()[0].number, "013800138000");
    // The answered time is the fixed wall clock's text.
    EXPECT_EQ(history.Records()[0].answered, "Sun Dec  6 15:54:41 2026\n");
    EXPECT_EQ(StatusText(), "空闲");

    // Redial with an empty box sends the remembered number unchanged.
    ASSERT_EQ(controller.Dial(""), 0);
    EXPECT_EQ(calltest::StartLine(Next()).substr(0, 24), "INVITE sip:013800138000@");
}

TEST_F(CallControllerTest, HoldActsOnTheCallAfterALocallyEndedOne) {
    // The loop runs twice, so the second call shows that a hold after a locally ended call acts on
    // the new call.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        ASSERT_EQ(controller.Dial("9999"), 0);
        const std::string invite = Next();
        FromServer(calltest::Answer(invite, 200, "OK", {}, true));
        Next();  // ACK
        Pump();
        ASSERT_EQ(controller.Hold(true), 0);
        const std::string hold = Next();
        EXPECT_EQ(siptest::HeaderLine(hold, "Call-ID"), siptest::HeaderLine(invite, "Call-ID"));
        // Hold sends a re-INVITE in the same call that offers send-only media.
        EXPECT_NE(hold.find("a=sendonly"), std::string::npos);
        FromServer(calltest::Answer(hold, 200, "OK", {}, true));
        Next();  // ACK
        controller.HangUp();
        FromServer(calltest::Answer(Next(), 200, "OK"));
        Pump();
        EXPECT_EQ(events.back(), "line_removed");
        EXPECT_EQ(agent.LineCount(), 0u);
    }
}

// A hold the far end refuses leaves the call going as it was; a hold never answered ends the
// call for the user at once (streams stopped, call recorded), while its BYE still waits.
TEST_F(CallControllerTest, RefusedHoldKeepsTheCallAndUnansweredHoldEndsIt) {
    ASSERT_EQ(controller.Dial("9999"), 0);
    FromServer(calltest::Answer(Next(), 200, "OK", {}, true));
    Next();  // ACK
    Pump();
    ASSERT_EQ(controller.Hold(true), 0);
    FromServer(calltest::Answer(Next(), 488, "Not Acceptable Here"));
    EXPECT_EQ(calltest::StartLine(Next()).substr(0, 4), "ACK ");
    Pump();
    // After the refused hold nothing was stopped and no history was written, so the call goes on.
    EXPECT_EQ(control.stopped, 0);
    EXPECT_EQ(events.back(), "answered");
    EXPECT_TRUE(history.Records().empty());

    ASSERT_EQ(controller.Hold(true), 0);
    // 64 seconds of timer polls let the unanswered re-INVITE run out.
    for (int second = 0; second < 64; ++second) {
        clock.Advance(1000);
        agent.Timer().Poll();
    }
    Pump();
    EXPECT_NE(std::find(events.begin(), events.end(), "call_failed"), events.end());
    EXPECT_EQ(control.stopped, 1);
    EXPECT_EQ(history.Records().size(), 1u);
    EXPECT_EQ(StatusText(), "空闲");
    EXPECT_EQ(agent.LineCount(), 1u);  // until the BYE is answered or given up
}

// Hanging up ends the call for the user at once, even when the network is gone and the BYE is
// never answered: the streams stop, the call is recorded, and the next call may be placed.
TEST_F(CallControllerTest, HangUpEndsTheCallWhileItsByeWaits) {
    ASSERT_EQ(controller.Dial("9999"), 0);
    FromServer(calltest::Answer(Next(), 200, "OK", {}, true));
    Next();  // ACK
    Pump();
    controller.HangUp();
    EXPECT_EQ(calltest::StartLine(Next()).substr(0, 4), "BYE ");
    Pump();
    EXPECT_EQ(control.stopped, 1);
    EXPECT_EQ(history.Records().size(), 1u);
    EXPECT_EQ(StatusText(), "空闲");
    // 70 simulated seconds let the unanswered BYE give up, which removes its line.
    for (int second = 0; second < 70; ++second) {
        clock.Advance(1000);
        agent.Timer().Poll();
    }
    Pump();
    EXPECT_EQ(agent.LineCount(), 0u);
    EXPECT_EQ(events.back(), "line_removed");
    // Draining the BYE's retransmissions keeps them from being read as the next call's INVITE.
    while (server.Receive(0)) {
    }  // the BYE's retransmissions
    EXPECT_EQ(controller.Dial("9999"), 0);
    EXPECT_EQ(calltest::StartLine(Next()).substr(0, 7), "INVITE ");
}

TEST_F(CallControllerTest, FailureBeforeRingingIsNotRecordedRingingWithoutAnswerIs) {
    // The first call fails before ringing and is not recorded. The second rang, so it is recorded
    // with a blank answered time.
    for (bool rang : {false, true}) {
        ASSERT_EQ(controller.Dial(rang ? "5551" : "5550"), 0);
        const std::string invite = Next();
        if (rang) FromServer(calltest::Answer(invite, 180, "Ringing"));
        FromServer(calltest::Answer(invite, 404, "Not Found"));
        Next();
        Pump();
        EXPECT_EQ(StatusText(), "空闲");
    }
    ASSERT_EQ(history.Records().size(), 1u);
    EXPECT_EQ(history.Records()[0], (CallRecord{"5551", " ", "Sun Dec  6 15:54:41 2026\n"}));
}

TEST_F(CallControllerTest, SetupTimeoutCancelsTheCall) {
    ASSERT_EQ(controller.Dial("5552"), 0);
    Next();
    Pump();
    // Advancing exactly kSetupTimeoutMs is enough for the next Poll to cancel.
    clock.Advance(CCallController::kSetupTimeoutMs);
    EXPECT_EQ(controller.Poll(), 1);
    EXPECT_EQ(calltest::StartLine(Next()).substr(0, 7), "CANCEL ");
}

TEST_F(CallControllerTest, KeepAliveInfoDuringCall) {
    ASSERT_EQ(controller.Dial("5553"), 0);
    const std::string invite = Next();
    FromServer(calltest::Answer(invite, 200, "OK", {}, true));
    Next();
    Pump();
    clock.Advance(CCallController::kKeepAliveMs);
    controller.Poll();
    const std::string info = Next();
    EXPECT_EQ(calltest::StartLine(info).substr(0, 5), "INFO ");
    // The INVITE used CSeq 1, so the keep-alive INFO is the dialog's second request.
    EXPECT_EQ(siptest::HeaderLine(info, "CSeq"), "CSeq: 2 INFO");
}

TEST_F(CallControllerTest, IncomingCallAnsweredByDialAndHungUpByFarEnd) {
    FromServer(calltest::FarRequest("INVITE", "in-c@127.0.0.1", 1, {}, true));
    // The To tag of the agent's first response is kept, so the far end's ACK and BYE match this
    // dialog.
    const std::string tag = calltest::TagOf(siptest::HeaderLine(Next(), "To"));
    Pump();
    EXPECT_EQ(StatusText(), "bob 来电");
    // With a call offered, an empty Dial answers it instead of redialing.
    ASSERT_EQ(controller.Dial(""), 0);  // the dial button answers an offered call
    EXPECT_EQ(calltest::StartLine(Next()), "SIP/2.0 200 OK");
    FromServer(calltest::FarRequest("ACK", "in-c@127.0.0.1", 1, tag));
    FromServer(calltest::FarRequest("BYE", "in-c@127.0.0.1", 2, tag));
    Next();
    Pump();
    EXPECT_EQ(events, (std::vector<std::string>{"incoming", "answered", "established", "line_removed",
                                                "hangup", "line_removed"}));
    // The far end's hang-up plays the busy tone once.
    EXPECT_EQ(control.tones, (std::vector<std::string>{"res/busy.wav"}));
    EXPECT_TRUE(history.Records().empty());  // only outgoing calls are kept
}

TEST_F(CallControllerTest, NotRegisteredRefusesToDial) {
    agent.SetRegistered(false);
    // Dial returns -1 when not registered, sends nothing and reports dial_refused.
    EXPECT_EQ(controller.Dial("5554"), -1);
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(events, (std::vector<std::string>{"dial_refused"}));
}

}  // namespace
