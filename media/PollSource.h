// Something that waits on file descriptors: the owner's event loop (a QSocketNotifier per
// descriptor, or the agent's poll) watches the descriptors and calls OnReadable when one of them
// is ready, so nothing polls on a timer.
#pragma once

#include <poll.h>

#include <vector>

class IPollSource {
public:
    virtual ~IPollSource() = default;
    virtual std::vector<pollfd> PollDescriptors() const = 0;
    virtual void OnReadable() = 0;
};
