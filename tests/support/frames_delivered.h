#pragma once

#include "features/realtime/realtime_connection.h"
#include "support/await_task.h"
#include "support/fake_realtime_backend.h"

#include <QCoreApplication>

namespace velmorix::test {

// Lets what the event loop already holds run, then sends a marker frame on
// `connection` and waits until the server has it. Frames go out in order on
// one socket, so every frame sent before the marker has then arrived too: a
// check that a frame was not sent holds because the later one is in, not
// because time passed. False when the connection is not ready or the marker
// did not arrive.
inline bool framesDelivered(RealtimeConnection &connection, FakeRealtimeBackend &fake) {
    static int marks = 0;
    QCoreApplication::sendPostedEvents();
    const QString mark = QString::number(++marks);
    if (!connection.send(QStringLiteral(R"({"type":"test.mark","n":"%1"})").arg(mark)))
        return false;
    return runUntil([&] {
        const QList<Json> sent = fake.framesOfType(QStringLiteral("test.mark"));
        return !sent.isEmpty() && stringField(sent.last(), "n") == mark;
    });
}

} // namespace velmorix::test
