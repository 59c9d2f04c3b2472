/*
 * Turns the window layer's commands and queries into calls on the agent's parts. Each entry point
 * takes the core's lock through a Scope for its whole run, then hands the work to the call
 * operations, the dialog messages or the call lines. Queries and sends that name a line pass the
 * handle through operations_.Resolve first. The constructor plugs the dispatcher in as the core's
 * message handler; the destructor stops the core before unplugging it.
 */
#include "sip/SipControl.h"

#include <algorithm>

#include "app/Log.h"

std::optional<SipCommandType> SipCommand::Type() const {
    // The enumerators run without gaps from 0 to 9, so a range check is enough: the default -1 or
    // a 10 yields none.
    if (type < static_cast<std::int32_t>(SipCommandType::kStartCall) ||
        type > static_cast<std::int32_t>(SipCommandType::kSetDtmf))
        return std::nullopt;
    return static_cast<SipCommandType>(type);
}

SIP_Control::SIP_Control(const Clock& clock) : core_(clock) {
    core_.SetMessageHandler(&dispatcher_);
}

SIP_Control::~SIP_Control() {
    // The core is stopped before the dispatcher is unplugged, because the parts the dispatcher
    // uses are destroyed after this body.
    core_.StopModule();
    core_.SetMessageHandler(nullptr);
}

void SIP_Control::SetMedia(ICallMedia* media) {
    // Set under the lock, so a datagram or timer handled meanwhile sees either the old media or
    // the new one, never a change in mid-run.
    Scope scope(core_);
    layer_.media = media;
}

// ---- commands ----------------------------------------------------------------------------------

int SIP_Control::Command(const SipCommand& c) {
    const std::optional<SipCommandType> type = c.Type();
    // An unknown type does nothing and returns 0, the same result as the commands that have no
    // result of their own.
    if (!type) return 0;
    switch (*type) {
        case SipCommandType::kStartCall:
            return StartCall();
        case SipCommandType::kAcceptCall:
            return AcceptCall(c.args[0]);
        case SipCommandType::kEndCall:
            return EndCall(c.args[0], c.args[1]);
        case SipCommandType::kCallForward:
            return SendCallForward(c.text, c.args[0]);
        case SipCommandType::kHold:
            return Hold(c.args[0] != 0, c.args[1]);
        case SipCommandType::kSwapLines:
            return SwapLines(c.args[0], c.args[1]);
        case SipCommandType::kRegister:
            return Register();
        case SipCommandType::kResetRegisterInProgress:
            ResetRegisterInProgress();
            return 0;
        case SipCommandType::kDeregister:
            return Deregister();
        case SipCommandType::kSetDtmf:
            SetDtmf(c.args[0], c.args[1], c.args[2]);
            return 0;
    }
    return 0;
}

int SIP_Control::Dial(const std::string& number) {
    // Checked before the lock is taken: "+4930123" passes, "12 34" fails at the blank, and an
    // empty or 65-character number fails before the scan.
    const bool usable =
        !number.empty() && number.size() <= 64 &&
        number.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ*#+") ==
            std::string::npos;
    if (!usable) {
        LogError("Dial() Failed. ", "The callee number is not usable!");
        return -1;
    }
    Scope scope(core_);
    return operations_.StartCall(number);
}

int SIP_Control::StartCall() {
    Scope scope(core_);
    return operations_.StartCall(calleeNumber_);
}

int SIP_Control::AcceptCall(std::int32_t line) {
    Scope scope(core_);
    return operations_.AcceptCall(line);
}

int SIP_Control::EndCall(std::int32_t status, std::int32_t line) {
    Scope scope(core_);
    return operations_.EndCall(status, line);
}

int SIP_Control::SendCallForward(const std::string& number, std::int32_t line) {
    Scope scope(core_);
    return operations_.SendCallForward(number, line);
}

int SIP_Control::Hold(bool hold, std::int32_t line) {
    Scope scope(core_);
    return operations_.Hold(hold, line);
}

int SIP_Control::SwapLines(std::int32_t keep, std::int32_t hold) {
    Scope scope(core_);
    return operations_.SwapLines(keep, hold);
}

void SIP_Control::SetDtmf(std::int32_t signal, std::int32_t volume, std::int32_t duration) {
    // Only logged, with no lock: it reads and changes no shared state.
    LogInfo("SetDtmf()",
            std::to_string(signal) + " " + std::to_string(volume) + " " + std::to_string(duration));
}

int SIP_Control::SendInfo(std::int32_t line) {
    Scope scope(core_);
    // Resolved under the lock, since the line in focus depends on the lines' states at this
    // moment.
    return messages_.SendInfo(operations_.Resolve(line));
}

int SIP_Control::SendReInvite(std::int32_t line, bool hold) {
    Scope scope(core_);
    return messages_.SendReInvite(operations_.Resolve(line), hold);
}

void SIP_Control::SetCalleeNumber(const std::string& number) {
    Scope scope(core_);
    calleeNumber_ = number;
}

std::string SIP_Control::CalleeNumber() {
    Scope scope(core_);
    // FirstLineInState gives 0 when no call waits to be answered, and then the number set for
    // StartCall is returned.
    const std::int32_t waiting = lines_.FirstLineInState(e_wait_user);
    return waiting != 0 ? lines_.Peer(waiting) : calleeNumber_;
}

// ---- queries -----------------------------------------------------------------------------------

bool SIP_Control::FindActiveLine(std::int32_t* line) {
    Scope scope(core_);
    // A given line whose state is above e_idle is kept; otherwise the first non-idle line is
    // written back, and *line stays as it was when every line is idle.
    if (lines_.LineState(operations_.Resolve(*line)) > e_idle) return true;
    for (const CCallLine& l : lines_.Lines()) {
        if (l.state != e_idle) {
            *line = l.lineId;
            return true;
        }
    }
    return false;
}

bool SIP_Control::AnyLineBusy() {
    Scope scope(core_);
    const auto& all = lines_.Lines();
    return std::any_of(all.begin(), all.end(), [](const CCallLine& l) { return l.state != e_idle; });
}

bool SIP_Control::IncomingWaiting() {
    Scope scope(core_);
    return lines_.FirstLineInState(e_wait_user) != 0;
}

bool SIP_Control::FindTalkingLine(std::int32_t* line) {
    Scope scope(core_);
    if (InConversation(lines_.LineState(operations_.Resolve(*line)))) return true;
    // When the given line is not in conversation, only a line in e_talking is taken as the
    // fallback; *line is left alone when there is none.
    const std::int32_t talking = lines_.FirstLineInState(e_talking);
    if (talking == 0) return false;
    *line = talking;
    return true;
}

bool SIP_Control::AnyInConversation() {
    Scope scope(core_);
    const auto& all = lines_.Lines();
    return std::any_of(all.begin(), all.end(), [](const CCallLine& l) { return InConversation(l.state); });
}

std::string SIP_Control::DumpLines() {
    Scope scope(core_);
    return lines_.DumpLines();
}

std::vector<SIP_Control::SLineSummary> SIP_Control::LineSummaries() {
    Scope scope(core_);
    std::vector<SLineSummary> out;
    for (const CCallLine& line : lines_.Lines()) {
        // Lines in states that are neither idle nor active are skipped, so the result can be
        // shorter than Lines().
        if (line.state == e_idle || IsActiveState(line.state)) out.push_back({line.state, line.callId});
    }
    return out;
}

std::int32_t SIP_Control::LineState(std::int32_t line) {
    Scope scope(core_);
    return lines_.LineState(operations_.Resolve(line));
}

void SIP_Control::SetLineState(std::int32_t state, std::int32_t line) {
    Scope scope(core_);
    lines_.SetLineState(state, operations_.Resolve(line));
}

std::string SIP_Control::Peer(std::int32_t line) {
    Scope scope(core_);
    return lines_.Peer(operations_.Resolve(line));
}

std::int32_t SIP_Control::CurrentLine() {
    Scope scope(core_);
    return operations_.FocusLine();
}

std::size_t SIP_Control::LineCount() {
    Scope scope(core_);
    return lines_.Count();
}
