// The one process-wide lock of the media layer: every stream, stream-set and voice-engine
// operation made by them runs under it, and the operations nest.
#pragma once

#include <mutex>

std::recursive_mutex& MediaLock();

using MediaLockGuard = std::lock_guard<std::recursive_mutex>;
