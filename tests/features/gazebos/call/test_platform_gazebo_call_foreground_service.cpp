/*
 * Tests the call service's two directions over an in-process messenger. Calls from the native side
 * enter through invokeAppMethod and reach the installed action handler, while calls the service
 * sends out land in a recording handler that plays the native side. Tests compare the handler
 * count with the recorded calls to see which actions were accepted and acknowledged. A handler has
 * to be installed before an action or a readiness request can have its full effect.
 */
#include "core/channels/channel_names.h"
#include "features/gazebos/call/platform_gazebo_call_foreground_service.h"
#include "support/await_task.h"
#include "support/events_drained.h"

#include <QTest>

#include <stdexcept>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {
// A complete action that the service accepts. Tests change or remove one entry at a time, so a
// refusal can be traced to that entry.
QVariantMap validAction() {
    return {{u"gazeboId"_s, u"g1"_s},
            {u"sessionNonce"_s, u"n1"_s},
            {u"generation"_s, qint64(7)},
            {u"actionId"_s, u"a1"_s},
            {u"action"_s, u"setMicrophoneEnabled"_s},
            {u"microphoneEnabled"_s, true}};
}

struct Harness {
    // Declared before the service, which holds a pointer to it, so that it is destroyed after the
    // service.
    ChannelMessenger messenger;
    QStringList sent; // what reached the native side
    int handled = 0;
    bool handlerFails = false;
    std::optional<bool> lastFlag;
    std::unique_ptr<PlatformGazeboCallForegroundService> service;

    Harness() {
        // The lambda captures this, so a Harness has to stay where it was built.
        messenger.setHandler(
            channels::gazeboCallService(), [this](const MethodCall &call, MethodReply reply) {
                // Records the method and the action id joined by a colon: an acknowledgement of a1
                // becomes "ackAction:a1", and a call without an id ends in the bare colon, as in
                // "ready:".
                sent << call.method + u':' + call.arguments.toMap().value(u"actionId"_s).toString();
                reply.success();
            });
        service = std::make_unique<PlatformGazeboCallForegroundService>(&messenger);
    }
    void installHandler() {
        service->setOnAction([this](QString, QString, std::int64_t, GazeboForegroundCallAction,
                                    std::optional<bool> flag) -> QCoro::Task<void> {
            // Counted before the possible throw, so a failing handler still shows up as called.
            ++handled;
            lastFlag = flag;
            if (handlerFails)
                throw std::runtime_error("handler failed");
            co_return;
        });
    }
    // Plays the native side calling the app and waits for the answer, so effects that come before
    // the reply can be checked right after it.
    QVariant callIn(const QString &method, QVariant arguments = {}) {
        return awaitTask(
            messenger.invokeAppMethod(channels::gazeboCallService(), method, std::move(arguments)));
    }
};
} // namespace

class TestPlatformGazeboCallForegroundService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pins the desktop answers: prepare and prepareScreenCapture succeed, start reports false, and
    // an audio activation change is answered with false. None of them may reach the native side.
    void desktopAnswers() {
        Harness h;
        QVERIFY(awaitTask(h.service->prepare(u"g"_s, 1, false, u"n"_s,
                                             GazeboForegroundCallState::connected, u"t"_s)));
        QVERIFY(!awaitTask(h.service->start(u"g"_s, 1, false, u"n"_s,
                                            GazeboForegroundCallState::connected, u"t"_s)));
        QVERIFY(awaitTask(h.service->prepareScreenCapture()));
        QCOMPARE(h.callIn(u"audioActivationChanged"_s, QVariantMap{{u"active"_s, true}}),
                 QVariant(false));
        QVERIFY(h.sent.isEmpty());
    }

    // An empty key leaves the valid action as it is, and an invalid QVariant removes the key
    // instead of replacing its value.
    void actionArguments_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("handled");
        QTest::newRow("valid") << QString() << QVariant() << true;
        QTest::newRow("generation 0") << u"generation"_s << QVariant(0) << false;
        // The number has to arrive as a number: the text "7" is refused although it would convert
        // to the valid generation 7.
        QTest::newRow("generation as text") << u"generation"_s << QVariant(u"7"_s) << false;
        QTest::newRow("empty actionId") << u"actionId"_s << QVariant(u""_s) << false;
        QTest::newRow("unknown action") << u"action"_s << QVariant(u"mute"_s) << false;
        QTest::newRow("gazeboId not text") << u"gazeboId"_s << QVariant(3) << false;
        QTest::newRow("microphone flag missing") << u"microphoneEnabled"_s << QVariant() << false;
        // The microphone flag is still present in this row, so an extra flag does not make a
        // hang-up invalid.
        QTest::newRow("hangUp") << u"action"_s << QVariant(u"hangUp"_s) << true;
    }

    void actionArguments() {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, handled);
        Harness h;
        h.installHandler();
        QVariantMap args = validAction();
        if (!key.isEmpty()) {
            if (value.isValid())
                args.insert(key, value);
            else
                args.remove(key);
        }
        h.callIn(u"action"_s, args);
        QCOMPARE(h.handled, handled ? 1 : 0);
        // A refused action gets no acknowledgement either, so "generation 0" leaves both the count
        // at 0 and the list empty.
        QCOMPARE(h.sent, handled ? QStringList{u"ackAction:a1"_s} : QStringList{});
    }

    // The flag is required for setMicrophoneEnabled but optional for a hang-up, where the handler
    // receives an empty optional.
    void hangUpWithoutAFlagIsHandled() {
        Harness h;
        h.installHandler();
        QVariantMap args = validAction();
        args.insert(u"action"_s, u"hangUp"_s);
        args.remove(u"microphoneEnabled"_s);
        h.callIn(u"action"_s, args);
        QCOMPARE(h.handled, 1);
        QVERIFY(!h.lastFlag);
    }

    // The acknowledgement must go out even when the handler throws.
    void failingHandlerIsStillAcknowledged() {
        Harness h;
        h.installHandler();
        h.handlerFails = true;
        h.callIn(u"action"_s, validAction());
        QCOMPARE(h.sent, QStringList{u"ackAction:a1"_s});
    }

    void readyOnlyWithAHandler() {
        Harness h;
        h.callIn(u"requestReady"_s);
        // Lets queued work run first, so that a late "ready" would be seen by the check below.
        drainEvents();
        QVERIFY(h.sent.isEmpty());
        h.installHandler();
        h.callIn(u"requestReady"_s);
        // The readiness message may go out after the request was answered, hence the wait.
        QVERIFY(runUntil([&] { return h.sent == QStringList{u"ready:"_s}; }));
        h.service->setOnAction({}); // a disposed controller clears it
        h.callIn(u"requestReady"_s);
        drainEvents();
        // Still the one message from before: clearing the handler makes the service silent again.
        QCOMPARE(h.sent.size(), 1);
    }

    // No channel handler is set here, so the acknowledgement has no receiver. The action must
    // still be handled and the call must still finish.
    void noNativeSideIsHarmless() {
        ChannelMessenger messenger;
        PlatformGazeboCallForegroundService service(&messenger);
        int handled = 0;
        service.setOnAction([&](QString, QString, std::int64_t, GazeboForegroundCallAction,
                                std::optional<bool>) -> QCoro::Task<void> {
            ++handled;
            co_return;
        });
        awaitTask(
            messenger.invokeAppMethod(channels::gazeboCallService(), u"action"_s, validAction()));
        QCOMPARE(handled, 1);
    }
};

QTEST_GUILESS_MAIN(TestPlatformGazeboCallForegroundService)
#include "test_platform_gazebo_call_foreground_service.moc"
