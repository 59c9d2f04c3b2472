/*
 * Creates one QSocketNotifier per descriptor the source reports, at construction only, and calls
 * the source's OnReadable whenever any of them fires.
 */
#include "ui/PollNotifier.h"

CPollNotifier::CPollNotifier(IPollSource& source, QObject* parent) : QObject(parent), source_(source) {
    for (const pollfd& fd : source_.PollDescriptors()) {
        // Only a POLLOUT-only descriptor is watched for writing; any with POLLIN is watched for
        // reading.
        const bool write = (fd.events & POLLOUT) && !(fd.events & POLLIN);
        auto notifier =
            std::make_unique<QSocketNotifier>(fd.fd, write ? QSocketNotifier::Write : QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this] { source_.OnReadable(); });
        notifiers_.push_back(std::move(notifier));
    }
}
