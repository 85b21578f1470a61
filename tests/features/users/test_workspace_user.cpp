/*
 * Pins down how user records are read from JSON and how changed copies of them are made. Parsing
 * is strict about the id and lenient about optional members, which read as absent or as a default
 * when they are missing or wrongly typed. The with... methods leave their source as it was, and a
 * change without effect gives a result that isSameRecord() still matches. Pages apply the same
 * user parsing to the objects in their items.
 */
#include "core/errors.h"
#include "core/presence_status.h"
#include "features/users/domain/workspace_user.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

WorkspaceUser user(const char *json) {
    return WorkspaceUser::fromJson(Json::parse(json));
}

// Turns the exception into text that can be compared. An empty result means that parsing went
// through, so a record accepted by mistake fails the comparison.
QString formatError(const char *json) {
    try {
        (void)user(json);
    } catch (const FormatException &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TestWorkspaceUser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void presenceReadsFourWireTexts() {
        QCOMPARE(presenceFromWire(u"busy"), PresenceStatus::busy);
        QCOMPARE(presenceFromWire(u"away"), PresenceStatus::away);
        // Matching is exact, case included. An unlisted text and a missing one end in the same
        // unknown status.
        QCOMPARE(presenceFromWire(u"Online"), PresenceStatus::unknown);
        QCOMPARE(presenceFromWire(u"unknown"), PresenceStatus::unknown);
        QCOMPARE(presenceFromWire(std::nullopt), PresenceStatus::unknown);
        QVERIFY(isConnected(PresenceStatus::busy) && isConnected(PresenceStatus::away));
        QVERIFY(!isConnected(PresenceStatus::offline) && !isConnected(PresenceStatus::unknown));
        QCOMPARE(toText(PresenceStatus::online), u"PresenceStatus.online"_s);
    }

    void idRules_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray(R"({"id":""})");
        QTest::newRow("missing") << QByteArray(R"({"email":"a@b"})");
        // A number is not converted: 7 is refused just like a missing id and does not become "7".
        QTest::newRow("numeric") << QByteArray(R"({"id":7})");
        QTest::newRow("null") << QByteArray(R"({"id":null})");
    }
    void idRules() {
        QFETCH(QByteArray, json);
        QCOMPARE(formatError(json.constData()), u"user without an id"_s);
    }

    void fieldRules() {
        const auto u = user(R"({"id":"u1","presence":{"status":"online",
            "lastSeenAt":"2025-01-01T12:00:00+03:00"},"directChatId":null,
            "firstName":null,"lastName":null,"profileVersion":"3","role":"owner"})");
        QCOMPARE(u.presence(), PresenceStatus::online);
        // 12:00 at +03:00 is 09:00 UTC; the moments are compared, not the texts.
        QCOMPARE(u.lastSeenAt(), parseIso8601(u"2025-01-01T09:00:00Z"));
        // An explicit null says that there is no direct chat, so the id is absent but the answer
        // is known. In the next record the member is missing, and there it is not known.
        QVERIFY(!u.directChatId());
        QVERIFY(u.directChatKnown());
        // The two names treat null differently: the first name becomes an empty string, the last
        // name reads as absent.
        QCOMPARE(u.firstName(), QString(u""_s));
        QVERIFY(!u.lastName());
        // The version was sent as the string "3". It is not converted and reads as 0.
        QCOMPARE(u.profileVersion(), std::int64_t(0));
        QVERIFY(!u.emailVerified());
        QCOMPARE(u.role(), std::optional<QString>(u"owner"_s));
        QCOMPARE(u.toString(), u"WorkspaceUser(u1)"_s);

        const auto bare = user(R"({"id":"u2","presence":"online","lastName":"Ли"})");
        // Presence has to be an object. The bare string is not taken for a status, yet the rest of
        // the record is still read.
        QCOMPARE(bare.presence(), PresenceStatus::unknown);
        QVERIFY(!bare.lastSeenAt());
        QVERIFY(!bare.directChatKnown());
        QCOMPARE(bare.lastName(), std::optional<QString>(u"Ли"_s));

        const auto odd = user(R"({"id":"u3","presence":{"status":"dnd","lastSeenAt":"yesterday"},
            "displayName":5,"emailVerified":"yes","directChatId":"d1"})");
        // An unlisted status and an unreadable time each fall back without failing the record.
        QCOMPARE(odd.presence(), PresenceStatus::unknown);
        QVERIFY(!odd.lastSeenAt());
        // Wrongly typed optional members read as absent.
        QVERIFY(!odd.displayName());
        QVERIFY(!odd.emailVerified());
        QCOMPARE(odd.directChatId(), std::optional<QString>(u"d1"_s));
    }

    void titleAndAnonymity() {
        const auto blankName = user(R"({"id":"u","displayName":"   ","email":"  a@b.c "})");
        // The title takes the display name, then the e-mail, then a fixed text. Three spaces count
        // as no name, and the address is trimmed.
        QCOMPARE(blankName.title(), u"a@b.c"_s);
        QVERIFY(!blankName.isAnonymous());
        const auto nobody = user(R"({"id":"u"})");
        QCOMPARE(nobody.title(), u"Без имени"_s);
        QVERIFY(nobody.isAnonymous());
        QCOMPARE(user(R"({"id":"u","displayName":" Ann ","email":"a@b"})").title(), u"Ann"_s);
    }

    void copiesAnswerTheSameRecordWhenNothingChanges() {
        const auto u = user(R"({"id":"u","presence":{"status":"online",
            "lastSeenAt":"2025-01-01T00:00:00Z"},"profileVersion":4,"role":"member",
            "displayName":"Ann","avatarUrl":"/a.png"})");
        QVERIFY(u.withPresence(PresenceStatus::online).isSameRecord(u));
        // The record is at version 4. An equal or older version changes nothing even though the
        // name differs, so a repeated or late update cannot overwrite newer data; version 5 below
        // is accepted.
        QVERIFY(u.withProfile(std::nullopt, u"Other"_s, 4).isSameRecord(u));
        QVERIFY(u.withProfile(std::nullopt, u"Other"_s, 3).isSameRecord(u));
        QVERIFY(u.withRole(u"member"_s).isSameRecord(u));

        const auto away = u.withPresence(PresenceStatus::away);
        QVERIFY(!away.isSameRecord(u));
        QCOMPARE(away.presence(), PresenceStatus::away);
        QCOMPARE(away.lastSeenAt(), u.lastSeenAt()); // never cleared
        const auto later = parseIso8601(u"2025-02-01T00:00:00Z");
        // The status is the same as before, but a new last-seen time is still taken over.
        QCOMPARE(u.withPresence(PresenceStatus::online, later).lastSeenAt(), later);

        const auto renamed = u.withProfile(std::nullopt, u"Анна"_s, 5);
        QCOMPARE(renamed.displayName(), std::optional<QString>(u"Анна"_s));
        QVERIFY(!renamed.avatarUrl()); // an absent value clears
        QCOMPARE(renamed.profileVersion(), std::int64_t(5));
        // The role is not part of a profile update, so it survives one that clears the avatar.
        QCOMPARE(renamed.role(), u.role());
        QCOMPARE(u.withRole(u"admin"_s).role(), std::optional<QString>(u"admin"_s));
    }

    void pages() {
        // Entries that are not objects are skipped: of the three items only the middle one
        // remains.
        const auto page = WorkspaceUserPage::fromJson(
            Json::parse(R"({"items":[1,{"id":"a"},"x"],"nextCursor":"n2"})"));
        QCOMPARE(page.items.size(), std::size_t(1));
        QCOMPARE(page.nextCursor, std::optional<QString>(u"n2"_s));
        QVERIFY(!WorkspaceUserPage::fromJson(Json::parse(R"({"items":[],"nextCursor":null})"))
                     .nextCursor);
        QVERIFY_THROWS_EXCEPTION(FormatException,
                                 WorkspaceUserPage::fromJson(Json::parse(R"({"items":{}})")));
        // Unlike the skipped entries above, an object with an empty id fails the whole page.
        QVERIFY_THROWS_EXCEPTION(
            FormatException, WorkspaceUserPage::fromJson(Json::parse(R"({"items":[{"id":""}]})")));
    }
};

QTEST_GUILESS_MAIN(TestWorkspaceUser)
#include "test_workspace_user.moc"
