// SIP_Control: the whole user agent. The transport, retransmission and registration of
// CUserAgentCore, plus the call lines, the dispatch of every received message by its kind, and
// the call operations the window layer (or the headless agent) commands. Its sources are split
// by role: SipMessageBuilders.cpp (requests and answers), SipReceiveDispatch.cpp (received
// messages), SipCallOperations.cpp (commands) and SipControl.cpp (locking, notifications,
// queries).
//
// Locking: one recursive lock (CUserAgentCore::Lock) is held for each command, each received
// datagram and each retransmission report. Notifications raised meanwhile are collected and
// handed to the sink once the outermost holder lets the lock go, in the order they were raised,
// by one thread at a time and with no lock held: the sink never runs under the agent's lock, no
// thread waits for another's delivery, and the sink may call back into the agent.
//
// Behaviour worth knowing:
// - each call line carries its own dialog (Call-ID, tags, our CSeq and the far end's, route set,
//   digest challenge); swap, hold and a second line each act on their own dialog;
// - an INVITE challenged with 401 or 407 is sent again at once with credentials on the same
//   dialog (the call goes on); a challenged re-INVITE goes again as the same in-dialog request
//   (hold stays hold); a challenged BYE goes again too; a second challenge to the request sent
//   with credentials fails it; no ACK follows a challenge to a request other than INVITE;
// - a call that was refused because the agent is not registered raises one failure (1005);
// - an INVITE that does not come from the server's address is refused with 403 to its sender
//   and opens or changes no line (the port is not compared: a server may send from a second
//   socket); a second INVITE during a call is refused with 486 and the current line stays the
//   call in progress; at most kMaxLines lines exist;
// - requests outside any dialog open no line unless they start a call; answers to nothing we
//   sent open nothing; a method we do not know gets 405 with Allow, a request with malformed
//   headers 400 saying what is wrong;
// - a BYE for a Call-ID we do not know is answered 481; a BYE on a known line is always
//   answered; an ACK that matches no line only stops retransmissions;
// - a 200 to an INVITE we already cancelled is acknowledged and the call ended with BYE;
// - CANCEL carries the To of the INVITE it cancels; requests we send carry our own Via;
// - the digest URI of INVITE credentials is the request URI (RFC 2617), and a 401 challenge is
//   answered with Authorization, a 407 with Proxy-Authorization.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/Clock.h"
#include "sip/CallManager.h"
#include "sip/CallMedia.h"
#include "sip/Notification.h"
#include "sip/UserAgentCore.h"

// Failure codes of the user agent itself.
inline constexpr std::int32_t kCallFailed = 1004;
inline constexpr std::int32_t kNotRegistered = 1005;

struct SipCommand {
    std::int32_t type = -1;
    std::int32_t args[3] = {0, 0, 0};
    std::string text;  // type 3: the forward number (args[0] is then the line)
};

struct SDtmfValues {
    std::int32_t signal = 0;
    std::int32_t volume = 0;
    std::int32_t duration = 0;
};

class SIP_Control : public CUserAgentCore, private ISipMessageHandler {
public:
    explicit SIP_Control(const Clock& clock = SteadyClock());
    ~SIP_Control() override;

    void SetMedia(ICallMedia* media);
    // Where notifications go (registration and calls alike).
    void SetSink(INotificationSink* sink);
    // The same: the registration's own sink stays the agent's collector.
    void SetNotificationSink(INotificationSink* sink) { SetSink(sink); }

    // The command entry of the window layer: the command records of the table below.
    // 0 StartCall, 1 AcceptCall(line), 2 EndCall(status, line), 3 SendCallForward(text, line),
    // 4 Hold(flag, line), 5 SwapLines(keep, hold), 6 Register, 7 ResetRegisterInProgress,
    // 8 Deregister, 9 SetDtmf(signal, volume, duration). Others do nothing and return 0.
    int Command(const SipCommand& command);
    int Register() override;
    int Deregister() override;

    int StartCall();
    // Places a call to `number` (the callee's user part): 0 when the INVITE went out. A number
    // with characters other than 0-9, a-z, A-Z, "*", "#" and "+" is refused (-1) before anything
    // is sent, whoever passes it.
    int Dial(const std::string& number);
    int AcceptCall(std::int32_t line);
    int EndCall(std::int32_t status, std::int32_t line);
    int SendCallForward(const std::string& number, std::int32_t line);
    int Hold(bool hold, std::int32_t line);
    int SwapLines(std::int32_t keep, std::int32_t hold);
    void SetDtmf(std::int32_t signal, std::int32_t volume, std::int32_t duration);
    int SendInfo(std::int32_t line);
    int UpdateCall();
    int SendReInvite(std::int32_t line, bool hold);
    // Forgets the callee of the call that ended (the state of other lines stays theirs).
    void ResetCallState();

    // Queries of the window layer. FindActiveLine and FindTalkingLine are true for the given
    // line when it is active (in conversation), else they take the first such line into the
    // argument and are true when there was one.
    bool FindActiveLine(std::int32_t* line);
    bool AnyLineBusy();
    bool IncomingWaiting();
    bool FindTalkingLine(std::int32_t* line);
    bool AnyInConversation();
    int ActiveCount();
    std::string DumpLines();
    // The lines DumpLines lists (idle or in a call), in order: state and Call-ID of each.
    struct SLineSummary {
        std::int32_t state = 0;
        std::string callId;
    };
    std::vector<SLineSummary> LineSummaries();
    std::int32_t LineState(std::int32_t line);
    void SetLineState(std::int32_t state, std::int32_t line);
    std::string Peer(std::int32_t line);
    std::int32_t CurrentLine();
    std::size_t LineCount();
    SDtmfValues DtmfValues();

    // One datagram as the receive thread handles it (tests and fuzzing); notifications are
    // delivered before it returns.
    void HandleDatagram(const char* data, std::size_t length, const SDestination& from);
    void OnRetransExhausted(std::int32_t kind, std::int32_t lineId, const std::string& callId,
                            const CSipMessage& stored) override;

    CCallManager& Lines() { return lines_; }

protected:
    void OnReceive(const char* data, std::size_t length, const SDestination& from) override;

private:
    class Scope;
    class PendingSink : public INotificationSink {
    public:
        explicit PendingSink(SIP_Control& owner) : owner_(owner) {}
        int Deliver(const SNotifyMsg& message) override;

    private:
        SIP_Control& owner_;
    };

    // ISipMessageHandler
    void OnSipMessage(CSipMessage& message, const SDestination& from) override;
    void OnRetransExhausted(std::int32_t kind, std::int32_t lineId, const std::string& callId) override;

    void DeliverOutbox();
    void Notify(NotifyKind kind, std::int32_t line, std::int32_t value);
    void NotifyWithPeer(NotifyKind kind, std::int32_t line, std::int32_t value, const std::string& peer);
    std::int32_t Resolve(std::int32_t line) const;

    // Message builders.
    std::int32_t StartRequest(std::int32_t kind, std::int32_t line, const char* failure);
    int SendTx(const char* where, std::int32_t storeKind, std::int32_t lineId);
    int DoSendInvite();
    int SendInvite(std::int32_t line, bool resend, const SContact* redirect = nullptr);
    void FillInviteBody(CSipMessage& m, bool hold);
    void FillContact(CSipMessage& m);
    // Credentials for the last challenge on the line, if there was one.
    void FillCredentials(CSipMessage& m, std::int32_t lineId);
    void FillCredentials(CSipMessage& m, const std::string& challenge, bool proxy);
    void TakeChallenge(std::int32_t lineId, const CSipMessage& answer);
    // False when `answer` challenges a request that already carried our credentials.
    bool FirstChallengeOf(std::int32_t lineId, const CSipMessage& answer) const;
    int SendResponse(std::int32_t status, std::int32_t line, bool withSdp);
    int SendResponse2(std::int32_t status, std::int32_t line);
    int SendResponseByMsg(std::int32_t status, const CSipMessage& received, const SDestination* to = nullptr,
                          const std::string& reason = {});
    int SendCancel(std::int32_t line);
    int SendBye(std::int32_t line);
    int SendByeWithCredentials(std::int32_t line, const CSipMessage& challenge);
    int SendAck(std::int32_t line);
    int SendAckFor(const CSipMessage& answer);
    int SendPrack(std::int32_t line, const CSipMessage& answer);
    // The swap begun on `held` (its hold re-INVITE has its final answer): its target goes on.
    void FinishSwap(std::int32_t held);
    // The lines put on hold in favour of `ended` by a swap are resumed.
    void ResumeHeldFor(std::int32_t ended);

    // Dispatch.
    void OnTrying(CSipMessage& m);
    void OnRinging(CSipMessage& m);
    void OnOk(CSipMessage& m);
    void OnFailure(CSipMessage& m);
    void OnResErr(CSipMessage& m, std::int32_t line);
    // A re-INVITE answered 481 or 408, or never answered: the call is reported failed with
    // `status` and ended with a BYE.
    void EndDialogAfterReInvite(std::int32_t line, std::int32_t status);
    void OnRedirect(CSipMessage& m);
    void OnUpdate(CSipMessage& m);
    void OnInviteReceived(CSipMessage& m, const SDestination& from);
    void OnInvite(CSipMessage& m, std::int32_t line, bool created, std::int32_t before);
    void OnCancel(CSipMessage& m);
    void OnBye(CSipMessage& m);
    void OnAck(CSipMessage& m);
    void OnInfo(CSipMessage& m);
    void OnPrack(CSipMessage& m);

    const SRegistrationAccount& Account() { return Registration().Account(); }
    bool MediaSetRemote(const CSipMessage& m);

    PendingSink pendingSink_{*this};
    std::atomic<INotificationSink*> sink_{nullptr};
    std::vector<SNotifyMsg> pending_;  // raised under the agent's lock
    std::mutex outboxLock_;
    std::deque<SNotifyMsg> outbox_;  // waiting to be handed over, in order
    bool delivering_ = false;        // a thread is handing the outbox over

    ICallMedia* media_ = nullptr;
    CCallManager lines_;

    std::int32_t currentLine_ = 0;
    std::int32_t previousLine_ = 0;

    CSipMessage tx_;
    std::vector<char> sendBuffer_ = std::vector<char>(CSipMessage::kMessageBufferSize + 1);
    const SDestination* replyTo_ = nullptr;
    // The sender of the request being dispatched, while it is.
    const SDestination* dispatchSource_ = nullptr;
    // The text of the datagram being handled, while it is (the request checks read its grammar).
    std::string_view datagram_;
    // Where an answer on `lineId` goes: the sender of the request it answers.
    const SDestination* AnswerDestination(std::int32_t lineId, SDestination& storage) const;
    void DispatchMessage(CSipMessage& m, const SDestination& from);

    SDtmfValues dtmf_;
    // The last challenge to a call of ours: a new call's INVITE carries credentials for it.
    std::string newCallChallenge_;
    bool newCallChallengeIsProxy_ = true;
};
