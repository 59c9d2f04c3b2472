// The one process-wide lock of the media layer: every stream, stream-set and voice-engine
// operation made by them runs under it, and the operations nest.
//
// Lock order: the SIP agent's lock (sip/UserAgentCore.h) before this one. The agent asks the
// stream set for offers and answers while it holds its own lock; code holding this lock never
// calls into the SIP agent.
#pragma once

#include <mutex>

std::recursive_mutex& MediaLock();

using MediaLockGuard = std::lock_guard<std::recursive_mutex>;
