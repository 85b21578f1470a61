/*
 * Feeds Gazebo::fromJson JSON objects built from one valid fixture and checks what it refuses,
 * what it accepts and what it replaces with a fallback value. Refusals are told apart by the
 * exception text, which names the first offending field. Values that are well formed but not
 * recognised don't fail; they become unknown or are dropped, and are reported as lines to an
 * optional sink. The later tests cover writing back with toJson, the cached form without a
 * recording session, the sort order and the comparison of decimal strings.
 */
#include "core/errors.h"
#include "features/gazebos/domain/gazebo.h"
#include "gazebo_fixtures.h"

#include <QTest>

#include <algorithm>

using namespace velmorix;
using namespace Qt::StringLiterals;

// Needed before the first addColumn<Json>, since QtTest keeps table cells by their metatype, and
// it has to stand at global scope.
Q_DECLARE_METATYPE(velmorix::Json)

namespace {

// The failure message, "" on success.
QString failureOf(const Json &object) {
    // Only FormatException is turned into text. Another exception type leaves the helper and fails
    // the test run, so a reader that throws the wrong type can't pass as a refusal.
    try {
        (void)Gazebo::fromJson(object);
    } catch (const FormatException &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Each call starts from a fresh fixture and touches one key, so a row's failure can be put down to
// that key alone.
Json with(const char *key, const Json &value) {
    Json object = test::gazeboJson();
    object[key] = value;
    return object;
}

// An absent key is not the same as a null one: without("description") is refused, while
// with("description", nullptr) is accepted.
Json without(const char *key) {
    Json object = test::gazeboJson();
    object.erase(key);
    return object;
}

// Leaves endedAt out on purpose: the reader accepts that, and toJson then writes it as null.
Json session(const char *status, const char *availability) {
    return Json{{"id", "s1"},
                {"status", status},
                {"availability", availability},
                {"startedAt", "2025-01-01T10:00:00Z"}};
}

} // namespace

class TestGazeboModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty failure means the object must be accepted. Limits come in pairs, the last accepted
    // value beside the first refused one, so a bound that shifts by one breaks a row.
    void reader_data() {
        QTest::addColumn<Json>("object");
        QTest::addColumn<QString>("failure");
        const QString emoji = u"😀"_s; // two UTF-16 units
        QTest::newRow("valid") << test::gazeboJson() << QString();
        QTest::newRow("description key missing") << without("description") << u"gazebo fields"_s;
        QTest::newRow("description null") << with("description", nullptr) << QString();
        QTest::newRow("not an object") << Json::array() << u"gazebo fields"_s;
        QTest::newRow("title 80 units with an emoji")
            << with("title", toStd(QString(78, u'a') + emoji)) << QString();
        // 79 letters plus the two units of the emoji make 81 and are refused. By code points the
        // same title counts only 80, so this row also fixes the unit of measure.
        QTest::newRow("title 81 units with an emoji")
            << with("title", toStd(QString(79, u'a') + emoji)) << u"gazebo.title"_s;
        QTest::newRow("title empty") << with("title", "") << u"gazebo.title"_s;
        QTest::newRow("title null") << with("title", nullptr) << u"gazebo.title"_s;
        QTest::newRow("description 500")
            << with("description", toStd(QString(500, u'x'))) << QString();
        QTest::newRow("description 501")
            << with("description", toStd(QString(501, u'x'))) << u"gazebo.description"_s;
        QTest::newRow("description empty") << with("description", "") << QString();
        QTest::newRow("position 10000") << with("position", 10000) << QString();
        QTest::newRow("position 10001") << with("position", 10001) << u"gazebo.position"_s;
        QTest::newRow("position -1") << with("position", -1) << u"gazebo.position"_s;
        // The literal 1.0 is stored as a floating-point number, so it is refused although its
        // value is whole: the JSON type decides, not the value.
        QTest::newRow("position 1.0") << with("position", 1.0) << u"gazebo.position"_s;
        QTest::newRow("position as text") << with("position", "1") << u"gazebo.position"_s;
        // Both ends of the range 2 to 500 are accepted; 1 and 501 are just outside.
        QTest::newRow("max 1") << with("maxParticipants", 1) << u"gazebo.maxParticipants"_s;
        QTest::newRow("max 2") << with("maxParticipants", 2) << QString();
        QTest::newRow("max 500") << with("maxParticipants", 500) << QString();
        QTest::newRow("max 501") << with("maxParticipants", 501) << u"gazebo.maxParticipants"_s;
        QTest::newRow("video missing value")
            << with("videoEnabled", nullptr) << u"gazebo.videoEnabled"_s;
        QTest::newRow("screen sharing text")
            << with("screenSharingEnabled", "yes") << u"gazebo.screenSharingEnabled"_s;
        QTest::newRow("recording number")
            << with("recordingEnabled", 1) << u"gazebo.recordingEnabled"_s;
        QTest::newRow("revision leading zero")
            << with("recordingStateRevision", "007") << u"gazebo.recordingStateRevision"_s;
        QTest::newRow("revision number")
            << with("recordingStateRevision", 7) << u"gazebo.recordingStateRevision"_s;
        // Thirty digits are more than a 64-bit integer can hold, so the revision has to stay
        // decimal text. A JSON number is refused, and so is a leading zero.
        QTest::newRow("revision beyond 64 bits")
            << with("recordingStateRevision", "123456789012345678901234567890") << QString();
        QTest::newRow("session not an object")
            << with("activeRecordingSession", "s") << u"gazebo.activeRecordingSession"_s;
        // Active with ready is a pair the reader takes up, so a defect in the rest of the session
        // fails the whole gazebo. A pair it does not take up, such as active with inaccessible,
        // only drops the session.
        QTest::newRow("accepted session without id")
            << with("activeRecordingSession",
                    Json{{"status", "active"}, {"availability", "ready"}, {"startedAt", "x"}})
            << u"gazebo.activeRecordingSession"_s;
        QTest::newRow("upper-case v7 id")
            << with("id", "0194A9F0-1C2B-7D3E-8F40-5A6B7C8D9E0F") << QString();
        // The version is the first digit of the third group: 7d3e passes and 9d3e doesn't. The
        // variant is the first digit of the fourth group: 8f40 passes and cf40 doesn't.
        QTest::newRow("version digit 9")
            << with("id", "0194a9f0-1c2b-9d3e-8f40-5a6b7c8d9e0f") << u"gazebo UUID"_s;
        QTest::newRow("variant digit c")
            << with("id", "0194a9f0-1c2b-7d3e-cf40-5a6b7c8d9e0f") << u"gazebo UUID"_s;
        // The type is checked before the UUID form: text that is no UUID gives the shared message,
        // while a number gives the field's own name. An empty id also stops at the field's name.
        QTest::newRow("chat id not a uuid") << with("chatId", "chat") << u"gazebo UUID"_s;
        QTest::newRow("chat id number") << with("chatId", 5) << u"gazebo.chatId"_s;
        QTest::newRow("id empty") << with("id", "") << u"gazebo.id"_s;
        QTest::newRow("access type empty") << with("accessType", "") << u"gazebo.accessType"_s;
        QTest::newRow("kind number") << with("kind", 1) << u"gazebo.kind"_s;
        // An unrecognised status of ordinary length is read as unknown, but one this long is an
        // error.
        QTest::newRow("status 81 units")
            << with("status", toStd(QString(81, u's'))) << u"gazebo.status"_s;
        QTest::newRow("created without zone")
            << with("createdAt", "2025-01-01T10:00:00") << u"gazebo.createdAt"_s;
        // The text has the right shape and a zone, but month 13 and day 45 don't exist, so
        // matching the pattern is not enough.
        QTest::newRow("updated not a date")
            << with("updatedAt", "2025-13-45T10:00:00Z") << u"gazebo.updatedAt"_s;
        QTest::newRow("expires without zone")
            << with("expiresAt", "2025-01-01T10:00:00") << u"gazebo.expiresAt"_s;
        // The access type is checked before the id: the first violation wins.
        QTest::newRow("order: accessType before id") << [] {
            // Both values are numbers and each is wrong by itself, so the message reveals which
            // check ran first.
            Json o = with("accessType", 3);
            o["id"] = 4;
            return o;
        }() << u"gazebo.accessType"_s;
    }
    void reader() {
        QFETCH(Json, object);
        QFETCH(QString, failure);
        // The whole message is compared, so an object refused because of the wrong field fails the
        // row too.
        QCOMPARE(failureOf(object), failure);
    }

    void unknownValuesAreReported() {
        QStringList lines;
        Json object = with("accessType", "LINK");
        object["kind"] = "instant";
        object["status"] = "paused";
        // Extra keys are counted and not named in the report, and one holding null counts like the
        // others, which gives additionalFields=2.
        object["extra1"] = 1;
        object["extra2"] = nullptr;
        object["activeRecordingSession"] = session("active", "inaccessible");
        // The sink stores the line and then throws. Four stored lines and a finished Gazebo show
        // that a failing sink stops neither the reading nor the reports that follow.
        const Gazebo g = Gazebo::fromJson(object, [&](const QString &line) {
            lines << line;
            throw std::runtime_error("ignored");
        });
        QCOMPARE(g.accessType(), GazeboAccessType::unknown);
        QCOMPARE(g.kind(), GazeboKind::instant);
        QCOMPARE(g.status(), GazeboStatus::unknown);
        QVERIFY(!g.activeRecordingSession());
        // The order is fixed: extra keys first, then the fields. Kind has no line because
        // "instant" is recognised.
        QCOMPARE(lines, (QStringList{u"event=model_unknown additionalFields=2"_s,
                                     u"event=model_unknown field=accessType"_s,
                                     u"event=model_unknown field=status"_s,
                                     u"event=model_unknown field=activeRecordingSession"_s}));
    }

    void fieldsAndTimes() {
        Json object = with("createdAt", "2025-01-01T10:00:00+05:00");
        // Grace with expired is also a pair the reader keeps, so the session must survive.
        object["activeRecordingSession"] = session("grace", "expired");
        object["recordingStateRevision"] = nullptr;
        const Gazebo g = Gazebo::fromJson(object);
        // 10:00 at +05:00 is 05:00 UTC; the offset is applied and not carried along.
        QCOMPARE(formatIso8601(g.createdAt()), u"2025-01-01T05:00:00.000Z"_s);
        QCOMPARE(g.recordingStateRevision(), u"0"_s);
        QVERIFY(!g.screenSharingEnabled() && !g.recordingEnabled());
        QVERIFY(g.activeRecordingSession());
        QCOMPARE(g.activeRecordingSession()->status, u"grace"_s);
    }

    void toJsonKeyOrderAndRoundTrip() {
        Json object = test::gazeboJson();
        object["screenSharingEnabled"] = false;
        object["recordingEnabled"] = true;
        object["activeRecordingSession"] = session("active", "ready");
        object["kind"] = "weird";
        const Gazebo g = Gazebo::fromJson(object);
        const Json full = g.toJson();
        std::vector<std::string> keys;
        for (const auto &[key, value] : full.items())
            keys.push_back(key);
        // The keys are not in alphabetical order, so this holds only while Json keeps insertion
        // order. screenSharingEnabled is missing because it is false; the end of the test shows it
        // written when true.
        QCOMPARE(keys, (std::vector<std::string>{"id", "chatId", "title", "description", "position",
                                                 "maxParticipants", "videoEnabled",
                                                 "recordingEnabled", "recordingStateRevision",
                                                 "activeRecordingSession", "accessType", "kind",
                                                 "status", "expiresAt", "createdAt", "updatedAt"}));
        // The original text "weird" is not kept. It is written as "unknown" and read back as
        // unknown, which is why the round trip below still compares equal.
        QVERIFY(full["kind"] == Json("unknown"));
        QVERIFY(full["activeRecordingSession"]["endedAt"] == Json(nullptr));
        QCOMPARE(Gazebo::fromJson(full), g);

        const Json cached = g.toJson(false);
        QVERIFY(!cached.contains("activeRecordingSession"));
        const Gazebo back = Gazebo::fromJson(cached);
        QVERIFY(!back.activeRecordingSession());
        QCOMPARE(back.kind(), GazeboKind::unknown);
        // Putting the session and revision back must give a gazebo equal to g, which proves that
        // the cached form lost none of the other compared fields.
        QCOMPARE(back.withRecordingState(g.activeRecordingSession(), g.recordingStateRevision()),
                 g);

        object["screenSharingEnabled"] = true;
        QVERIFY(Gazebo::fromJson(object).toJson()["screenSharingEnabled"] == Json(true));
    }

    void compareSortsByPositionTitleId() {
        std::vector<Gazebo> list{
            Gazebo::fromJson(
                test::gazeboJson(u"00000000-0000-7000-8000-000000000001"_s, u"b"_s, 1)),
            Gazebo::fromJson(
                test::gazeboJson(u"00000000-0000-7000-8000-000000000002"_s, u"A"_s, 1)),
            Gazebo::fromJson(
                test::gazeboJson(u"00000000-0000-7000-8000-000000000003"_s, u"z"_s, 0)),
            Gazebo::fromJson(
                test::gazeboJson(u"00000000-0000-7000-8000-000000000000"_s, u"a"_s, 1)),
        };
        std::sort(list.begin(), list.end(), &Gazebo::before);
        QStringList order;
        for (const Gazebo &g : list)
            order << g.title();
        // Position comes first, so z at 0 leads. The titles a and A tie regardless of case and the
        // lower id decides, ending in 0 against 2. The b has an id below that of A and still comes
        // last, because title outranks id.
        QCOMPARE(order, (QStringList{u"z"_s, u"a"_s, u"A"_s, u"b"_s}));
        QCOMPARE(Gazebo::compare(list[0], list[0]), 0);
    }

    void decimalsCompareNumerically() {
        // Compared as plain text, "9" would come after "10". The 21-digit pair below is past the
        // 64-bit range, so converting to integers wouldn't do either.
        QVERIFY(compareDecimals(u"9", u"10") < 0);
        QVERIFY(compareDecimals(u"123456789012345678901", u"123456789012345678900") > 0);
        QCOMPARE(compareDecimals(u"0", u"0"), 0);
    }
};

QTEST_GUILESS_MAIN(TestGazeboModel)
#include "test_gazebo_model.moc"
