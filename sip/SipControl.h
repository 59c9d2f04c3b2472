// SIP_Control: the user agent as the window layer (and the headless agent) uses it: a facade over
// the core (transport, retransmission, registration, send path, lock; UserAgentCore.h), the call
// lines (CallManager.h), the dialog's requests and answers (DialogMessages.h), the receive
// dispatch (CallDispatcher.h) and the call operations (CallOperations.h). The dispatcher is the
// core's message handler; this class owns the parts and wires them.
//
// Each call line owns its requests, answers and timers: an answer finds its line by its dialog
// (Call-ID and tags) and its transaction (CSeq and branch, in the retransmission list), a give-up
// or a timer by the line and dialog of its entry, and every notification names its line. A line
// handle of 1110 or less, which the window layer may pass, stands for the line in focus (the call
// in conversation, else the one waiting to be answered, else the first being set up), worked out
// from the lines' states at the time; there is no "current line" cursor.
//
// Locking: every entry point holds the core's lock (CUserAgentCore::Scope) for its whole run;
// notifications raised meanwhile reach the sink after it is let go. Lock order: the agent's lock,
// then the media lock (the stream set is asked for offers and answers under the agent's lock);
// the media side never calls into the agent.
//
// Behaviour worth knowing:
// - an INVITE challenged with 401 or 407 is sent again at once with credentials on the same
//   dialog (the call goes on); a challenged re-INVITE goes again as the same in-dialog request
//   (hold stays hold); a challenged BYE goes again too; a second challenge to the request sent
//   with credentials fails it; no ACK follows a challenge to a request other than INVITE;
// - a re-INVITE refused leaves the call as it was and raises e_hold_failed with the status; 491
//   sends it again after a random 2.1 to 4 s (0 to 2 s on a dialog the far end opened), at most
//   three times; 481 and 408 end the call with a BYE; one answered only provisionally is
//   cancelled after 64*T1 and taken as 408 (RFC 3261 14.1);
// - any final answer to our BYE ends it: the call is over as the user wanted (e_ended);
// - a request of the far end numbered below its last on the dialog is answered 500 and changes
//   nothing (RFC 3261 12.2.2);
// - a request that fails the checks never touches a transaction or a line (UserAgentCore.h);
// - an INVITE that does not come from the server's address is refused with 403 to its sender
//   and opens or changes no line; a second INVITE during a call is refused with 486; at most
//   kMaxLines lines exist;
// - requests outside any dialog open no line unless they start a call; answers to nothing we
//   sent open nothing; OPTIONS gets 200, REGISTER 405 (no registrar here), SUBSCRIBE and NOTIFY
//   501, a method we do not know 405 with Allow;
// - a 200 to an INVITE we already cancelled is acknowledged and the call ended with BYE;
// - CANCEL carries the To of the INVITE it cancels; requests we send carry our own Via;
// - the digest URI of INVITE credentials is the request URI (RFC 2617), and a 401 challenge is
//   answered with Authorization, a 407 with Proxy-Authorization.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/Clock.h"
#include "sip/CallDispatcher.h"
#include "sip/CallLayer.h"
#include "sip/CallManager.h"
#include "sip/CallMedia.h"
#include "sip/CallOperations.h"
#include "sip/DialogMessages.h"
#include "sip/Notification.h"
#include "sip/UserAgentCore.h"

// The commands of the window layer.
enum class SipCommandType : std::int32_t {
    kStartCall = 0,
    kAcceptCall = 1,   // args[0]: line
    kEndCall = 2,      // args[0]: status, args[1]: line
    kCallForward = 3,  // text: the number, args[0]: line
    kHold = 4,         // args[0]: 1 hold, 0 resume; args[1]: line
    kSwapLines = 5,    // args[0]: line to keep, args[1]: line to hold
    kRegister = 6,
    kResetRegisterInProgress = 7,
    kDeregister = 8,
    kSetDtmf = 9,  // args: signal, volume, duration
};

// The command record as the window layer fills it: `type` is a SipCommandType value.
struct SipCommand {
    std::int32_t type = -1;
    std::int32_t args[3] = {0, 0, 0};
    std::string text;

    // The command, or none for a value outside the list.
    std::optional<SipCommandType> Type() const;
};

class SIP_Control : public IRegistrationControl {
public:
    explicit SIP_Control(const Clock& clock = SteadyClock());
    ~SIP_Control() override;
    SIP_Control(const SIP_Control&) = delete;
    SIP_Control& operator=(const SIP_Control&) = delete;

    void SetMedia(ICallMedia* media);
    // Where notifications go (registration and calls alike).
    void SetSink(INotificationSink* sink) { core_.SetNotificationSink(sink); }
    void SetNotificationSink(INotificationSink* sink) { core_.SetNotificationSink(sink); }

    // The command entry of the window layer. Others than the listed types do nothing and return 0.
    int Command(const SipCommand& command);

    // Places a call to `number` (the callee's user part): 0 when the INVITE went out. A number
    // with characters other than 0-9, a-z, A-Z, "*", "#" and "+" is refused (-1) before anything
    // is sent, whoever passes it.
    int Dial(const std::string& number);
    // Places a call to the number set with SetCalleeNumber.
    int StartCall();
    int AcceptCall(std::int32_t line);
    int EndCall(std::int32_t status, std::int32_t line);
    int SendCallForward(const std::string& number, std::int32_t line);
    int Hold(bool hold, std::int32_t line);
    int SwapLines(std::int32_t keep, std::int32_t hold);
    // DTMF values for the window layer's key tones; no SIP message carries them.
    void SetDtmf(std::int32_t signal, std::int32_t volume, std::int32_t duration);
    int SendInfo(std::int32_t line);
    int SendReInvite(std::int32_t line, bool hold);

    // The number StartCall dials. CalleeNumber is the far party of the call waiting to be
    // answered when there is one (the caller's number), else the number set.
    void SetCalleeNumber(const std::string& number);
    std::string CalleeNumber();

    // Queries of the window layer. FindActiveLine and FindTalkingLine are true for the given
    // line when it is active (in conversation), else they take the first such line into the
    // argument and are true when there was one.
    bool FindActiveLine(std::int32_t* line);
    bool AnyLineBusy();
    bool IncomingWaiting();
    bool FindTalkingLine(std::int32_t* line);
    bool AnyInConversation();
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
    // The line in focus (see above), 0 when none.
    std::int32_t CurrentLine();
    std::size_t LineCount();

    // IRegistrationControl, and the rest of the core's set-up.
    int Register() override { return core_.Register(); }
    int Deregister() override { return core_.Deregister(); }
    void ResetRegisterInProgress() override { core_.ResetRegisterInProgress(); }
    void SetUseCredentials(bool on) override { core_.SetUseCredentials(on); }
    std::int32_t RegistrationExpiry() const override { return core_.RegistrationExpiry(); }
    void SetRegistrationExpiry(std::int32_t seconds) override { core_.SetRegistrationExpiry(seconds); }
    std::int32_t MinExpiry() const override { return core_.MinExpiry(); }
    bool IsRegistered() const override { return core_.IsRegistered(); }
    int SendKeepAlive() override { return core_.SendKeepAlive(); }
    void SetRegistered(bool registered) { core_.SetRegistered(registered); }

    CUserAgentCore& Core() { return core_; }
    void SetAccount(const SRegistrationAccount& account) { core_.SetAccount(account); }
    void SetServer(std::uint32_t address, std::uint16_t port) { core_.SetServer(address, port); }
    SDestination Server() const { return core_.Server(); }
    void SetListen(std::uint16_t port, std::uint32_t address) { core_.SetListen(port, address); }
    void SetT1(std::int32_t t1Ms) { core_.SetT1(t1Ms); }
    void SetWireScramble(bool on) { core_.SetWireScramble(on); }
    void SetTimerThread(bool on) { core_.SetTimerThread(on); }
    bool StartModule() { return core_.StartModule(); }
    void StopModule() { core_.StopModule(); }
    bool IsRunning() const { return core_.IsRunning(); }
    std::uint16_t BoundPort() const { return core_.BoundPort(); }

    // One datagram as the receive thread handles it (tests and fuzzing); notifications are
    // delivered before it returns.
    void HandleDatagram(const char* data, std::size_t length, const SDestination& from) {
        core_.HandleDatagram(data, length, from);
    }

    CRegistration& Registration() { return core_.Registration(); }
    CRetransManager& Retrans() { return core_.Retrans(); }
    CRetransTimer& Timer() { return core_.Timer(); }
    CCallManager& Lines() { return lines_; }

private:
    using Scope = CUserAgentCore::Scope;

    // The core is built first and goes last; the destructor stops it and unplugs the dispatcher
    // before the parts go.
    CUserAgentCore core_;
    CCallManager lines_;
    SCallLayer layer_{core_, lines_};
    CDialogMessages messages_{layer_};
    CCallOperations operations_{layer_, messages_};
    CCallDispatcher dispatcher_{layer_, messages_, operations_};
    std::string calleeNumber_;  // set by SetCalleeNumber, for StartCall
};
