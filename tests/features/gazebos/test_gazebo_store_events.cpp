// The store's realtime intake event by event: the account scope, the
// ordering gate and its buffer, list-item reduction, recording state and the
// reporter's generation check. No session: nothing recovers by itself.
#include "features/gazebos/data/gazebo_store.h"
#include "gazebo_fixtures.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

// Lets a Json value travel through QVariant, which addColumn<Json> and QFETCH need in
// ignoredEvents. It stands at global scope because the macro specialises a Qt template.
Q_DECLARE_METATYPE(velmorix::Json)

namespace velmorix {
// Reaches into the store's own state, so a test can place it at a chosen sequence and feed it
// frames without a socket or a session.
class GazeboStoreTestAccess {
public:
    // The result of tryFrom is dereferenced unchecked, so a frame must be one it accepts. Even the
    // shortest frames here carry a type.
    static void deliver(GazeboStore &store, const Json &frame) {
        store.onEvent(*SocketEvent::tryFrom(frame));
    }
    // Sets by hand what a finished recovery would leave behind: lastSequence counts as applied, so
    // the next event in order is lastSequence + 1. The intake buffer is not touched, and theGate
    // relies on that to drain an event buffered earlier.
    static void goLive(GazeboStore &store, std::int64_t lastSequence) {
        store.m_lastSequence = lastSequence;
        store.m_recoveryState = GazeboRecoveryState::live;
        store.m_hasLoaded = true;
    }
    static std::optional<std::int64_t> lastSequence(const GazeboStore &store) {
        return store.m_lastSequence;
    }
    static int buffered(const GazeboStore &store) { return store.m_intake.buffered(); }
    static bool overflowPending(const GazeboStore &store) {
        return store.m_intake.overflowPending();
    }
    static void drain(GazeboStore &store) { store.m_intake.drain(); }
    static void report(GazeboStore &store, const QString &line) { store.report(line); }
};
} // namespace velmorix

namespace {

using Access = GazeboStoreTestAccess;

// Matches the u1 and w1 that the callbacks in init return. ignoredEvents changes one field of it
// at a time to get reason=account_scope.
const Json accountScope{{"type", "account"}, {"id", "u1"}, {"workspaceId", "w1"}};

// The id follows from the sequence unless given: sequence 42 becomes "e42", so repeating a
// sequence also repeats the id. Pass an id to repeat one under a new sequence.
Json upsert(std::int64_t sequence, const Json &gazebo, const char *id = nullptr) {
    return Json{{"type", "gazebo.list_item.upserted"},
                {"id", id ? std::string(id) : "e" + std::to_string(sequence)},
                {"version", 1},
                {"sequence", sequence},
                {"scope", accountScope},
                {"data", {{"gazebo", gazebo}}}};
}

// removedAt goes into the frame unparsed, so a test can send text that is no timestamp.
Json removed(std::int64_t sequence, const QString &gazeboId, const char *removedAt) {
    return Json{{"type", "gazebo.list_item.removed"},
                {"id", "e" + std::to_string(sequence)},
                {"version", 1},
                {"sequence", sequence},
                {"scope", accountScope},
                {"data", {{"gazeboId", toStd(gazeboId)}, {"removedAt", removedAt}}}};
}

// Carries neither an id nor a sequence: these events are ordered by revision, and they use up no
// number of the account stream.
Json recordingState(const QString &gazeboId, std::int64_t revision, const Json &session) {
    return Json{{"type", "gazebo.recording_state.updated"},
                {"version", 1},
                {"revision", revision},
                {"scope", {{"type", "gazebo"}, {"id", toStd(gazeboId)}}},
                {"data", {{"gazeboId", toStd(gazeboId)}, {"activeRecordingSession", session}}}};
}

const Json activeSession{{"id", "s1"},
                         {"status", "active"},
                         {"availability", "ready"},
                         {"startedAt", "2025-01-01T10:00:00Z"}};

// Pads n to twelve decimal digits to keep the UUID shape: idOf(3) ends in 000000000003.
QString idOf(int n) {
    return u"00000000-0000-7000-8000-%1"_s.arg(n, 12, 10, QLatin1Char('0'));
}

} // namespace

class TestGazeboStoreEvents : public QObject {
    Q_OBJECT
    QStringList m_lines;
    // Declared after m_lines and so destroyed before it, because the store's console callback
    // appends to that list.
    std::unique_ptr<GazeboStore> m_store;

    QStringList titles() const {
        QStringList out;
        for (const Gazebo &g : m_store->gazebos())
            out << g.title();
        return out;
    }
    // Console lines and forcedExit arrive on a later turn of the event loop, so a test must call
    // this before it checks that they came.
    void flush() { QCoreApplication::processEvents(); }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no row sees the sequence
    // or the lines of another.
    void init() {
        m_lines.clear();
        GazeboStoreEnvironment env;
        env.console = [this](const QString &line) { m_lines << line; };
        m_store = std::make_unique<GazeboStore>(
            nullptr, nullptr, [] { return std::nullopt; }, [] {},
            [] { return std::optional<QString>(u"u1"_s); },
            [] { return std::optional<QString>(u"w1"_s); }, std::move(env));
        // With 41 as the last applied sequence, 42 is the next in order and anything higher is a
        // gap.
        Access::goLive(*m_store, 41);
    }

    void theGate() {
        Access::deliver(*m_store, upsert(42, test::gazeboJson(idOf(1), u"A"_s)));
        QCOMPARE(Access::lastSequence(*m_store), std::optional<std::int64_t>(42));
        // Sequence 42 is already applied, so the repeat is dropped and the title stays A instead
        // of becoming A2.
        Access::deliver(*m_store, upsert(42, test::gazeboJson(idOf(1), u"A2"_s)));
        QCOMPARE(titles(), QStringList{u"A"_s});
        // 44 arrives while 43 is still missing: it is held back, the store degrades and the list
        // does not change.
        Access::deliver(*m_store, upsert(44, test::gazeboJson(idOf(3), u"C"_s)));
        QCOMPARE(m_store->recoveryState(), GazeboRecoveryState::degraded);
        QCOMPARE(Access::buffered(*m_store), 1);
        QCOMPARE(titles(), QStringList{u"A"_s});
        // Recovery reached 43; the drain applies 44.
        Access::deliver(*m_store, upsert(43, test::gazeboJson(idOf(2), u"B"_s)));
        Access::goLive(*m_store, 43);
        Access::drain(*m_store);
        QCOMPARE(Access::lastSequence(*m_store), std::optional<std::int64_t>(44));
        // B stays out: 43 came while the store was degraded, and goLive then declared 43 reached,
        // so the drain had only 44 left to apply.
        QCOMPARE(titles(), (QStringList{u"A"_s, u"C"_s}));
        // A seen id with the next sequence only advances.
        Access::deliver(*m_store, upsert(45, test::gazeboJson(idOf(9), u"Z"_s), "e44"));
        QCOMPARE(Access::lastSequence(*m_store), std::optional<std::int64_t>(45));
        QCOMPARE(titles().size(), 2);
        flush();
        // The gap is reported once, although 43 also arrived while the store was degraded.
        QCOMPARE(m_lines.count(u"[gazebos] Gazebo event gap; recovering"_s), 1);
        QCOMPARE(m_lines.count(u"[gazebos] event=recovery state=degraded"_s), 1);
    }

    // Most rows damage one part of a valid upsert with sequence 42, so the expected line can only
    // come from that part. The two bare frames at the end test the event type alone.
    void ignoredEvents_data() {
        QTest::addColumn<Json>("frame");
        QTest::addColumn<QString>("line");
        Json otherWorkspace = upsert(42, test::gazeboJson());
        otherWorkspace["scope"]["workspaceId"] = "w2";
        Json notAccount = upsert(42, test::gazeboJson());
        notAccount["scope"]["type"] = "workspace";
        Json noVersion = upsert(42, test::gazeboJson());
        noVersion.erase("version");
        Json noId = upsert(42, test::gazeboJson());
        noId["id"] = "";
        Json noSequence = upsert(42, test::gazeboJson());
        noSequence.erase("sequence");
        QTest::newRow("other workspace")
            << otherWorkspace
            << u"event=realtime outcome=ignored eventType=list_item_upserted reason=account_scope"_s;
        QTest::newRow("scope not an account")
            << notAccount
            << u"event=realtime outcome=ignored eventType=list_item_upserted reason=account_scope"_s;
        QTest::newRow("no version")
            << noVersion
            << u"event=reducer outcome=ignored eventType=list_item_upserted reason=version version=null"_s;
        QTest::newRow("no id")
            << noId
            << u"event=reducer outcome=ignored eventType=list_item_upserted reason=missing_id"_s;
        QTest::newRow("no sequence")
            << noSequence
            << u"event=reducer outcome=ignored eventType=list_item_upserted reason=missing_sequence"_s;
        // The frame passes the gate and fails only when its timestamp is parsed, so the line gives
        // an error type instead of a reason, and sequence 42 is used up.
        QTest::newRow("bad removedAt")
            << removed(42, idOf(1), "yesterday")
            << u"event=reducer outcome=ignored eventType=list_item_removed type=FormatException"_s;
        QTest::newRow("legacy") << Json{{"type", "gazebo.updated"}}
                                << u"event=realtime outcome=ignored eventType=legacy_updated"_s;
        QTest::newRow("unknown gazebo type")
            << Json{{"type", "gazebo.mystery"}}
            << u"event=reducer outcome=ignored eventType=unknown"_s;
    }
    void ignoredEvents() {
        QFETCH(Json, frame);
        QFETCH(QString, line);
        Access::deliver(*m_store, frame);
        flush();
        // The whole list is compared, so a second line for the same event would fail too.
        QCOMPARE(m_lines, QStringList{u"[gazebos] "_s + line});
        QVERIFY(m_store->gazebos().empty());
        // What passed the gate advances even when the reduction ignores it.
        const bool advanced = Access::lastSequence(*m_store) != 41;
        // The expected line tells whether 41 moved. "no version", "no id" and "bad removedAt"
        // reach 42; a wrong scope and the legacy type stop earlier, a missing sequence has nothing
        // to advance to, and an unknown type does not count.
        QCOMPARE(advanced, line.startsWith(u"event=reducer") &&
                               !line.contains(u"missing_sequence") &&
                               !line.contains(u"eventType=unknown"));
    }

    // An id whose reduction failed must not be remembered as seen. Otherwise the good frame, again
    // "r1" but with sequence 44, would only advance the sequence, as the repeated "e44" does in
    // theGate, and the gazebo would stay.
    void correctedRedeliveryApplies() {
        Access::deliver(*m_store, upsert(42, test::gazeboJson(idOf(1), u"A"_s)));
        Json bad = removed(43, idOf(1), "yesterday");
        bad["id"] = "r1";
        Access::deliver(*m_store, bad);
        Json good = removed(44, idOf(1), "2025-01-01T00:00:00Z");
        good["id"] = "r1";
        QSignalSpy exits(m_store.get(), &GazeboStore::forcedExit);
        Access::deliver(*m_store, good);
        QVERIFY(m_store->gazebos().empty());
        QCOMPARE(exits.count(), 0); // delivered on a later turn
        flush();
        QCOMPARE(exits.count(), 1);
    }

    // Two orders apply at once: the sequence decides whether an upsert is taken, and the revision
    // decides whether its recording state replaces the held one. The revision is text in a list
    // item and a number in a recording event.
    void recordingRevisions() {
        Json held = test::gazeboJson(idOf(1), u"A"_s);
        held["recordingStateRevision"] = "5";
        held["activeRecordingSession"] = activeSession;
        Access::deliver(*m_store, upsert(42, held));
        // An older revision in a list upsert keeps the held recording state.
        Json older = test::gazeboJson(idOf(1), u"A2"_s);
        older["recordingStateRevision"] = "3";
        Access::deliver(*m_store, upsert(43, older));
        Gazebo g = m_store->gazebos().front();
        QCOMPARE(g.title(), u"A2"_s);
        QCOMPARE(g.recordingStateRevision(), u"5"_s);
        QVERIFY(g.activeRecordingSession());
        // The same revision changes nothing; a higher one with null ends it.
        Access::deliver(*m_store, recordingState(idOf(1), 5, nullptr));
        QVERIFY(m_store->gazebos().front().activeRecordingSession());
        Access::deliver(*m_store, recordingState(idOf(1), 6, nullptr));
        QVERIFY(!m_store->gazebos().front().activeRecordingSession());
        QCOMPARE(m_store->gazebos().front().recordingStateRevision(), u"6"_s);
        // An instant upsert removes the room without a forced exit.
        QSignalSpy exits(m_store.get(), &GazeboStore::forcedExit);
        Json instant = test::gazeboJson(idOf(1), u"A3"_s);
        instant["kind"] = "instant";
        // 44 directly follows 43 because the two recording events in between used no sequence.
        Access::deliver(*m_store, upsert(44, instant));
        flush();
        QVERIFY(m_store->gazebos().empty());
        QCOMPARE(exits.count(), 0);
    }

    void overflowAt257() {
        Access::deliver(*m_store, Json{{"type", "sync.required"}});
        QCOMPARE(m_store->recoveryState(), GazeboRecoveryState::degraded);
        // Sequences 100 to 355 give 256 different ids, which fill the buffer exactly.
        for (int i = 0; i < 256; ++i)
            Access::deliver(*m_store, upsert(100 + i, test::gazeboJson()));
        Access::deliver(*m_store, upsert(100, test::gazeboJson())); // same id again
        QCOMPARE(Access::buffered(*m_store), 256);
        QVERIFY(!Access::overflowPending(*m_store));
        // The 257th distinct event does not push out an old one: the whole buffer is emptied and
        // the overflow is remembered.
        Access::deliver(*m_store, upsert(400, test::gazeboJson()));
        QCOMPARE(Access::buffered(*m_store), 0);
        QVERIFY(Access::overflowPending(*m_store));
        flush();
        QCOMPARE(m_lines.count(u"[gazebos] event=buffer_overflow outcome=reset_required"_s), 1);
    }

    // A line belongs to the generation in which it was reported, and delivery is deferred. clear()
    // comes before the first flush, so "before" is outdated by the time it would be printed. After
    // dispose() even a new line is dropped.
    void linesOfAnOlderGenerationAreDropped() {
        Access::report(*m_store, u"before"_s);
        m_store->clear();
        Access::report(*m_store, u"after"_s);
        flush();
        QCOMPARE(m_lines, QStringList{u"[gazebos] after"_s});
        m_store->dispose();
        Access::report(*m_store, u"disposed"_s);
        flush();
        QCOMPARE(m_lines.size(), 1);
    }
};

// Provides a main with a QCoreApplication, whose event loop flush() needs, and no GUI. The moc
// include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestGazeboStoreEvents)
#include "test_gazebo_store_events.moc"
