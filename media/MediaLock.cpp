/*
 * Hands out one process-wide recursive mutex, built on first use.
 */
#include "media/MediaLock.h"

std::recursive_mutex& MediaLock() {
    static std::recursive_mutex lock;
    return lock;
}
