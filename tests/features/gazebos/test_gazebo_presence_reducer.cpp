/*
 * Drives GazeboPresenceReducer with participant events, whole snapshots and local joins and
 * leaves, and checks who is then listed in each gazebo. Revisions decide what counts: a snapshot
 * sets a floor that later events must exceed, and a participant's last revision holds back older
 * events for the same person. The tests watch three outputs: the list itself, the change callback
 * and the lines logged for malformed events. Stale events alter nothing, and malformed ones are
 * logged without altering the list.
 */
#include "features/gazebos/data/gazebo_presence_reducer.h"
#include "features/realtime/socket_event.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(velmorix::Json)

namespace {

// A valid baseline: the validation rows change one part of it, so it has to remain acceptable as
// it stands.
Json participant(const char *user, const char *joinedAt = "2025-01-01T10:00:00Z") {
    return Json{{"userId", user},
                {"displayName", "Имя"},
                {"joinedAt", joinedAt},
                {"participantSid", "PA_1"},
                {"publishedSources", Json::array({"microphone"})},
                {"mutedSources", Json::array()}};
}

// A participant event; revision < 0 leaves it out.
SocketEvent participantEvent(const char *type, const char *user, int revision,
                             Json person = nullptr, const char *gazebo = "g1") {
    // A null person leaves the participant key out entirely, as the leave events here do.
    Json data{{"gazeboId", gazebo}, {"userId", user}};
    if (!person.is_null())
        data["participant"] = person;
    Json frame{
        {"type", type}, {"version", 1}, {"occurredAt", "2025-01-01T10:00:00Z"}, {"data", data}};
    if (revision >= 0)
        frame["revision"] = revision;
    // The result is dereferenced without a check, so a frame built here must be one that tryFrom
    // accepts, even when the reducer is meant to refuse it.
    return *SocketEvent::tryFrom(frame);
}

// The default person is built for the same user, because a join whose participant carries another
// userId is refused.
SocketEvent joined(const char *user, int revision, Json person = {}) {
    return participantEvent("gazebo.participant.joined", user, revision,
                            person.is_null() ? participant(user) : person);
}

} // namespace

class TestGazeboPresenceReducer : public QObject {
    Q_OBJECT
    int m_notified = 0;
    QStringList m_lines;
    std::unique_ptr<GazeboPresenceReducer> m_reducer;

    // Keeps the reducer's own order, which the snapshot test relies on to check sorting by join
    // time.
    QStringList usersIn(const char *gazebo = "g1") const {
        QStringList out;
        for (const auto &hint : m_reducer->forGazebo(QString::fromUtf8(gazebo)))
            out << hint.userId;
        return out;
    }

private Q_SLOTS:
    // QtTest calls this before each data row as well, so no floor or stored revision carries over
    // from one row to the next.
    void init() {
        m_notified = 0;
        m_lines.clear();
        m_reducer = std::make_unique<GazeboPresenceReducer>(
            [this] { ++m_notified; }, [this](const QString &line) { m_lines << line; });
    }

    // Each row: an optional snapshot revision, then two events for one
    // participant; which of them applies.
    void revisions_data() {
        QTest::addColumn<int>("snapshot"); // -1: none
        QTest::addColumn<int>("first");    // -1: no revision
        QTest::addColumn<int>("second");
        QTest::addColumn<QString>("applied"); // e.g. "10" = first applied, second not
        // The floor starts at 0 and a revision must be greater, so 0 is refused and 1 applies.
        QTest::newRow("no snapshot, revision 0 is stale") << -1 << 0 << 1 << u"01"_s;
        QTest::newRow("no snapshot, no revision applies") << -1 << -1 << -1 << u"11"_s;
        // Once a snapshot has set a floor, an event without a revision can't be placed against it
        // and is ignored. Before a snapshot such events apply.
        QTest::newRow("after snapshot 10, none and 10 ignored") << 10 << -1 << 10 << u"00"_s;
        // The second event repeats 11, which no longer exceeds the participant's stored revision,
        // so a repeat counts as stale.
        QTest::newRow("after snapshot 10, 11 applies") << 10 << 11 << 11 << u"10"_s;
        QTest::newRow("12 then 11 is stale") << -1 << 12 << 11 << u"10"_s;
    }
    void revisions() {
        QFETCH(int, snapshot);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(QString, applied);
        if (snapshot >= 0)
            m_reducer->replaceSnapshot({}, snapshot);
        for (int i = 0; i < 2; ++i) {
            const int revision = i == 0 ? first : second;
            // Read after the snapshot, so that a notification from replaceSnapshot isn't taken for
            // one from the event.
            const int before = m_notified;
            // A leave only notifies when the join before it applied.
            const bool leave = i == 1 && applied[0] == u'1';
            // If the first join was refused, the second event is a join too: a leave for someone
            // absent notifies nobody and would look stale even when applied.
            const auto e = leave ? participantEvent("gazebo.participant.left", "u1", revision)
                                 : joined("u1", revision);
            // True means the event was of a kind the reducer handles, not that it changed
            // something; stale and malformed events return true as well.
            QVERIFY(m_reducer->apply(e));
            const bool changed = m_notified > before;
            QCOMPARE(changed, applied[i] == u'1');
        }
    }

    // The leave at 5 finds nobody and notifies nobody, yet its revision is remembered. The join at
    // 4 that arrives late is therefore stale and can't bring back a person who has left.
    void leftStoresItsRevision() {
        QVERIFY(m_reducer->apply(participantEvent("gazebo.participant.left", "u1", 5)));
        QCOMPARE(m_notified, 0);
        QVERIFY(m_reducer->apply(joined("u1", 4)));
        QVERIFY(usersIn().isEmpty());
        QVERIFY(!m_reducer->apply(*SocketEvent::tryFrom(Json{{"type", "gazebo.updated"}})));
    }

    void participantValidation_data() {
        QTest::addColumn<Json>("person");
        QTest::addColumn<bool>("valid");
        const auto with = [](const char *key, const Json &value) {
            Json p = participant("u1");
            p[key] = value;
            return p;
        };
        QTest::newRow("valid") << participant("u1") << true;
        QTest::newRow("other user") << participant("u2") << false;
        // Muted sources must be among the published ones; the baseline publishes only a
        // microphone, so a muted camera refuses the whole participant.
        QTest::newRow("muted camera not published")
            << with("mutedSources", Json::array({"camera"})) << false;
        QTest::newRow("unknown published source is dropped") << [&] {
            Json p = with("publishedSources", Json::array({"microphone", "hologram"}));
            p["mutedSources"] = Json::array({"microphone"});
            return p;
        }() << true;
        // An unknown name is only dropped from the list, but an element of the wrong type refuses
        // the participant.
        QTest::newRow("number among sources")
            << with("publishedSources", Json::array({"microphone", 1})) << false;
        QTest::newRow("name of 200") << with("displayName", std::string(200, 'a')) << true;
        QTest::newRow("name of 201") << with("displayName", std::string(201, 'a')) << false;
        QTest::newRow("empty sid") << with("participantSid", "") << false;
        QTest::newRow("bad join time") << with("joinedAt", "soon") << false;
    }
    void participantValidation() {
        QFETCH(Json, person);
        QFETCH(bool, valid);
        QVERIFY(m_reducer->apply(joined("u1", 1, person)));
        QCOMPARE(usersIn().size(), valid ? 1 : 0);
        // A refusal leaves exactly one line, and an accepted participant leaves none, even when an
        // unknown source was dropped.
        QCOMPARE(m_lines.size(), valid ? 0 : 1);
        if (!valid)
            QCOMPARE(
                m_lines.first(),
                u"event=presence outcome=ignored eventType=participant_joined reason=malformed"_s);
    }

    void mutedSourcesAreKept() {
        Json p = participant("u1");
        p["publishedSources"] = Json::array({"microphone", "hologram"});
        // The unknown source is both published and muted. It has to be dropped from both lists, or
        // the muted one would seem unpublished and the join would be refused.
        p["mutedSources"] = Json::array({"microphone", "hologram"});
        QVERIFY(m_reducer->apply(joined("u1", 1, p)));
        QCOMPARE(m_reducer->forGazebo(u"g1"_s).at(0).mutedSources, QSet<QString>{u"microphone"_s});
    }

    void malformedEvents() {
        Json frame{{"type", "gazebo.participant.left"},
                   {"version", 2},
                   {"occurredAt", "2025-01-01T10:00:00Z"},
                   {"data", {{"gazeboId", "g1"}, {"userId", "u1"}}}};
        QVERIFY(m_reducer->apply(*SocketEvent::tryFrom(frame)));
        // The version is put right again, so the second refusal comes from the missing time alone.
        frame["version"] = 1;
        frame.erase("occurredAt");
        QVERIFY(m_reducer->apply(*SocketEvent::tryFrom(frame)));
        QCOMPARE(
            m_lines,
            QStringList(
                2,
                u"event=presence outcome=ignored eventType=participant_left reason=malformed"_s));
    }

    void snapshotsReplaceAndOrder() {
        // Listed out of join order, with times 10:05, 10:01 and 10:03, so the result must be b, c,
        // a. The entry without participant fields is skipped and doesn't cost the others their
        // place.
        m_reducer->replaceSnapshot(
            {{u"g1"_s,
              {participant("a", "2025-01-01T10:05:00Z"), participant("b", "2025-01-01T10:01:00Z"),
               participant("c", "2025-01-01T10:03:00Z"), Json{{"x", 1}}}},
             {u""_s, {participant("d")}}},
            7);
        QCOMPARE(usersIn(), (QStringList{u"b"_s, u"c"_s, u"a"_s}));
        // A local join needs neither a revision nor a name. It lasts until a snapshot is adopted,
        // which replaces all gazebos and so empties g2 below.
        m_reducer->markLocalParticipantJoined(u"g2"_s, u"me"_s, std::nullopt, Instant{});
        QCOMPARE(usersIn("g2"), QStringList{u"me"_s});
        m_reducer->replaceSnapshot({{u"g1"_s, {participant("z")}}}, 5); // older: ignored
        QCOMPARE(usersIn().size(), 3);
        // A snapshot at the floor is adopted, whereas an event at the floor is stale.
        m_reducer->replaceSnapshot({{u"g1"_s, {participant("z")}}}, 7); // same: adopted
        QCOMPARE(usersIn(), QStringList{u"z"_s});
        QVERIFY(usersIn("g2").isEmpty());

        m_reducer->markLocalParticipantJoined(u"g1"_s, u"me"_s, u"Я"_s, Instant{});
        const int before = m_notified;
        m_reducer->markLocalParticipantLeft(u"g1"_s, u"me"_s);
        QCOMPARE(m_notified, before + 1);
        // The second leave finds nobody to remove and must not notify again.
        m_reducer->markLocalParticipantLeft(u"g1"_s, u"me"_s);
        QCOMPARE(m_notified, before + 1);

        QVERIFY(m_reducer->apply(participantEvent("gazebo.participant.left", "z", 8)));
        QVERIFY(usersIn().isEmpty());
        // Without resetting the floor of 7, the join at revision 1 would be ignored.
        m_reducer->clear();
        QVERIFY(m_reducer->apply(joined("u1", 1))); // floor back to 0
        QCOMPARE(usersIn(), QStringList{u"u1"_s});
        m_reducer->removeGazebo(u"g1"_s);
        QVERIFY(usersIn().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGazeboPresenceReducer)
#include "test_gazebo_presence_reducer.moc"
