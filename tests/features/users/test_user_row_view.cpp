/*
 * Checks how a user row turns a WorkspaceUser into a presence line, avatar initials, a subtitle
 * and an avatar colour. Users are built from JSON text through fromJson, so the wire parsing runs
 * in front of the functions under test. The data functions hold inputs and expected texts, and the
 * test of the same name without the suffix fetches them row by row. Presence rows pass the current
 * time and the zone as arguments, so results do not follow the system clock.
 */
#include "core/json.h"
#include "core/ui/identity_color.h"
#include "features/users/presentation/user_row_view.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// A user without an id makes fromJson throw, which is why even the rows that are only about names
// carry one.
WorkspaceUser person(const QString &json) {
    return WorkspaceUser::fromJson(Json::parse(json.toStdString()));
}

// An invalid time leaves lastSeenAt out altogether. A valid one is sent in UTC with milliseconds:
// 14:03 in the +3 zone becomes 11:03:00.000Z, and the view has to turn it back with the zone it is
// given.
WorkspaceUser seenAt(const QString &status, const QDateTime &at) {
    const QString seen =
        at.isValid() ? u",\"lastSeenAt\":\"%1\""_s.arg(at.toUTC().toString(Qt::ISODateWithMs))
                     : QString();
    return person(
        u"{\"id\":\"u1\",\"displayName\":\"Анна\",\"presence\":{\"status\":\"%1\"%2}}"_s.arg(status,
                                                                                             seen));
}

} // namespace

class TestUserRowView : public QObject {
    Q_OBJECT

    // A zone with a fixed offset, so that days and clocks do not depend on
    // the machine.
    const QTimeZone m_zone{3 * 3600};

    QDateTime local(int month, int day, int hour, int minute, int second = 0) const {
        return QDateTime(QDate(2026, month, day), QTime(hour, minute, second), m_zone);
    }

private Q_SLOTS:
    void presence_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QDateTime>("seen");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QString>("expected");
        const QDateTime now = local(3, 10, 14, 8);
        // From 14:03:00 to 14:08:00 is exactly five minutes, which no longer counts as recent; the
        // next row is one second short of that and still does.
        QTest::newRow("exactly five minutes") << u"offline"_s << local(3, 10, 14, 3) << now << false
                                              << u"Был(а) в сети сегодня в 14:03"_s;
        QTest::newRow("4:59 ago") << u"offline"_s << local(3, 10, 14, 3, 1) << now << false
                                  << u"Был(а) в сети недавно"_s;
        // Recency is decided before the calendar day: 23:59 to 00:01 is two minutes, so the text
        // must not say yesterday.
        QTest::newRow("2 minutes, across midnight")
            << u"offline"_s << local(3, 9, 23, 59) << local(3, 10, 0, 1) << false
            << u"Был(а) в сети недавно"_s;
        QTest::newRow("yesterday") << u"offline"_s << local(3, 9, 9, 5) << now << false
                                   << u"Был(а) в сети вчера в 09:05"_s;
        QTest::newRow("two days ago") << u"offline"_s << local(3, 3, 9, 5) << local(3, 5, 12, 0)
                                      << false << u"Был(а) в сети 03.03 в 09:05"_s;
        // A last-seen time ahead of now gives a negative age, here minus 52 minutes. It must not
        // pass as under five minutes, so the text falls through to the day and the clock.
        QTest::newRow("in the future, same day") << u"offline"_s << local(3, 10, 15, 0) << now
                                                 << false << u"Был(а) в сети сегодня в 15:00"_s;
        QTest::newRow("stale plays no part once seen")
            << u"offline"_s << local(3, 10, 14, 6) << now << true << u"Был(а) в сети недавно"_s;
        QTest::newRow("busy") << u"busy"_s << QDateTime() << now << false << u"Занят"_s;
        QTest::newRow("busy, stale")
            << u"busy"_s << QDateTime() << now << true << u"Последний статус: занят"_s;
        QTest::newRow("online, stale")
            << u"online"_s << QDateTime() << now << true << u"Последний статус: в сети"_s;
        QTest::newRow("away") << u"away"_s << QDateTime() << now << false << u"Отошёл"_s;
        QTest::newRow("offline, never seen")
            << u"offline"_s << QDateTime() << now << false << u"Не в сети"_s;
        // With no last-seen time to show, a stale offline is no longer a known state, so the text
        // differs from the row above.
        QTest::newRow("offline, never seen, stale")
            << u"offline"_s << QDateTime() << now << true << u"Статус неизвестен"_s;
        QTest::newRow("unknown status reads as offline")
            << u"dancing"_s << QDateTime() << now << false << u"Не в сети"_s;
        QTest::newRow("online wins over a last-seen time")
            << u"online"_s << local(3, 1, 9, 0) << now << false << u"В сети"_s;
    }
    void presence() {
        QFETCH(QString, status);
        QFETCH(QDateTime, seen);
        QFETCH(QDateTime, now);
        QFETCH(bool, stale);
        QFETCH(QString, expected);
        QCOMPARE(UserRowView::presenceSubtitle(seenAt(status, seen), now, stale, m_zone), expected);
    }

    void initials_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        // Two or more words give the first character of the first two; a single word gives its own
        // first two characters.
        QTest::newRow("two words") << uR"({"id":"a","displayName":"анна петрова"})"_s << u"АП"_s;
        QTest::newRow("one word") << uR"({"id":"a","displayName":"Борис"})"_s << u"БО"_s;
        QTest::newRow("third word ignored") << uR"({"id":"a","displayName":"a b c"})"_s << u"AB"_s;
        QTest::newRow("underscore") << uR"({"id":"a","displayName":"ivan_petrov"})"_s << u"IP"_s;
        QTest::newRow("one letter") << uR"({"id":"a","displayName":"Я"})"_s << u"Я"_s;
        QTest::newRow("dash only") << uR"({"id":"a","displayName":"-"})"_s << u"?"_s;
        QTest::newRow("dot and underscore") << uR"({"id":"a","displayName":"._"})"_s << u"?"_s;
        // The title of such a user is a fixed no-name text. The question mark shows that the
        // initials are not taken from it.
        QTest::newRow("blank, no e-mail") << uR"({"id":"a","displayName":"  "})"_s << u"?"_s;
        // The title falls back to the e-mail, and the @ separates words: masha and corp give MC.
        QTest::newRow("e-mail only") << uR"({"id":"a","email":"masha@corp.example"})"_s << u"MC"_s;
        // The emoji is one visible character made of five UTF-16 units, joined by a zero-width
        // joiner. Cutting by code unit would tear it apart.
        QTest::newRow("emoji first")
            << uR"({"id":"a","displayName":"👩‍💻 Ольга"})"_s << u"👩‍💻О"_s;
        QTest::newRow("flag, one word") << uR"({"id":"a","displayName":"🇷🇺x"})"_s << u"🇷🇺X"_s;
        // The replacement makes sure that the name holds a plain e followed by U+0301. Both code
        // points form one character, so the accent must stay with the upper-cased letter.
        QTest::newRow("combining accent kept whole")
            << uR"({"id":"a","displayName":"é"})"_s.replace(u"é"_s, u"e\u0301"_s) << u"E\u0301"_s;
    }
    void initials() {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(UserRowView::initialsOf(person(json)), expected);
        QCOMPARE(UserRowView(person(json)).initials(), expected);
    }

    void subtitleAndColour() {
        // The spaces around the address are trimmed before it becomes the subtitle.
        QCOMPARE(UserRowView::subtitleOf(
                     person(uR"({"id":"a","displayName":"Анна","email":" a@x.io "})"_s)),
                 std::optional(u"a@x.io"_s));
        // The title already is the e-mail.
        QVERIFY(!UserRowView::subtitleOf(person(uR"({"id":"a","email":"a@x.io"})"_s)));
        QVERIFY(
            !UserRowView::subtitleOf(person(uR"({"id":"a","displayName":"Анна","email":"  "})"_s)));
        // The identity colour of the id, the same for the same person.
        const UserRowView row(person(uR"({"id":"u-42"})"_s));
        // The expected colour is worked out from the id alone, through its index into the shared
        // table; this user has no name or e-mail that could feed into it.
        QCOMPARE(
            row.avatarColor().rgba(),
            QColor::fromRgba(identityColorTable[std::size_t(identityColorIndex(u"u-42"))]).rgba());
        // A default-constructed row has no user behind it and still answers with the placeholder.
        QCOMPARE(UserRowView().initials(), u"?"_s);
    }
};

QTEST_GUILESS_MAIN(TestUserRowView)
#include "test_user_row_view.moc"
