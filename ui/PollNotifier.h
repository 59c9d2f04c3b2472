// Watches the descriptors of an IPollSource (a mixer control) on the Qt event loop: one
// QSocketNotifier per descriptor, and OnReadable when one of them is ready. Nothing polls on a
// timer; a change made elsewhere wakes the loop.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <vector>

#include "media/PollSource.h"

class CPollNotifier : public QObject {
    Q_OBJECT
public:
    CPollNotifier(IPollSource& source, QObject* parent = nullptr);
    // True when the source gave descriptors to watch.
    bool Watching() const { return !notifiers_.empty(); }

private:
    IPollSource& source_;
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
};
