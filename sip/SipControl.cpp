#include "sip/SipControl.h"

#include <algorithm>

#include "app/Log.h"
#include "sip/Digest.h"
#include "sip/RequestCheck.h"
#include "sip/SipControlScope.h"
#include "sip/SipIdentifiers.h"
#include "sip/SipText.h"

using namespace sipcontrol;

namespace {

thread_local int t_scopeDepth = 0;

}  // namespace

SIP_Control::Scope::Scope(SIP_Control& owner) : owner_(owner) {
    owner_.Lock().lock();
    ++t_scopeDepth;
}
SIP_Control::Scope::~Scope() {
    if (--t_scopeDepth > 0) {
        owner_.Lock().unlock();
        return;
    }
    bool deliver = false;
    {
        std::lock_guard<std::mutex> guard(owner_.outboxLock_);
        for (SNotifyMsg& n : owner_.pending_) owner_.outbox_.push_back(std::move(n));
        owner_.pending_.clear();
        if (!owner_.delivering_ && !owner_.outbox_.empty()) owner_.delivering_ = deliver = true;
    }
    owner_.Lock().unlock();
    if (deliver) owner_.DeliverOutbox();
}

void SIP_Control::DeliverOutbox() {
    while (true) {
        std::deque<SNotifyMsg> batch;
        {
            std::lock_guard<std::mutex> guard(outboxLock_);
            if (outbox_.empty()) {
                delivering_ = false;
                return;
            }
            batch.swap(outbox_);
        }
        // Without a sink (no window yet) the records are dropped.
        INotificationSink* sink = sink_.load();
        for (const SNotifyMsg& n : batch) {
            if (sink != nullptr) sink->Deliver(n);
        }
    }
}

int SIP_Control::PendingSink::Deliver(const SNotifyMsg& message) {
    owner_.pending_.push_back(message);
    return 0;
}

SIP_Control::SIP_Control(const Clock& clock) : CUserAgentCore(clock) {
    CUserAgentCore::SetNotificationSink(&pendingSink_);
    SetMessageHandler(this);
}

SIP_Control::~SIP_Control() {
    StopModule();
    SetMessageHandler(nullptr);
}

void SIP_Control::SetMedia(ICallMedia* media) {
    Scope scope(*this);
    media_ = media;
}

void SIP_Control::SetSink(INotificationSink* sink) {
    Scope scope(*this);
    sink_ = sink;
}

// ---- notifications ----------------------------------------------------------------------------

void SIP_Control::Notify(NotifyKind kind, std::int32_t line, std::int32_t value) {
    const std::int32_t id = line == 1 ? currentLine_ : line;
    NotifyWithPeer(kind, id, value, lines_.Peer(id));
}

void SIP_Control::NotifyWithPeer(NotifyKind kind, std::int32_t line, std::int32_t value,
                                 const std::string& peer) {
    SNotifyMsg n;
    n.kind = kind;
    n.value = value;
    n.lineId = line == 1 ? currentLine_ : line;
    n.text = SNotifyMsg::PeerText(peer);
    pending_.push_back(std::move(n));
}

std::int32_t SIP_Control::Resolve(std::int32_t line) const {
    return line <= kCurrentLineMax ? currentLine_ : line;
}

bool SIP_Control::MediaSetRemote(const CSipMessage& m) {
    if (media_ == nullptr) return true;
    return media_->SetRemote(m.sdp);
}

// ---- queries ----------------------------------------------------------------------------------

bool SIP_Control::FindActiveLine(std::int32_t* line) {
    Scope scope(*this);
    if (lines_.LineState(Resolve(*line)) > e_idle) return true;
    for (const CCallLine& l : lines_.Lines()) {
        if (l.state != e_idle) {
            *line = l.lineId;
            return true;
        }
    }
    return false;
}

bool SIP_Control::AnyLineBusy() {
    Scope scope(*this);
    const auto& all = lines_.Lines();
    return std::any_of(all.begin(), all.end(), [](const CCallLine& l) { return l.state != e_idle; });
}

bool SIP_Control::IncomingWaiting() {
    Scope scope(*this);
    return lines_.FirstLineInState(e_wait_user) != 0;
}

bool SIP_Control::FindTalkingLine(std::int32_t* line) {
    Scope scope(*this);
    if (InConversation(lines_.LineState(Resolve(*line)))) return true;
    const std::int32_t talking = lines_.FirstLineInState(e_talking);
    if (talking == 0) return false;
    *line = talking;
    return true;
}

bool SIP_Control::AnyInConversation() {
    Scope scope(*this);
    const auto& all = lines_.Lines();
    return std::any_of(all.begin(), all.end(), [](const CCallLine& l) { return InConversation(l.state); });
}

int SIP_Control::ActiveCount() {
    Scope scope(*this);
    const auto& all = lines_.Lines();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [](const CCallLine& l) { return IsActiveState(l.state); }));
}

std::string SIP_Control::DumpLines() {
    Scope scope(*this);
    return lines_.DumpLines();
}

std::vector<SIP_Control::SLineSummary> SIP_Control::LineSummaries() {
    Scope scope(*this);
    std::vector<SLineSummary> out;
    for (const CCallLine& line : lines_.Lines()) {
        if (line.state == e_idle || IsActiveState(line.state)) out.push_back({line.state, line.callId});
    }
    return out;
}

std::int32_t SIP_Control::LineState(std::int32_t line) {
    Scope scope(*this);
    return lines_.LineState(Resolve(line));
}

void SIP_Control::SetLineState(std::int32_t state, std::int32_t line) {
    Scope scope(*this);
    lines_.SetLineState(state, Resolve(line));
}

std::string SIP_Control::Peer(std::int32_t line) {
    Scope scope(*this);
    return lines_.Peer(Resolve(line));
}

std::int32_t SIP_Control::CurrentLine() {
    Scope scope(*this);
    return currentLine_;
}

std::size_t SIP_Control::LineCount() {
    Scope scope(*this);
    return lines_.Count();
}

SDtmfValues SIP_Control::DtmfValues() {
    Scope scope(*this);
    return dtmf_;
}

int SIP_Control::Register() {
    Scope scope(*this);
    return CUserAgentCore::Register();
}

int SIP_Control::Deregister() {
    Scope scope(*this);
    return CUserAgentCore::Deregister();
}
