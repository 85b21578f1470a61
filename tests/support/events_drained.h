#pragma once

#include <QCoreApplication>
#include <QEventLoop>

namespace velmorix::test {

// Runs what the event loop already holds: posted calls (a zero-delay
// single shot, a queued resume) and whatever they post in turn, and timers
// already due. Nothing that is still to come (an answer on its way, a timer
// not yet due) is waited for: a check after it sees the state that what was
// queued left, not the state some time later.
inline void drainEvents() {
    // A posted call may start a zero-delay timer whose slot posts again.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    QCoreApplication::sendPostedEvents();
}

} // namespace velmorix::test
