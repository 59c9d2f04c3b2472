/*
 * Keeps one list of shared entries under a recursive mutex; each entry is either a stored datagram
 * awaiting its answer or a line timer. Add and AddTimer append an entry and then call the added
 * listener outside the lock. Tick ages every entry and, under the lock, picks what is due; it then
 * calls the host after releasing the lock. OnAnswer, Cancel and CancelTimers remove entries
 * matched by Call-ID and transaction key. StepsUntilDue reads the same counters that Tick
 * advances, which tells the timer how long it may sleep.
 */
#include "sip/RetransManager.h"

#include <algorithm>

#include "app/Log.h"
#include "sip/SipHeader.h"
#include "sip/SipMessageKind.h"

namespace {

// The interval multiplier after the count became `count` (2 after the first resend).
std::int32_t Multiplier(std::int32_t kind, std::int32_t count, std::int32_t current) {
    switch (kind) {
        case e_req_invite:
            // 2, 4, 8, 16, 32, then unchanged.
            if (count >= 2 && count <= 6) return 1 << (count - 1);
            return current;
        // The interval starts equal to the base, so `current` is 1 and these kinds resend every
        // T1.
        case e_req_subscribe:
        case e_req_notify:
            return current;
        default:
            // 2, 4, then 8.
            return count >= 4 ? 8 : 1 << (count - 1);
    }
}

}  // namespace

// A zero or negative T1 falls back to 1000 ms, as SetT1 does.
CRetransManager::CRetransManager(std::int32_t t1Ms) : t1_(t1Ms > 0 ? t1Ms : 1000) {}

// Entries still pending are dropped without any exhaustion report.
CRetransManager::~CRetransManager() {
    Clear();
}

void CRetransManager::SetT1(std::int32_t t1Ms) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    t1_ = t1Ms > 0 ? t1Ms : 1000;
}

std::int32_t CRetransManager::T1() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return t1_;
}

bool CRetransManager::IsStoredKind(std::int32_t kind) {
    return MaxCount(kind) > 0;
}

// `count` starts at 1 for the first send, so 7 allows six resends. For an INVITE that means sends
// at 0, 1, 3, 7, 15, 31 and 63 s.
std::int32_t CRetransManager::MaxCount(std::int32_t kind) {
    switch (kind) {
        case e_rsp_ok:
        case e_rsp_fail:
        case e_rsp_redirect:
        case e_req_cancel:
        case e_req_bye:
            return 11;
        case e_req_invite:
        case e_req_info:
        case e_req_subscribe:
        case e_req_notify:
            return 7;
        case e_req_register:
            return 4;
        default:
            return 0;  // UPDATE, OPTIONS, ACK, MESSAGE, PRACK, provisional answers, unknown
    }
}

bool CRetransManager::StopsEntry(std::int32_t stored, std::int32_t received) {
    switch (stored) {
        case e_rsp_ok:
        case e_rsp_fail:
        case e_rsp_redirect:
            return received == e_req_ack;
        case e_req_invite:
            // Provisional responses also match here; OnAnswer then decides whether the INVITE only
            // becomes proceeding.
            return IsResponseKind(received);
        case e_req_cancel:
        case e_req_bye:
        case e_req_info:
            // Any final answer ends a non-INVITE transaction (RFC 3261 17.1.2.2).
            return received == e_rsp_ok || received == e_rsp_fail || received == e_rsp_redirect;
        case e_req_register:
        case e_req_subscribe:
        case e_req_notify:
            return received == e_rsp_ok || received == e_rsp_fail;
        default:
            return false;
    }
}

std::string CRetransManager::CallIdOf(const CSipMessage& message) {
    // The encoded line is preferred; the value field is used only when the message was never
    // encoded.
    if (!message.callId.text.empty()) return std::string(message.callId.Value());
    return message.callId.value;
}

// Copies are decoded, so the message itself is left unchanged. A nonzero Decode result leaves that
// part of the key at its defaults (0, e_unknown, empty branch).
CRetransManager::TransactionKey CRetransManager::KeyOf(const CSipMessage& message) {
    TransactionKey key;
    SCSeq cseq = message.cseq;
    if (cseq.text.empty() || cseq.Decode() == 0) {
        key.cseqNumber = cseq.number;
        key.cseqMethod = cseq.method;
    }
    SVia via = message.via;
    if (via.text.empty() || via.Decode() == 0) key.branch = via.branch;
    return key;
}

bool CRetransManager::Add(const CSipMessage& message, std::int32_t kind, const char* data, int length,
                          std::int32_t lineId, const SDestination* to, std::int32_t finalDeadlineMs) {
    if (!IsStoredKind(kind)) return false;
    auto entry = std::make_shared<RetransEntry>();
    entry->message = message;
    entry->kind = kind;
    entry->maxCount = MaxCount(kind);
    entry->lineId = lineId;
    if (to != nullptr) entry->to = *to;
    // Only an INVITE can enter the proceeding state; other kinds are never held past a provisional
    // answer.
    entry->finalDeadlineMs = kind == e_req_invite ? finalDeadlineMs : 0;
    entry->callId = CallIdOf(message);
    const TransactionKey key = KeyOf(message);
    entry->cseqNumber = key.cseqNumber;
    entry->cseqMethod = key.cseqMethod;
    // A stored answer keeps an empty branch, so OnAnswer's branch comparison never rejects an ACK
    // for it.
    if (!IsResponseKind(kind)) entry->branch = key.branch;
    if (data != nullptr && length > 0) {
        entry->data.assign(data, std::min<std::size_t>(static_cast<std::size_t>(length), kMaxData));
    }
    std::function<void()> added;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // T1 is read under the lock, so a concurrent SetT1 applies wholly to this entry or not at
        // all.
        entry->baseInterval = entry->interval = t1_;
        entries_.push_back(std::move(entry));
        added = added_;
    }
    // The listener is copied under the lock and called after release, so it may itself call into
    // the list.
    if (added) added();
    return true;
}

void CRetransManager::AddTimer(LineTimerKind kind, std::int32_t lineId, const std::string& callId,
                               std::int32_t delayMs) {
    auto entry = std::make_shared<RetransEntry>();
    entry->kind = kind;
    entry->lineId = lineId;
    entry->callId = callId;
    entry->maxCount = 1;
    // A delay of 30 ms becomes 100, so the timer comes due on the first Tick at the earliest.
    entry->interval = entry->baseInterval = std::max<std::int32_t>(delayMs, kTickMs);
    std::function<void()> added;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        entries_.push_back(std::move(entry));
        added = added_;
    }
    if (added) added();
}

namespace {

bool IsLineTimer(std::int32_t kind) {
    return kind >= e_timer_retry_reinvite;
}

}  // namespace

// The result is a ceiling division: 250 ms left gives (250 + 99) / 100 = 3 steps. An entry that is
// done or out of tries counts as 1, because Tick gives it up on its next step.
std::optional<std::int32_t> CRetransManager::StepsUntilDue() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::optional<std::int32_t> first;
    for (const auto& e : entries_) {
        std::int32_t steps = 1;  // given up on the next step
        std::int32_t left = -1;
        if (IsLineTimer(e->kind)) {
            left = e->interval - e->elapsed;
        } else if (e->proceeding) {
            left = e->finalDeadlineMs - e->ageMs;
        } else if (!e->done && e->count < e->maxCount) {
            left = e->interval - e->elapsed;
        }
        if (left > 0) steps = std::max<std::int32_t>(1, (left + kTickMs - 1) / kTickMs);
        if (!first || steps < *first) first = steps;
        // No entry can be due sooner than 1 step, so scanning further is pointless.
        if (*first == 1) break;
    }
    return first;
}

void CRetransManager::SetAddedListener(std::function<void()> listener) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    added_ = std::move(listener);
}

int CRetransManager::OnAnswer(const CSipMessage& received, std::int32_t receivedKind) {
    const std::string callId = CallIdOf(received);
    // Without this check, a message with no Call-ID would match entries whose own Call-ID is
    // empty.
    if (callId.empty()) return 0;  // an empty Call-ID never matches
    const TransactionKey key = KeyOf(received);
    const bool response = IsResponseKind(receivedKind);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    int stopped = 0;
    std::erase_if(entries_, [&](const std::shared_ptr<RetransEntry>& e) {
        if (!StopsEntry(e->kind, receivedKind) || e->callId != callId) return false;
        if (e->cseqNumber != key.cseqNumber) return false;
        if (response) {
            // The answer's CSeq names the request it answers (RFC 3261 17.1.3).
            if (e->cseqMethod != key.cseqMethod) return false;
            // The branch is compared only when both sides carry one.
            if (!e->branch.empty() && !key.branch.empty() && e->branch != key.branch) return false;
        }
        // `finalDeadlineMs` is nonzero only for INVITEs. The entry stays in the list and is
        // counted only on its first transition to proceeding.
        if (e->finalDeadlineMs > 0 && (receivedKind == e_rsp_try || receivedKind == e_rsp_ring)) {
            // Proceeding: no more resends, but the final answer is still awaited.
            if (!e->proceeding) ++stopped;
            e->proceeding = true;
            return false;
        }
        // Tick may still hold this entry in a pending action; `done` makes it skip the resend.
        e->done = true;
        ++stopped;
        return true;
    });
    return stopped;
}

int CRetransManager::CancelTimers(std::string_view callId) {
    if (callId.empty()) return 0;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return static_cast<int>(std::erase_if(entries_, [&](const std::shared_ptr<RetransEntry>& e) {
        return IsLineTimer(e->kind) && e->callId == callId;
    }));
}

int CRetransManager::Cancel(std::int32_t kind, std::string_view callId) {
    if (callId.empty()) return 0;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto removed = std::erase_if(entries_, [&](const std::shared_ptr<RetransEntry>& e) {
        if (e->kind != kind || e->callId != callId) return false;
        // This also stops a resend that Tick has already collected but not yet sent.
        e->done = true;
        return true;
    });
    return static_cast<int>(removed);
}

void CRetransManager::Tick(std::int32_t elapsedMs, IRetransHost& host) {
    struct Action {
        bool exhausted;
        std::shared_ptr<RetransEntry> entry;
    };
    std::vector<Action> actions;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            RetransEntry& e = **it;
            e.ageMs += elapsedMs;
            if (IsLineTimer(e.kind) || e.proceeding) {
                // A timer is due, or a request still without its final answer runs out of time.
                e.elapsed += elapsedMs;
                // A line timer runs from its own `elapsed`, while a proceeding request runs from
                // its first send (`ageMs`).
                const bool due = IsLineTimer(e.kind) ? e.elapsed >= e.interval : e.ageMs >= e.finalDeadlineMs;
                if (due) {
                    actions.push_back({true, *it});
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
                continue;
            }
            if (!e.done && e.count < e.maxCount) {
                e.elapsed += elapsedMs;
                if (e.elapsed >= e.interval) {
                    // With base 1000 for an INVITE, the first resend makes count 2 and current
                    // multiplier 1000/1000 = 1. The new interval is then 2000, so the next resend
                    // falls at 3 s.
                    e.elapsed = 0;
                    ++e.count;
                    e.interval = e.baseInterval *
                                 Multiplier(e.kind, e.count, e.interval / std::max(1, e.baseInterval));
                    actions.push_back({false, *it});
                }
                ++it;
            } else {
                // Given up on the first tick after the last resend, without waiting out its interval.
                actions.push_back({true, *it});
                it = entries_.erase(it);
            }
        }
    }
    for (const Action& a : actions) {
        try {
            if (a.exhausted) {
                host.OnRetransExhausted(*a.entry);
            } else if (!a.entry->done && !a.entry->proceeding) {
                const int length = static_cast<int>(a.entry->data.size());
                // `count` was already raised, so a failed send still uses up a try.
                if (host.ReSendMsg(a.entry->data.data(), length, *a.entry) <= 0 && length > 0) {
                    LogInfo("Tick()", "resend failed; counted as sent");
                }
            }
        } catch (const std::exception& error) {
            LogError("CRetransManager::Tick()", error.what());
        } catch (...) {
            LogError("CRetransManager::Tick()", "There is an excepion occured!");
        }
    }
}

std::size_t CRetransManager::Size() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return entries_.size();
}

// The entries are copies, so later Ticks do not change the snapshot.
std::vector<RetransEntry> CRetransManager::Entries() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<RetransEntry> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(*e);
    return out;
}

// Entries are removed without calling the host's exhaustion report.
void CRetransManager::Clear() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    entries_.clear();
}
