/*
 * Drives a TypingStore through a real RealtimeConnection to a fake backend, with a manual clock so
 * that expiry can be checked to the millisecond. Inbound frames go through deliver(), which waits
 * until the connection has reported the event before a test looks at the store. Outbound
 * announcements are read back from the frames the fake recorded. The store's time moves only when
 * a test advances m_clock, and the sweep is then fired by hand. Each test starts with the chat
 * "c1" subscribed, because announcements depend on that.
 */
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/realtime/realtime_connection.h"
#include "features/typing/typing_store.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "support/fake_realtime_backend.h"
#include "support/frames_delivered.h"
#include "support/manual_clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace std::chrono_literals;

using Typing = test::FakeRealtimeBackend::Typing;

class TestTypingStore : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeRealtimeBackend> m_fake;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<RealtimeConnection> m_realtime;
    std::unique_ptr<TypingStore> m_store;
    // Optional because init() builds a new one for each test; it has to exist before the store
    // asks for its clock().
    std::optional<test::ManualClock> m_clock;
    int m_events = 0;

    // The lookup goes by object name among direct children, so it yields null if the store renames
    // its timer or parents it elsewhere.
    QTimer *sweepTimer() const {
        return m_store->findChild<QTimer *>(QStringLiteral("typingSweep"),
                                            Qt::FindDirectChildrenOnly);
    }
    // Fires the sweep as if its time had come.
    void fireSweep() {
        QTimer *timer = sweepTimer();
        QVERIFY(timer && timer->isActive());
        // Restarting with 0 makes the timer due at the next pass of the event loop, while the
        // manual clock still decides what has expired. It also overwrites interval(), so a test
        // must read the interval before calling this.
        timer->start(0);
        test::drainEvents();
    }
    // Returns once the connection has emitted eventReceived. The counter is connected after the
    // store is built, so direct connections the store made to that signal in its constructor have
    // run by the time the count rises.
    void deliver(bool started, const Typing &typing) {
        const int before = m_events;
        m_fake->sendTyping(started, typing);
        QVERIFY(test::runUntil([&] { return m_events > before; }));
    }
    // Without expiresAt the frame carries no deadline, and the store falls back to its own 8 s.
    Typing typing(const char *user, std::optional<Instant> expiresAt = std::nullopt) const {
        return Typing{QStringLiteral("c1"), QString::fromUtf8(user), expiresAt};
    }

private Q_SLOTS:
    void init() {
        m_clock.emplace(systemNow());
        m_backend = std::make_unique<test::FakeBackend>();
        m_fake = std::make_unique<test::FakeRealtimeBackend>(*m_backend);
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        QUrl socketUrl = m_backend->baseUrl();
        socketUrl.setScheme(QStringLiteral("ws"));
        socketUrl.setPath(QStringLiteral("/ws"));
        RealtimeEnvironment env;
        // A constant in place of random numbers keeps the connection's behaviour the same from run
        // to run.
        env.random = [](std::int64_t) { return std::int64_t(0); };
        m_realtime = std::make_unique<RealtimeConnection>(
            [] { return QStringLiteral("tok"); }, [] {}, [] {}, socketUrl,
            std::make_unique<WsTicketApi>(m_backend->baseUrl(), m_client.get()), false,
            std::move(env));
        // "me" is the signed-in user here; the "signed-in user" row of eventsThatAreIgnored relies
        // on that id.
        m_store = std::make_unique<TypingStore>([] { return QStringLiteral("me"); },
                                                m_realtime.get(), m_clock->clock());
        // Leaves the unique_ptr as the sole owner; a parent would delete the store a second time.
        m_store->setParent(nullptr);
        m_events = 0;
        connect(m_realtime.get(), &RealtimeConnection::eventReceived, this, [this] { ++m_events; });
        m_realtime->subscribeToChat(QStringLiteral("c1"));
        m_realtime->start();
        // Waits for the subscription itself, not just for the connection: typingIn() announces
        // nothing for a chat missing from subscribedChats().
        QVERIFY(test::runUntil([&] { return m_realtime->subscribedChats().contains(u"c1"_qs); }));
    }
    void cleanup() {
        // Users go before what they point to: the store holds the connection, the connection's
        // ticket API holds the client, and the fake refers to the backend.
        m_store.reset();
        m_realtime.reset();
        m_fake.reset();
        m_client.reset();
        m_backend.reset();
    }

    // A deadline 20 s ahead is taken as sent. One 45 s ahead, one already past and a missing one
    // are all replaced by 8 s from now, so a wrong sender clock can neither pin a typist nor hide
    // one.
    void deadlines_data() {
        QTest::addColumn<int>("expiresInMs"); // 0: none
        QTest::addColumn<int>("listedForMs");
        QTest::newRow("20 s ahead is believed") << 20000 << 20000;
        QTest::newRow("45 s ahead falls back") << 45000 << 8000;
        QTest::newRow("in the past falls back") << -1000 << 8000;
        QTest::newRow("missing falls back") << 0 << 8000;
    }
    void deadlines() {
        QFETCH(int, expiresInMs);
        QFETCH(int, listedForMs);
        QSignalSpy changed(m_store.get(), &TypingStore::changed);
        const auto expiresAt =
            expiresInMs == 0
                ? std::nullopt
                : std::optional(m_clock->now() + std::chrono::milliseconds(expiresInMs));
        deliver(true, typing("u1", expiresAt));
        QCOMPARE(m_store->typistsIn(u"c1"_qs), QSet<QString>{u"u1"_qs});
        QCOMPARE(changed.size(), 1);
        // The sweep is armed for exactly the time left until the earliest deadline, here the only
        // one.
        QCOMPARE(sweepTimer()->interval(), listedForMs);

        // In the first row the clock stands at 19 999 ms for this sweep, which must keep "u1" and
        // stay silent, and at 20 000 ms for the next, which removes it. The deadline itself
        // therefore already counts as expired.
        m_clock->advance(std::chrono::milliseconds(listedForMs - 1));
        fireSweep();
        QCOMPARE(m_store->typistsIn(u"c1"_qs).size(), 1);
        QCOMPARE(changed.size(), 1);
        m_clock->advance(1ms);
        // fireSweep() demands an active timer, so this also shows that the early sweep left the
        // timer running.
        fireSweep();
        QVERIFY(m_store->typistsIn(u"c1"_qs).isEmpty());
        QCOMPARE(changed.size(), 2);
        // With nobody listed there is nothing to wait for, so the timer must not keep waking the
        // application.
        QVERIFY(!sweepTimer()->isActive());
    }

    void refreshesAndLateEvents() {
        QSignalSpy changed(m_store.get(), &TypingStore::changed);
        Typing first = typing("u1");
        first.occurredAt = m_clock->now();
        deliver(true, first);
        m_clock->advance(2s);
        Typing again = typing("u1");
        again.occurredAt = m_clock->now();
        deliver(true, again);
        QCOMPARE(changed.size(), 1); // a refresh does not notify
        // The 8 s count from the second event; had the first deadline stayed, 6000 ms would be
        // left.
        QCOMPARE(sweepTimer()->interval(), 8000);

        Typing lateStop = typing("u1");
        // With the first start at 0 s and the refresh at 2 s, this stop happened at -3 s. It is
        // older than both, so it must not remove a typist who has started since.
        lateStop.occurredAt = m_clock->now() - 5s;
        deliver(false, lateStop);
        QCOMPARE(m_store->typistsIn(u"c1"_qs).size(), 1);

        Typing stop = typing("u1");
        // The clock has not moved since the refresh, so the two carry the same time. A stop that
        // ties with the last start still counts; only an older one is dropped.
        stop.occurredAt = m_clock->now();
        deliver(false, stop);
        QVERIFY(m_store->typistsIn(u"c1"_qs).isEmpty());
        QCOMPARE(changed.size(), 2);
    }

    // Of the version rows only the number 2 is refused: an absent version and the text "1" are
    // both accepted.
    void eventsThatAreIgnored_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("version"); // JSON text, empty: absent
        QTest::addColumn<bool>("scoped");
        QTest::addColumn<bool>("listed");
        QTest::newRow("version 2") << "u1"
                                   << "2" << true << false;
        QTest::newRow("no version") << "u1"
                                    << "" << true << true;
        QTest::newRow("version as text") << "u1"
                                         << "\"1\"" << true << true;
        QTest::newRow("signed-in user") << "me"
                                        << "1" << true << false;
        QTest::newRow("chat id in data") << "u1"
                                         << "1" << false << true;
    }
    void eventsThatAreIgnored() {
        QFETCH(QString, user);
        QFETCH(QString, version);
        QFETCH(bool, scoped);
        QFETCH(bool, listed);
        Typing t{u"c1"_qs, user};
        // Parsing the cell as JSON keeps the number 2 apart from the string "1", and an empty cell
        // leaves the field out of the frame.
        t.version = version.isEmpty() ? std::nullopt : std::optional(parseJson(version.toUtf8()));
        t.scoped = scoped;
        // deliver() succeeds for the ignored rows too, since the connection still reports the
        // event; the dropping happens in the store.
        deliver(true, t);
        QCOMPARE(m_store->typistsIn(u"c1"_qs).contains(user), listed);
    }

    // The loop calls typingIn() at 0, 200, up to 1800 ms and leaves the clock at 2000 ms. Only the
    // call at 0 and the one at 3000 ms announce, which makes two frames out of eleven calls.
    void announcementsAreThrottled() {
        for (int i = 0; i < 10; ++i) {
            m_store->typingIn(u"c1"_qs);
            m_clock->advance(200ms);
        }
        m_clock->advance(1s); // 3 s after the first
        m_store->typingIn(u"c1"_qs);
        QVERIFY(
            test::runUntil([&] { return m_fake->framesOfType(u"typing.start"_qs).size() == 2; }));
        m_store->stoppedTypingIn(u"c1"_qs);
        // The second stop has no announcement left to take back, so it must not send a frame.
        m_store->stoppedTypingIn(u"c1"_qs);
        QVERIFY(
            test::runUntil([&] { return m_fake->framesOfType(u"typing.stop"_qs).size() == 1; }));
        // A stop forgets the last announcement: the next keystroke announces.
        m_store->typingIn(u"c1"_qs);
        QVERIFY(
            test::runUntil([&] { return m_fake->framesOfType(u"typing.start"_qs).size() == 3; }));
        // runUntil() ends at the first moment the count fits and would miss a surplus frame.
        // Waiting for everything sent to arrive makes the count below final.
        QVERIFY(test::framesDelivered(*m_realtime, *m_fake));
        QCOMPARE(m_fake->framesOfType(u"typing.stop"_qs).size(), 1);
        // Comparing the raw text also fixes the order of the keys and rules out extra fields.
        QCOMPARE(m_fake->rawFramesOfType(u"typing.start"_qs).first(),
                 u"{\"type\":\"typing.start\",\"version\":1,\"chatId\":\"c1\"}"_qs);
    }

    // "c2" is never subscribed, so neither call may reach the wire. The wait for delivery comes
    // first, because a check for no frames proves nothing while some could still be under way.
    void unconfirmedChatAnnouncesNothing() {
        m_store->typingIn(u"c2"_qs);
        m_store->stoppedTypingIn(u"c2"_qs);
        QVERIFY(test::framesDelivered(*m_realtime, *m_fake));
        QVERIFY(m_fake->framesOfType(u"typing.start"_qs).isEmpty());
        QVERIFY(m_fake->framesOfType(u"typing.stop"_qs).isEmpty());
    }

    void droppedConnectionClearsAtOnce() {
        deliver(true, typing("u1"));
        m_store->typingIn(u"c1"_qs);
        QVERIFY(
            test::runUntil([&] { return m_fake->framesOfType(u"typing.start"_qs).size() == 1; }));
        QSignalSpy changed(m_store.get(), &TypingStore::changed);
        // Has to come before the close: otherwise the new connection could be ready again before
        // the test sees the status change.
        m_fake->setAutoReady(false);
        m_fake->closeWith(1011);
        QVERIFY(test::runUntil([&] { return m_realtime->status() != RealtimeStatus::ready; }));
        QVERIFY(m_store->typistsIn(u"c1"_qs).isEmpty());
        QCOMPARE(changed.size(), 1);
        QVERIFY(!sweepTimer()->isActive());

        // Back again: the first keystroke after the confirmation announces
        // at once, although less than 3 s passed.
        QVERIFY(test::runUntil([&] { return m_fake->acceptedSockets() == 2; }));
        m_fake->sendReady();
        QVERIFY(test::runUntil([&] {
            return m_realtime->status() == RealtimeStatus::ready &&
                   m_realtime->subscribedChats().contains(u"c1"_qs);
        }));
        // The manual clock has stood still since the first announcement, so a second frame can
        // only appear if the drop made the store forget it.
        m_store->typingIn(u"c1"_qs);
        QVERIFY(
            test::runUntil([&] { return m_fake->framesOfType(u"typing.start"_qs).size() == 2; }));
    }

    void disposeSilences() {
        QSignalSpy changed(m_store.get(), &TypingStore::changed);
        m_store->dispose();
        // The connection is still alive and reports the event, so deliver() passes although the
        // disposed store takes no notice.
        deliver(true, typing("u1"));
        test::drainEvents();
        QVERIFY(m_store->typistsIn(u"c1"_qs).isEmpty());
        QCOMPARE(changed.size(), 0);
    }

    void sentences_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("sentence"); // empty: none
        QTest::newRow("one") << QStringList{u"Анна"_qs} << u"Анна печатает…"_qs;
        QTest::newRow("two") << QStringList{u"Анна"_qs, u"Борис"_qs}
                             << u"Анна и Борис печатают…"_qs;
        // Two names are spelled out and the rest are counted: 4 - 2 = 2.
        QTest::newRow("four") << QStringList{u"Анна"_qs, u"Борис"_qs, u"Вера"_qs, u"Глеб"_qs}
                              << u"Анна, Борис и ещё 2 печатают…"_qs;
        QTest::newRow("blank only") << QStringList{QString(), u"   "_qs} << QString();
        // A blank name is skipped before counting, so two remain. A name that is kept is not
        // trimmed, hence the leading space in the expected sentence.
        QTest::newRow("blank then two")
            << QStringList{u" "_qs, u" Анна"_qs, u"Борис"_qs} << u" Анна и Борис печатают…"_qs;
    }
    void sentences() {
        QFETCH(QStringList, names);
        QFETCH(QString, sentence);
        QCOMPARE(typingSentence(names).value_or(QString()), sentence);
        // value_or() makes a missing sentence look like an empty one, so presence is checked on
        // its own.
        QCOMPARE(typingSentence(names).has_value(), !sentence.isEmpty());
    }
};

// Runs without a GUI application; the core event loop is enough for the timers and sockets used
// here.
QTEST_GUILESS_MAIN(TestTypingStore)
#include "test_typing_store.moc"
