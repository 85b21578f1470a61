/*
 * Tests WindowsUpdater against a scripted channel that stands in for the native side. Calls from
 * the updater are recorded and answered by method name, and calls in the other direction are made
 * by invoking the handler the updater installed. The tests follow the order start, busy state and
 * update check, then the request to prepare for an update, which is confirmed only if the
 * application's stop callback answers true. The last two tests check the built-in feed settings
 * and the lookup of an updater through parent objects.
 */
#include "core/errors.h"
#include "diagnostics_log.h"
#include "features/updates/update_settings.h"
#include "features/updates/updater_scope.h"
#include "features/updates/windows_updater.h"
#include "support/await_task.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// One recorded call. The arguments keep the shape they were sent in: a map for "start", a bare
// bool for "setBusy".
struct Call {
    QString method;
    QVariant arguments;
};

// Records every call and answers from a script: by method, a reply; the
// default "not implemented".
class FakeChannel final : public UpdaterChannel {
public:
    QCoro::Task<ChannelReply> invoke(QString method, QVariant arguments) override {
        // Recorded before the throw, so a call that fails still shows up in the list.
        calls.push_back({method, arguments});
        if (method == throwOn)
            throw std::runtime_error("codec broke");
        co_return replies.value(method, ChannelReply::notImplemented());
    }
    // Kept so that a test can play the native side by calling it; it stays empty until the updater
    // installs one.
    void setCallHandler(CallHandler handler) override { this->handler = std::move(handler); }

    QStringList methods() const {
        QStringList names;
        for (const Call &call : calls)
            names << call.method;
        return names;
    }

    std::vector<Call> calls;
    QHash<QString, ChannelReply> replies;
    // The one method whose invoke() throws; set it before the call is made.
    QString throwOn;
    CallHandler handler;
};

QCoro::Task<bool> answer(bool value) {
    co_return value;
}
// The type matters more than the text: the updater logs the failure as reason=StateError.
QCoro::Task<bool> failWithStateError() {
    throw StateError("database busy");
    // Never reached; it makes this a coroutine, so the error surfaces when the task is awaited.
    co_return true;
}

} // namespace

class TestWindowsUpdater : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aDisabledUpdaterStaysSilent() {
        auto channel = std::make_shared<FakeChannel>();
        // The channel would answer true, so the silence below comes from the disabled flag and not
        // from a refused start.
        channel->replies.insert(u"start"_s, ChannelReply::of(true));
        WindowsUpdater updater(channel, UpdateSettings::feedUrl(), UpdateSettings::publicKey(),
                               false);
        test::awaitTask(updater.start([] { return answer(true); }));
        test::awaitTask(updater.setBusy(true));
        test::awaitTask(updater.checkNow());
        QVERIFY(channel->calls.empty());
        QVERIFY(!channel->handler);
        QVERIFY(!updater.started());
    }

    // Whatever the native side answers to "start", only a boolean true counts.
    void startsOnlyOnATrueAnswer_data() {
        QTest::addColumn<ChannelReply>("reply");
        QTest::addColumn<bool>("started");
        QTest::newRow("true") << ChannelReply::of(true) << true;
        QTest::newRow("false") << ChannelReply::of(false) << false;
        // An invalid QVariant stands for a reply that carries no value.
        QTest::newRow("no answer") << ChannelReply::of(QVariant()) << false;
        QTest::newRow("error") << ChannelReply::error(u"E"_s, u"boom"_s) << false;
        QTest::newRow("no native handler") << ChannelReply::notImplemented() << false;
    }
    void startsOnlyOnATrueAnswer() {
        QFETCH(ChannelReply, reply);
        QFETCH(bool, started);
        auto channel = std::make_shared<FakeChannel>();
        channel->replies.insert(u"start"_s, reply);
        WindowsUpdater updater(channel, QUrl(u"https://dl.test/downloads/windows/appcast.xml"_s),
                               u"KEY"_s, true);
        QSignalSpy spy(&updater, &WindowsUpdater::startedChanged);
        test::awaitTask(updater.start([] { return answer(true); }));
        QVERIFY(channel->handler); // installed all the same
        QCOMPARE(updater.started(), started);
        // The signal reports a change, so a start that leaves started() false must not emit it.
        QCOMPARE(spy.count(), started ? 1 : 0);
        QCOMPARE(channel->calls.at(0).arguments.toMap(),
                 (QVariantMap{{u"feedUrl"_s, u"https://dl.test/downloads/windows/appcast.xml"_s},
                              {u"publicKey"_s, u"KEY"_s}}));

        // After a failed start both calls complete without error but reach no channel; the list of
        // methods below then ends at "start".
        test::awaitTask(updater.setBusy(true));
        test::awaitTask(updater.checkNow());
        if (started) {
            QCOMPARE(channel->methods(),
                     (QStringList{u"start"_s, u"setBusy"_s, u"checkForUpdates"_s}));
            QCOMPARE(channel->calls.at(1).arguments, QVariant(true));
        } else {
            QCOMPARE(channel->methods(), QStringList{u"start"_s});
        }
    }

    // An exception from the channel reaches whoever awaits start(), whereas an error reply only
    // leaves the updater not started.
    void aBrokenChannelFailsTheCaller() {
        auto channel = std::make_shared<FakeChannel>();
        channel->throwOn = u"start"_s;
        WindowsUpdater updater(channel, UpdateSettings::feedUrl(), UpdateSettings::publicKey(),
                               true);
        (void)test::awaitFailure<std::runtime_error>(updater.start([] { return answer(true); }));
        QVERIFY(!updater.started());
    }

    // The native side announces an install: the shutdown is confirmed only
    // when the application stopped its work.
    void confirmsTheShutdownOnlyAfterAStop_data() {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("stopped") << u"true"_s << true << QStringList();
        QTest::newRow("refused") << u"false"_s << false << QStringList();
        QTest::newRow("failed") << u"throw"_s << false
                                << QStringList{u"update.shutdown_failed reason=StateError"_s};
    }
    void confirmsTheShutdownOnlyAfterAStop() {
        QFETCH(QString, stop);
        QFETCH(bool, confirmed);
        QFETCH(QStringList, events);
        test::DiagnosticsLog log;
        auto channel = std::make_shared<FakeChannel>();
        channel->replies.insert(u"start"_s, ChannelReply::of(true));
        WindowsUpdater updater(channel, UpdateSettings::feedUrl(), UpdateSettings::publicKey(),
                               true);
        // Counts the stop requests, to show that an unknown method causes none and
        // "prepareForUpdate" exactly one.
        int stops = 0;
        test::awaitTask(updater.start([&stops, stop] {
            ++stops;
            return stop == u"throw" ? failWithStateError() : answer(stop == u"true");
        }));

        test::awaitTask(channel->handler(u"somethingElse"_s, {}));
        QCOMPARE(stops, 0);
        const QVariant result = test::awaitTask(channel->handler(u"prepareForUpdate"_s, {}));
        // The reply is empty in all three cases, so the native side learns the outcome only from
        // whether "confirmShutdown" arrives.
        QVERIFY(!result.isValid());
        QCOMPARE(stops, 1);
        QCOMPARE(channel->methods().contains(u"confirmShutdown"_s), confirmed);
        QCOMPARE(log.events(), events);
    }

    void buildSettingsAreUsable() {
        const QUrl feed = UpdateSettings::feedUrl();
        QCOMPARE(feed.scheme(), u"https"_s);
        QVERIFY(!feed.host().isEmpty());
        QCOMPARE(feed.path(), u"/downloads/windows/appcast.xml"_s);
        const QString key = UpdateSettings::publicKey();
        // 32 bytes fill eleven groups of three, the last one padded, and each group becomes four
        // Base64 characters: 11 * 4 = 44.
        QCOMPARE(key.size(), 44);
        // By default the decoder skips characters outside the alphabet; with this flag a mistyped
        // key fails instead.
        const auto decoded =
            QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(decoded);
        QCOMPARE(decoded.decoded.size(), 32);
    }

    void scopeHandsOutTheNearestUpdater() {
        WindowsUpdater updater(std::make_shared<UnavailableUpdaterChannel>(), {}, {}, false);
        WindowsUpdater other(std::make_shared<UnavailableUpdaterChannel>(), {}, {}, false);
        UpdaterScope scope(&updater);
        // The leaf finds the scope through its parent. It is declared after the scope and so
        // destroyed before it; the other way round, the scope would delete an object on the stack.
        QObject leaf(&scope);
        QCOMPARE(UpdaterScope::maybeOf(&leaf), &updater);
        QSignalSpy spy(&scope, &UpdaterScope::dependentsChanged);
        // Setting the same updater again must not notify, or dependents would refresh for nothing.
        scope.setUpdater(&updater);
        QCOMPARE(spy.count(), 0);
        scope.setUpdater(&other);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(UpdaterScope::maybeOf(&leaf), &other);
        // With no scope among its parents the lookup answers null, so callers of maybeOf() have to
        // allow for that.
        QObject stranger;
        QCOMPARE(UpdaterScope::maybeOf(&stranger), nullptr);
    }
};

// No GUI is needed, as the native side is played by the fake channel.
QTEST_GUILESS_MAIN(TestWindowsUpdater)
#include "test_windows_updater.moc"
