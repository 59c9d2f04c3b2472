/*
 * Keeps one record per dialog in a list and finds it by Call-ID. FindOrCreate builds a record from
 * a dialog's first message and updates it from later ones, so the record's stored message and its
 * CSeq counters always reflect the last message matched. IsFreshFor, IsOutOfOrder and
 * IsRetransmission judge a received message against those counters and the recent request keys
 * that RememberRequest notes. FillRequest and FillResponse then copy the record's Call-ID, From,
 * To, CSeq, Via and route set into an outgoing message. A line must already exist, normally from a
 * FindOrCreate or FindByCallId on the same message, before it can be filled.
 */
#include "sip/CallManager.h"

#include <algorithm>
#include <vector>

#include "sip/SipIdentifiers.h"
#include "sip/SipText.h"

namespace {

// Records of a received message parse their fields only when asked; an outgoing message that
// was never encoded has its fields and no text.
SCSeq CSeqOf(const CSipMessage& m) {
    // A CSeq that fails to decode reads as number 0 with method e_unknown, so it compares below
    // every real number; a record with no text keeps its fields as they were set.
    SCSeq c = m.cseq;
    if (!c.text.empty() && c.Decode() != 0) {
        c.number = 0;
        c.method = e_unknown;
    }
    return c;
}

// Decodes only when there is text; a decode failure is ignored and the copy keeps whatever fields
// it had.
SFromTo Decoded(const SFromTo& record) {
    SFromTo r = record;
    if (!r.text.empty()) r.Decode();
    return r;
}

SVia ViaOf(const CSipMessage& m) {
    SVia v = m.via;
    if (!v.text.empty()) v.Decode();
    return v;
}

// Returns 0 both without an RSeq and when it does not decode; callers treat 0 as "no RSeq".
std::int32_t RSeqOf(const CSipMessage& m) {
    if (!m.IsPresentExt(SipBitExt::kRSeq)) return 0;
    SRSeq r = m.rseq;
    return r.Decode() == 0 ? r.value : 0;
}

// The kinds whose CSeq Build records as firstLocalCSeq on a line we open ourselves.
bool IsDialogRequestKind(std::int32_t kind) {
    return kind == e_req_invite || kind == e_req_cancel || kind == e_req_register ||
           kind == e_req_subscribe || kind == e_req_notify;
}

// The Record-Route entries of a message, one per line, in message order.
std::vector<std::string> RouteEntries(const CSipMessage& m) {
    std::vector<std::string> entries;
    std::string_view text = m.recordRoute.text;
    // The text holds one Record-Route line per entry, split on '\n'; the last line may lack the
    // newline, which ends the loop, and a line with an empty value adds nothing.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        const std::string_view value = SipHeader::ValueOf(line);
        if (!value.empty()) entries.emplace_back(value);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return entries;
}

}  // namespace

const char* LineStateName(std::int32_t state) {
    // Indexed by the CallLineState value, so the entries must stay in enum order; a new state
    // needs both a name here and a bound below.
    static const char* const kNames[] = {
        "e_idle",
        "e_wait_user",
        "e_wait_auth_invite",
        "e_wait_auth_proxy",
        "e_wait_ring",
        "e_wait_200",
        "e_wait_200ack",
        "e_talking",
        "e_wait_ack_redirect",
        "e_wait_ack_fail",
        "e_reinvite_failed",
        "e_reinvite_auth",
        "e_reinvite_proxy",
    };
    if (state < 0 || state > e_reinvite_proxy) return "unknown";
    return kNames[state];
}

// With text, the tag runs from just after ";tag=" (found case-insensitively, 5 characters) to the
// first ';', blank, line end, '>' or ','. For example, "To: <sip:a@h>;tag=x9;foo" gives "x9", and
// text without ";tag=" gives an empty tag.
std::string TagOf(const SFromTo& record) {
    if (record.text.empty()) return record.tag;
    const std::string_view text = record.text;
    const std::size_t at = siptext::FindNoCase(text, ";tag=");
    if (at == std::string_view::npos) return {};
    std::string_view tag = text.substr(at + 5);
    tag = tag.substr(0, tag.find_first_of("; \t\r\n>,"));
    return std::string(tag);
}

std::int32_t CCallManager::FindDialog(const CSipMessage& m) const {
    const std::string callId = CallIdOf(m);
    // The first line with the Call-ID decides: a tag mismatch returns 0 rather than trying further
    // lines, and a missing tag on either side counts as a match.
    for (const CCallLine& line : lines_) {
        if (!SameCallId(line.callId, callId)) continue;
        const std::string ours = TagOf(line.local);
        const std::string theirs = TagOf(line.remote);
        // In an answer our tag is in From, since we sent the request; in a request it is in To.
        const std::string ourSide = TagOf(m.IsResponse() ? m.from : m.to);
        if (!ours.empty() && !ourSide.empty() && ours != ourSide) return 0;
        if (!m.IsResponse()) {
            const std::string farSide = TagOf(m.from);
            if (!theirs.empty() && !farSide.empty() && theirs != farSide) return 0;
        }
        return line.lineId;
    }
    return 0;
}

std::string CCallManager::CallIdOf(const CSipMessage& message) {
    if (!message.callId.text.empty()) {
        return std::string(siptext::Trim(SipHeader::ValueOf(message.callId.text)));
    }
    return std::string(siptext::Trim(message.callId.value));
}

// Because an empty Call-ID never matches, a message without one finds no line.
bool CCallManager::SameCallId(std::string_view a, std::string_view b) {
    return !a.empty() && a == b;
}

std::int32_t CCallManager::NextId() {
    // Ids wrap from 32767 to 1112; a line that lived through a whole round keeps its id and the
    // new line takes the next free one.
    for (int tries = 0; tries <= kLastLineId - kFirstLineId; ++tries) {
        // Restarts at kFirstLineId when the last id is at the top or below 1111. For example,
        // 32767 gives 1112, the initial 1111 gives 1112, and 5000 gives 5001.
        lastId_ = (lastId_ >= kLastLineId || lastId_ < kFirstLineId - 1) ? kFirstLineId : lastId_ + 1;
        if (Find(lastId_) == nullptr) return lastId_;
    }
    // Reached only when every id in the range is taken; callers treat 0 as "no line".
    return 0;
}

CCallLine* CCallManager::Find(std::int32_t id) {
    for (CCallLine& line : lines_) {
        if (line.lineId == id) return &line;
    }
    return nullptr;
}

const CCallLine* CCallManager::Find(std::int32_t id) const {
    for (const CCallLine& line : lines_) {
        if (line.lineId == id) return &line;
    }
    return nullptr;
}

CCallLine* CCallManager::FindByCallIdText(std::string_view callId) {
    for (CCallLine& line : lines_) {
        if (SameCallId(line.callId, callId)) return &line;
    }
    return nullptr;
}

std::int32_t CCallManager::FindIdByCallId(std::string_view callId) const {
    for (const CCallLine& line : lines_) {
        if (SameCallId(line.callId, callId)) return line.lineId;
    }
    return 0;
}

void CCallManager::TakeRouteAndContact(CCallLine& line, const CSipMessage& m, bool fromRemote) {
    // Without a Record-Route that decodes, the line keeps its previous route set.
    if (m.HasRecordRoute() && !m.recordRoute.text.empty()) {
        SRecordRoute rr = m.recordRoute;
        if (rr.Decode() == 0) {
            std::vector<std::string> entries = RouteEntries(m);
            // A route set learned from a response runs in the reverse order (RFC 3261 12.1.2).
            if (m.IsResponse()) std::reverse(entries.begin(), entries.end());
            std::string value;
            for (const std::string& e : entries) {
                if (!value.empty()) value += ", ";
                value += e;
            }
            // lr is set when ";lr" appears anywhere in the joined value, so one loose-routing
            // entry makes FillRequest use loose routing.
            line.routeSet.hasRoute = !value.empty();
            line.routeSet.value = value;
            // Falls back to the record's own first field when no entry came out of the text.
            line.routeSet.first = entries.empty() ? rr.first : entries.front();
            line.routeSet.more = rr.more;
            line.routeSet.lr = value.find(";lr") != std::string::npos;
        }
    }
    // Only the far end's messages set remoteContact, and only when their Contact decodes.
    if (fromRemote && m.IsPresent(SipBit::kContact) && !m.contact.text.empty()) {
        SContact c = m.contact;
        if (c.Decode() == 0) line.remoteContact = c;
    }
}

void CCallManager::Build(CCallLine& line, const CSipMessage& m, bool fromRemote) {
    line.callId = CallIdOf(m);
    line.message = m;
    // A new line starts in e_idle with both counters at 1; for our own message they are
    // overwritten just below.
    line.localCSeq = line.inviteCSeq = 1;
    line.state = e_idle;
    line.fromRemote = fromRemote;
    const SCSeq cseq = CSeqOf(m);
    const std::int32_t kind = m.startLine.kind;
    if (fromRemote) {
        // ACK and CANCEL do not count as the far end's requests, so the next real request is not
        // judged against them.
        if (!IsResponseKind(kind)) line.hasRemoteRequest = kind != e_req_ack && kind != e_req_cancel;
        if (IsResponseKind(kind)) {
            line.lastRemoteCSeq = cseq.number;
            // An answer means we sent the request, so its To is the far party and its From is us.
            line.remote = m.to;
            line.local = m.from;
        } else if (kind == e_req_invite) {
            line.remote = Decoded(m.from);
            line.peer = line.remote.uri.user;
            line.local = m.to;
            line.via = ViaOf(m);
            line.lastRemoteRequestCSeq = cseq.number;
            line.lastRemoteRequestMethod = kind;
        } else if (kind == e_req_register) {
            line.local = m.from;
            line.remote = m.to;
            // A REGISTER from the far end gets a freshly generated tag on our To record, so
            // requests sent on the line carry it.
            if (!line.remote.text.empty()) line.remote.text += ";tag=" + SipIdGenerator().Tag();
            line.lastRemoteRequestCSeq = cseq.number;
            line.lastRemoteRequestMethod = kind;
        } else {
            line.lastRemoteRequestCSeq = cseq.number;
            line.lastRemoteRequestMethod = kind;
        }
    } else {
        // The CSeq of our first request seeds the counters; FillRequest increments from this
        // number.
        line.localCSeq = line.inviteCSeq = cseq.number;
        if (IsDialogRequestKind(kind)) line.firstLocalCSeq = cseq.number;
        if (kind == e_req_invite || kind == e_req_register || kind == e_req_subscribe ||
            kind == e_req_notify) {
            line.local = m.from;
            line.remote = m.to;
            line.via = ViaOf(m);
        }
    }
    // Set whichever branch ran, because FillRequest always writes local as From and remote as To.
    line.local.isFrom = true;
    line.remote.isFrom = false;
    TakeRouteAndContact(line, m, fromRemote);
}

void CCallManager::Update(CCallLine& line, const CSipMessage& m, bool fromRemote) {
    line.message = m;
    const SCSeq cseq = CSeqOf(m);
    const std::int32_t kind = m.startLine.kind;
    if (fromRemote) {
        if (IsResponseKind(kind)) {
            // A far end answer replaces remote with its To, which picks up the tag the far end
            // chose.
            line.remote = m.to;
            line.remote.isFrom = false;
            line.lastRemoteCSeq = cseq.number;
        } else if (kind != e_req_ack && kind != e_req_cancel) {
            line.lastRemoteRequestCSeq = cseq.number;
            line.lastRemoteRequestMethod = kind;
            line.hasRemoteRequest = true;
        }
    } else if (kind == e_req_invite) {
        // A new INVITE of ours moves firstLocalCSeq forward, so IsFreshFor judges answers to
        // earlier requests stale.
        line.localCSeq = line.inviteCSeq = line.firstLocalCSeq = cseq.number;
        line.via = ViaOf(m);
    } else if (kind != e_req_ack && kind != e_req_cancel && !IsResponseKind(kind)) {
        line.localCSeq = line.firstLocalCSeq = cseq.number;
    }
    TakeRouteAndContact(line, m, fromRemote);
}

std::int32_t CCallManager::FindOrCreate(const CSipMessage& message, bool fromRemote) {
    const std::string callId = CallIdOf(message);
    if (callId.empty()) return 0;
    // An existing line is updated, never rebuilt; the kMaxLines limit only stops new lines.
    if (CCallLine* line = FindByCallIdText(callId)) {
        Update(*line, message, fromRemote);
        return line->lineId;
    }
    if (lines_.size() >= kMaxLines) return 0;
    const std::int32_t id = NextId();
    if (id == 0) return 0;
    CCallLine& line = lines_.emplace_back();
    line.lineId = id;
    Build(line, message, fromRemote);
    return id;
}

std::int32_t CCallManager::FindByCallId(const CSipMessage& message, bool fromRemote) {
    CCallLine* line = FindByCallIdText(CallIdOf(message));
    // 1 is below kFirstLineId, so it is never a real line's id.
    if (line == nullptr) return 1;
    Update(*line, message, fromRemote);
    return line->lineId;
}

std::int32_t CCallManager::LineState(std::int32_t id) const {
    const CCallLine* line = Find(id);
    // -1 tells a missing line apart from every state, which are all 0 or above.
    return line == nullptr ? -1 : line->state;
}

void CCallManager::SetLineState(std::int32_t state, std::int32_t id) {
    if (CCallLine* line = Find(id)) line->state = state;
}

std::int32_t CCallManager::FirstLineInState(std::int32_t state) const {
    for (const CCallLine& line : lines_) {
        if (line.state == state) return line.lineId;
    }
    return 0;
}

std::string CCallManager::Peer(std::int32_t id) {
    CCallLine* line = Find(id);
    if (line == nullptr) return {};
    // The far party's user is worked out once from the remote record and cached on the line.
    if (line->peer.empty()) {
        const SFromTo remote = Decoded(line->remote);
        line->peer = remote.uri.user;
    }
    return line->peer;
}

bool CCallManager::RemoveById(std::int32_t id) {
    const auto it =
        std::find_if(lines_.begin(), lines_.end(), [id](const CCallLine& l) { return l.lineId == id; });
    if (it == lines_.end()) return false;
    // Only the first match is erased.
    lines_.erase(it);
    return true;
}

bool CCallManager::RemoveByCallId(std::string_view callId) {
    const auto it = std::find_if(lines_.begin(), lines_.end(),
                                 [callId](const CCallLine& l) { return SameCallId(l.callId, callId); });
    if (it == lines_.end()) return false;
    lines_.erase(it);
    return true;
}

bool CCallManager::IsFresh(const CSipMessage& message) {
    std::int32_t id = 0;
    return IsFreshFor(message, &id);
}

bool CCallManager::IsFreshFor(const CSipMessage& message, std::int32_t* id) {
    *id = 0;
    const CCallLine* line = FindByCallIdText(CallIdOf(message));
    if (line == nullptr) return true;
    *id = line->lineId;
    const SCSeq received = CSeqOf(message);
    const SCSeq stored = CSeqOf(line->message);
    const std::int32_t kind = message.startLine.kind;
    switch (kind) {
        case e_rsp_try:
        case e_rsp_ok:
        case e_rsp_fail:
        case e_rsp_redirect:
            // An answer is judged against our own requests only.
            if (received.method != stored.method) return true;
            // An answer numbered below our latest request answers an earlier one and counts as
            // stale.
            if (received.number < line->firstLocalCSeq) return false;
            // A duplicate only when it repeats the last answer's number and the stored message is
            // an answer of the same kind. For example, a second 200 with CSeq 5 after the first
            // 200 with CSeq 5 was stored is stale.
            if (received.number == line->lastRemoteCSeq && kind == line->message.startLine.kind) return false;
            return true;
        case e_rsp_ring:
            if (received.method == stored.method && received.number == line->inviteCSeq) {
                const std::int32_t rseq = RSeqOf(message);
                // A reliable provisional answer whose RSeq is not above the stored one's is a
                // copy: stored RSeq 2 with a new RSeq 2 is stale, while a new RSeq 3 is fresh.
                if (rseq != 0 && rseq <= RSeqOf(line->message)) return false;
            }
            return true;
        case e_req_ack:
            return true;
        case e_req_cancel:
            // A CANCEL repeats the number of the INVITE it cancels; only a second copy is stale.
            if (line->message.startLine.kind != e_req_cancel) return true;
            // For example, a stored CANCEL with CSeq 4 makes another CANCEL with CSeq 4 stale.
            return received.number != stored.number;
        default:
            // The far end's requests count in their own space (RFC 3261 12.2.2): a request is
            // new when its number is above the last request received on the dialog, or equal to
            // it with another method (only a lower number is out of order).
            return !line->hasRemoteRequest || line->lastRemoteRequestCSeq < received.number ||
                   (line->lastRemoteRequestCSeq == received.number && line->lastRemoteRequestMethod != kind);
    }
}

namespace {

CCallLine::SRequestKey KeyOf(const CSipMessage& request) {
    // The key is the top Via branch, the CSeq number and the start-line kind.
    return {ViaOf(request).branch, CSeqOf(request).number, request.startLine.kind};
}

}  // namespace

bool CCallManager::IsRetransmission(const CSipMessage& request) const {
    const CCallLine* line = nullptr;
    const std::string callId = CallIdOf(request);
    // Unlike the other lookups, the last line with the Call-ID is taken.
    for (const CCallLine& l : lines_) {
        if (SameCallId(l.callId, callId)) line = &l;
    }
    if (line == nullptr) return false;
    const CCallLine::SRequestKey key = KeyOf(request);
    // A request without a branch is never taken for a retransmission.
    return !key.branch.empty() && std::find(line->recentRequests.begin(), line->recentRequests.end(), key) !=
                                      line->recentRequests.end();
}

void CCallManager::RememberRequest(std::int32_t id, const CSipMessage& request) {
    CCallLine* line = Find(id);
    if (line == nullptr) return;
    constexpr std::size_t kKept = 8;
    // Only the 8 newest keys are kept; the oldest is dropped first.
    if (line->recentRequests.size() >= kKept) line->recentRequests.erase(line->recentRequests.begin());
    line->recentRequests.push_back(KeyOf(request));
}

bool CCallManager::IsOutOfOrder(const CSipMessage& request) const {
    const std::string callId = CallIdOf(request);
    for (const CCallLine& line : lines_) {
        if (!SameCallId(line.callId, callId)) continue;
        // The first line with the Call-ID decides; before any far end request on the line, nothing
        // is out of order.
        return line.hasRemoteRequest && CSeqOf(request).number < line.lastRemoteRequestCSeq;
    }
    return false;
}

bool CCallManager::FillRequest(CSipMessage& out, std::int32_t id) {
    CCallLine* line = Find(id);
    if (line == nullptr) return false;
    const std::int32_t kind = out.startLine.kind;

    out.callId.Clear();
    // The Call-ID comes from the line, so every request on it shares one, whatever the caller set.
    out.callId.value = line->callId;

    out.from = line->local;
    out.from.isFrom = true;
    // keepText makes a record with text go out verbatim, tags included.
    out.from.keepText = !out.from.text.empty();
    out.to = line->remote;
    out.to.isFrom = false;
    out.to.keepText = !out.to.text.empty();

    if (kind == e_req_ack) {
        // An ACK takes the stored message's number, so the stored message must be the answer being
        // acknowledged.
        out.cseq.number = CSeqOf(line->message).number;
    } else if (kind == e_req_cancel) {
        out.cseq.number = line->inviteCSeq;
    } else {
        // Every other request takes the next local number; at INT32_MAX the counter stops and the
        // number repeats.
        if (line->localCSeq < INT32_MAX) ++line->localCSeq;
        out.cseq.number = line->localCSeq;
    }
    out.cseq.method = kind;
    out.cseq.keepText = false;

    const bool storedIsOk = line->message.startLine.kind == e_rsp_ok;
    // An ACK to a non-2xx answer and a CANCEL keep the INVITE's Via, branch included, so they
    // match its transaction. Every other request gets a single Via with a fresh branch, and UDP
    // when no transport is set.
    if ((kind == e_req_ack && !storedIsOk) || kind == e_req_cancel) {
        out.via = line->via;
        out.via.keepText = !out.via.text.empty();
    } else {
        out.via = line->via;
        out.via.keepText = false;
        out.via.moreLines.clear();
        if (out.via.transport.empty()) out.via.transport = "UDP";
        out.via.branch = SipIdGenerator().Branch();
    }

    if (line->routeSet.hasRoute) {
        out.route.Clear();
        // Loose routing sends the whole route set as Route and, when the remote contact has a
        // user, puts the contact in the request URI.
        if (line->routeSet.lr) {
            out.route.value = line->routeSet.value;
            if (!line->remoteContact.uri.user.empty()) {
                out.startLine.uri.user = line->remoteContact.uri.user;
                out.startLine.uri.host = line->remoteContact.uri.host;
                out.startLine.uri.port = line->remoteContact.uri.port;
            }
        } else {
            // Strict routing puts the first route's URI, taken from inside '<' and '>', into the
            // request URI. For example, "<sip:p1;lr>" gives "sip:p1;lr"; the remote contact's host
            // and port are then appended as the last Route entry.
            std::string first = line->routeSet.first;
            const std::size_t lt = first.find('<');
            const std::size_t gt = first.find('>');
            if (lt != std::string::npos && gt != std::string::npos && gt > lt)
                first = first.substr(lt + 1, gt - lt - 1);
            out.startLine.uri.SetVerbatim(first);
            std::string value = line->routeSet.value;
            if (!line->remoteContact.uri.host.empty()) {
                value += ", <sip:" + line->remoteContact.uri.host;
                if (line->remoteContact.uri.port != 0)
                    value += ":" + std::to_string(line->remoteContact.uri.port);
                value += ">";
            }
            out.route.value = value;
        }
        out.SetPresent(SipBit::kRoute);
    }
    // Every filled request carries Max-Forwards 70.
    out.maxForwards.value = 70;
    out.SetPresent(SipBit::kMaxForwards);
    return true;
}

bool CCallManager::FillResponse(CSipMessage& out, std::int32_t id) {
    CCallLine* line = Find(id);
    if (line == nullptr) return false;
    // The stored message is the request being answered, so From, CSeq and Via are copied from it.
    const CSipMessage& stored = line->message;
    out.callId.Clear();
    out.callId.value = line->callId;
    out.from = stored.from;
    out.from.isFrom = true;
    out.from.keepText = true;
    std::string toLine = stored.to.text;
    // A To tag is added to any answer other than 100 when the stored To has none.
    if (out.startLine.status != 100 && siptext::FindNoCase(toLine, "tag=") == std::string::npos) {
        // Our side of a dialog the far end opened keeps the one tag we gave it first.
        if (line->fromRemote && siptext::FindNoCase(line->local.text, "tag=") != std::string::npos) {
            toLine = "To: " + std::string(SipHeader::ValueOf(line->local.text));
        } else {
            // When we have no tag on our side yet, one is generated, with the status passed along.
            SipIdGenerator().AddToTag(toLine, out.startLine.status);
        }
        // Stored back so that later answers on the line carry the same To tag.
        line->message.to.text = toLine;
        if (line->fromRemote) {
            line->local.Clear();
            line->local.text = toLine;
            line->local.isFrom = true;
        }
    }
    out.to.Clear();
    out.to.isFrom = false;
    out.to.text = toLine;
    out.to.keepText = true;
    out.cseq = stored.cseq;
    out.cseq.keepText = !out.cseq.text.empty();
    out.via = stored.via;
    out.via.keepText = !out.via.text.empty();
    // Record-Route is echoed only when the line has a route set and the stored request carried
    // one.
    if (line->routeSet.hasRoute && stored.HasRecordRoute()) {
        out.recordRoute = stored.recordRoute;
        out.recordRoute.keepText = true;
        out.SetPresent(SipBit::kRecordRoute);
    }
    return true;
}

std::string CCallManager::DumpLines() const {
    std::string out;
    for (const CCallLine& line : lines_) {
        // Only the states listed here are written out, one line each with its state name and
        // Call-ID line; lines in other states are left out.
        switch (line.state) {
            case e_idle:
            case e_wait_user:
            case e_wait_ring:
            case e_wait_200:
            case e_wait_200ack:
            case e_talking:
                out += LineStateName(line.state);
                out += ' ';
                out +=
                    line.message.callId.text.empty() ? "Call-ID: " + line.callId : line.message.callId.text;
                out += "\n";
                break;
            default:
                break;
        }
    }
    return out;
}
