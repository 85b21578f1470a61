/*
 * Tests the in-process method channels: how a handler's reply comes back to the caller, and which
 * handler a call reaches. A call goes through a messenger that keeps host handlers and app
 * handlers apart under the same channel name. answerOf waits for a call and turns its result or
 * exception into a plain struct, so that the cases can compare kinds and codes. Besides direct
 * answers, the cases cover replies that are kept, dropped or given twice, and handlers that vanish
 * or replace themselves.
 */
#include "core/channels/channel_names.h"
#include "core/channels/method_channel.h"
#include "support/await_task.h"
#include "support/events_drained.h"

#include <QTest>
#include <QTimer>

#include <optional>
#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// What a call came back with, flattened for comparison.
struct Answer {
    QString kind; // "value", "error", "missing"
    // The returned value for "value", the exception's details for "error", empty for "missing".
    QVariant value;
    QString code;
};

// Takes the task over and blocks until it ends. Exceptions other than the two caught here pass
// through to the caller.
Answer answerOf(QCoro::Task<QVariant> task) {
    try {
        return {u"value"_s, test::awaitTask(std::move(task)), {}};
    } catch (const PlatformException &e) {
        return {u"error"_s, e.details(), e.code()};
    } catch (const MissingPluginException &) {
        return {u"missing"_s, {}, {}};
    }
}

} // namespace

class TestMethodChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The value column is compared only in rows of the kind "value"; in the others its empty
    // QVariant is a filler.
    void answersEachKind_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("code");
        QTest::newRow("value") << "value"
                               << "value" << QVariant(42) << "";
        QTest::newRow("null") << "null"
                              << "value" << QVariant() << "";
        QTest::newRow("error") << "error"
                               << "error" << QVariant() << "E_CODE";
        QTest::newRow("not implemented") << "notImplemented"
                                         << "missing" << QVariant() << "";
        QTest::newRow("handler throws") << "throw"
                                        << "error" << QVariant() << "HANDLER_FAILED";
        // The handler has no branch for "drop": it returns without touching the reply, whose
        // destruction then ends the call with NO_ANSWER.
        QTest::newRow("reply dropped") << "drop"
                                       << "error" << QVariant() << "NO_ANSWER";
        QTest::newRow("first answer wins") << "twice"
                                           << "value" << QVariant(1) << "";
    }
    void answersEachKind() {
        QFETCH(QString, mode);
        QFETCH(QString, kind);
        QFETCH(QVariant, value);
        QFETCH(QString, code);
        ChannelMessenger messenger;
        MethodChannel channel(u"test/channel"_s, &messenger);
        QVariant seenArgs;
        channel.setMethodCallHandler([&](const MethodCall &call, MethodReply reply) {
            seenArgs = call.arguments;
            if (mode == u"value")
                reply.success(42);
            else if (mode == u"null")
                reply.success();
            else if (mode == u"error")
                reply.error(u"E_CODE"_s, u"failed"_s);
            else if (mode == u"notImplemented")
                reply.notImplemented();
            else if (mode == u"throw")
                throw std::runtime_error("boom");
            else if (mode == u"twice") {
                // The caller must see 1. The error and the second success come after the call has
                // been answered and have no effect.
                reply.success(1);
                reply.error(u"LATE"_s, u"ignored"_s);
                reply.success(2);
            }
        });
        const Answer answer = answerOf(channel.invokeMethod(u"m"_s, true));
        QCOMPARE(answer.kind, kind);
        QCOMPARE(answer.code, code);
        if (kind == u"value")
            QCOMPARE(answer.value, value);
        // Checked for each mode, since the arguments are stored before the handler answers, throws
        // or drops the reply.
        QCOMPARE(seenArgs, QVariant(true));
    }

    // Channels nobody answers on this platform, and a removed handler.
    void unansweredChannelsAreMissing() {
        ChannelMessenger messenger;
        for (const QString &name :
             {channels::gazeboCallService(), channels::gazeboPip(), channels::updater()})
            QCOMPARE(answerOf(messenger.invokeMethod(name, u"start"_s)).kind, u"missing"_s);

        {
            // The inner scope ends the channel's life, and its destructor takes the handler out of
            // the messenger.
            MethodChannel window(channels::window(), &messenger);
            window.setMethodCallHandler([](const MethodCall &, MethodReply r) { r.success(); });
            QVERIFY(messenger.hasHandler(channels::window()));
        }
        // The owner is gone: nothing may call into it any more.
        QVERIFY(!messenger.hasHandler(channels::window()));
        QCOMPARE(
            answerOf(messenger.invokeMethod(channels::window(), u"setFullScreen"_s, true)).kind,
            u"missing"_s);
    }

    // Calls from the host reach the app's handler, never the host's own one of
    // the same channel, and the other way round.
    void hostCallsReachTheAppSide() {
        ChannelMessenger messenger;
        MethodChannel host(channels::systemIdle(), &messenger);
        host.setMethodCallHandler([](const MethodCall &, MethodReply r) { r.success(7); });
        // The host's handler is registered under this very name, yet a call towards the app does
        // not fall back to it.
        QCOMPARE(answerOf(host.invokeAppMethod(u"systemSuspend"_s)).kind, u"missing"_s);
        QStringList heard;
        {
            MethodChannel app(channels::systemIdle(), &messenger);
            app.setAppCallHandler([&](const MethodCall &call, MethodReply r) {
                heard << call.method;
                r.success();
            });
            QCOMPARE(answerOf(host.invokeAppMethod(u"systemSuspend"_s)).kind, u"value"_s);
            // The opposite direction: the app's call gets the 7 of the host's handler, and heard
            // gains no entry from it.
            QCOMPARE(answerOf(app.invokeMethod(u"idleMilliseconds"_s)).value, QVariant(7));
        }
        QCOMPARE(heard, QStringList{u"systemSuspend"_s});
        // Destroying the app's channel removes the app side alone; the host's handler is still in
        // place.
        QVERIFY(!messenger.hasAppHandler(channels::systemIdle()));
        QVERIFY(messenger.hasHandler(channels::systemIdle()));
        QCOMPARE(answerOf(host.invokeAppMethod(u"systemResume"_s)).kind, u"missing"_s);
    }

    // A handler may keep the reply and answer on a later turn; the caller waits.
    void lateAnswersResumeTheCaller() {
        ChannelMessenger messenger;
        std::optional<MethodReply> kept;
        messenger.setHandler(u"late"_s,
                             [&](const MethodCall &, MethodReply reply) { kept = reply; });
        bool finished = false;
        QVariant result;
        // The lambda captures nothing and takes pointers instead: a coroutine copies its
        // parameters into its frame, whereas captures would die with the temporary lambda at the
        // end of this statement.
        auto waiter = [](ChannelMessenger *m, bool *done, QVariant *out) -> QCoro::Task<void> {
            *out = co_await m->invokeMethod(u"late"_s, u"m"_s);
            *done = true;
        }(&messenger, &finished, &result);
        // Gives a premature answer the chance to show up before finished is checked.
        test::drainEvents();
        QVERIFY(!finished);
        QVERIFY(kept && !kept->isAnswered());
        QTimer::singleShot(10, [&] { kept->success(7); });
        test::awaitTask(std::move(waiter));
        QVERIFY(finished);
        QCOMPARE(result, QVariant(7));

        // Dropping a kept reply late still ends the call, as an error.
        kept.reset();
        // This call fills kept again. Ten milliseconds later the reset destroys that last copy of
        // the reply, and the waiting call ends.
        auto dropped = messenger.invokeMethod(u"late"_s, u"m"_s);
        QTimer::singleShot(10, [&] { kept.reset(); });
        const Answer answer = answerOf(std::move(dropped));
        QCOMPARE(answer.code, u"NO_ANSWER"_s);
    }

    // A handler that replaces itself mid-call finishes the call it started.
    void handlerMayReplaceItself() {
        ChannelMessenger messenger;
        MethodChannel channel(u"self"_s, &messenger);
        channel.setMethodCallHandler([&](const MethodCall &, MethodReply reply) {
            // Replaces the function that is running right now. The reply belongs to the call and
            // not to the handler, so it still works on the next line.
            channel.setMethodCallHandler({});
            reply.success(u"done"_s);
        });
        QCOMPARE(answerOf(channel.invokeMethod(u"m"_s)).value, QVariant(u"done"_s));
        QCOMPARE(answerOf(channel.invokeMethod(u"m"_s)).kind, u"missing"_s);
    }
};

QTEST_GUILESS_MAIN(TestMethodChannel)
#include "test_method_channel.moc"
