/*
 * Checks how JSON turns into the records for members, pages, capabilities and details, and how a
 * chat's last message becomes its preview text. The small helpers parse a literal into a record,
 * and each test then looks at its fields, so the tests share no state and run in any order. A
 * common rule runs through the parsing: a missing required field throws FormatException, while an
 * optional one that is absent or malformed falls back to a default.
 */
#include "core/errors.h"
#include "features/chats/domain/chat_preview.h"
#include "features/chats/domain/group_records.h"

#include <QTest>

#include <algorithm>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

ChatMember member(const char *json) {
    return ChatMember::fromJson(Json::parse(json));
}

// fromJson() takes a pointer so that null can mean "no capabilities object at all", which
// capabilityRules() tests separately.
GroupCapabilities capabilities(const char *json) {
    const Json object = Json::parse(json);
    return GroupCapabilities::fromJson(&object);
}

// An empty senderId makes a system message, a filled one a person's message; the preview rules
// depend on that difference.
ChatListItem withMessage(const QString &senderId, const QString &preview) {
    Json row = {{"id", "c"}};
    row["lastMessage"] = {{"id", "m"}, {"senderId", toStd(senderId)}, {"preview", toStd(preview)}};
    return ChatListItem::fromJson(row);
}

} // namespace

class TestGroupRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void members() {
        QVERIFY_THROWS_EXCEPTION(FormatException, member(R"({"displayName":"x"})"));
        const auto bare = member(R"({"userId":"u","presence":null,"capabilities":{"remove":"x"}})");
        QVERIFY(!bare.presence && !bare.lastSeenAt);
        // "x" is not a boolean, so the optional stays empty. That differs from an explicit false,
        // which `full` below keeps as a value.
        QVERIFY(!bare.mayBeRemoved);
        QCOMPARE(bare.role, u"member"_s);
        QCOMPARE(bare.displayName, QString());
        const auto full = member(R"({"userId":"u","guest":true,"role":"owner",
            "joinedAt":"2025-01-01T00:00:00Z","presence":{"status":"dnd","lastSeenAt":"bad"},
            "capabilities":{"sendDirectMessage":true,"remove":false}})");
        // A status outside the known set becomes `unknown`, and an unreadable time is dropped;
        // neither makes the whole member fail.
        QCOMPARE(full.presence, std::optional(PresenceStatus::unknown));
        QVERIFY(!full.lastSeenAt);
        QVERIFY(full.guest && full.maySendDirectMessage && full.isOwner() && !full.isAdmin());
        QCOMPARE(full.mayBeRemoved, std::optional(false));

        const Instant seen = *parseIso8601(u"2025-02-01T00:00:00Z");
        const auto online = full.copyWith({.presence = PresenceStatus::online, .lastSeenAt = seen});
        QCOMPARE(online.lastSeenAt, std::optional(seen));
        QCOMPARE(online.copyWith({.role = u"admin"_s}).lastSeenAt, std::optional(seen));
        // When both are given, the clear flag wins over the new time.
        QVERIFY(!online.copyWith({.lastSeenAt = seen, .clearLastSeenAt = true}).lastSeenAt);
    }

    void rosterOrder() {
        std::vector<ChatMember> roster{member(R"({"userId":"1","displayName":"Bob"})"),
                                       member(R"({"userId":"2","displayName":"alice",
                                                  "role":"admin"})"),
                                       member(R"({"userId":"3","displayName":"Carol",
                                                  "role":"owner"})")};
        // compare() is three-way, so the sort needs "< 0" to get the strict ordering std::sort
        // requires.
        std::sort(roster.begin(), roster.end(),
                  [](const auto &a, const auto &b) { return ChatMember::compare(a, b) < 0; });
        // By name alone the order would be alice, Bob, Carol. The role comes first: owner, admin,
        // member.
        QCOMPARE(roster[0].displayName, u"Carol"_s);
        QCOMPARE(roster[1].displayName, u"alice"_s);
        QCOMPARE(roster[2].displayName, u"Bob"_s);
        // Names compare without regard to case, and the user id does not break the tie.
        QCOMPARE(ChatMember::compare(member(R"({"userId":"a","displayName":"ANNA"})"),
                                     member(R"({"userId":"b","displayName":"anna"})")),
                 0);
    }

    void pages() {
        const auto members = ChatMemberPage::fromJson(
            Json::parse(R"({"items":[1,{"userId":"a"},{"userId":"b"}],"nextCursor":""})"));
        // The number 1 is not an object and is skipped without failing the page.
        QCOMPARE(members.items.size(), std::size_t(2));
        // Here an empty cursor is kept as an empty string, while the thread page below turns it
        // into no cursor.
        QCOMPARE(members.nextCursor, std::optional<QString>(QString()));
        QVERIFY_THROWS_EXCEPTION(FormatException, ChatMemberPage::fromJson(Json::object()));
        const auto threads = ThreadPage::fromJson(
            Json::parse(R"({"items":[1,{"id":"t1"},{"id":"t2"}],"nextCursor":""})"));
        QCOMPARE(threads.items.size(), std::size_t(2));
        QVERIFY(!threads.nextCursor);
        QVERIFY_THROWS_EXCEPTION(FormatException,
                                 ThreadPage::fromJson(Json::parse(R"({"items":null})")));
    }

    void capabilityRules() {
        const auto editOnly = capabilities(R"({"edit":true})");
        // `edit` grants manageGazebo when that key is absent. If the key is present, it decides,
        // and anything but true, such as "yes", counts as a refusal.
        QVERIFY(editOnly.edit && editOnly.manageGazebo && editOnly.forwardMessages);
        QVERIFY(!capabilities(R"({"edit":true,"manageGazebo":false})").manageGazebo);
        QVERIFY(!capabilities(R"({"edit":true,"manageGazebo":"yes"})").manageGazebo);
        GroupCapabilities onlyForward;
        onlyForward.forwardMessages = true;
        QCOMPARE(capabilities("{}"), onlyForward);
        QCOMPARE(GroupCapabilities::fromJson(nullptr), onlyForward);
        QVERIFY(!capabilities(R"({"forwardMessages":false})").forwardMessages);
        // forwardMessages works the other way round: it is on unless the value is a real false, so
        // "no" leaves it on.
        QVERIFY(capabilities(R"({"forwardMessages":"no"})").forwardMessages);
        QVERIFY(capabilities(R"({"delete":true})").deleteGroup);
        QVERIFY(!capabilities(R"({"leave":"true"})").leave);
        QCOMPARE(GroupCapabilities::none(), GroupCapabilities{});
        // none() switches off forwarding too, so it is not the same as parsing a missing object.
        QVERIFY(!GroupCapabilities::none().forwardMessages);
    }

    void details() {
        QVERIFY_THROWS_EXCEPTION(FormatException, GroupChatDetails::fromJson(Json::object()));
        const auto details = GroupChatDetails::fromJson(
            Json::parse(R"({"id":"g","memberCount":3,"capabilities":{"leave":true}})"));
        QCOMPARE(details.accessType, u"private"_s);
        QCOMPARE(details.role, u"member"_s);
        QVERIFY(!details.onlineCount);
        QVERIFY(details.capabilities.leave);
        QCOMPARE(details.copyWith(4).memberCount, std::int64_t(4));
        QCOMPARE(details.copyWith(4).id, u"g"_s);
    }

    void previews_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("shown");
        QTest::newRow("joined") << QString() << u"Ann Lee joined the group"_s
                                << u"Ann Lee присоединился(ась) к группе"_s;
        QTest::newRow("person says Chat created")
            << u"u1"_s << u"Chat created"_s << u"Chat created"_s;
        QTest::newRow("system Chat created")
            << QString() << u"Chat created"_s << u"Группа создана"_s;
        QTest::newRow("deleted by person")
            << u"u1"_s << u"Message deleted"_s << u"Сообщение удалено"_s;
        QTest::newRow("deleted system")
            << QString() << u"Message deleted"_s << u"Сообщение удалено"_s;
        QTest::newRow("gif person") << u"u1"_s << u"gif: cat Powered by Tenor"_s << u"GIF"_s;
        // The short form "GIF" is kept for messages from a person; the same text from the system
        // stays as it is.
        QTest::newRow("gif system")
            << QString() << u"gif: cat Powered by Tenor"_s << u"gif: cat Powered by Tenor"_s;
        // The pattern has to match within one line, so a "Powered by" after a line break does not
        // count.
        QTest::newRow("gif on a later line")
            << u"u1"_s << u"GIF: cat\nPowered by x"_s << u"GIF: cat\nPowered by x"_s;
        QTest::newRow("unknown English")
            << QString() << u"Ann archived the universe"_s << u"Ann archived the universe"_s;
        QTest::newRow("role") << QString() << u"Ann changed Bob's role to admin"_s
                              << u"Ann назначил(а) Bob администратором"_s;
        // The name takes as much as it can: the last "to the group" is the ending, and the earlier
        // one stays part of the name.
        QTest::newRow("greedy names") << QString() << u"Ann added Bob to the group to the group"_s
                                      << u"Ann добавил(а) Bob to the group"_s;
        // The first name is greedy as well, so the split falls at the last "removed".
        QTest::newRow("greedy first group")
            << QString() << u"Ann removed Bob removed Cy from the group"_s
            << u"Ann removed Bob исключил(а) Cy"_s;
        // A name that looks like a placeholder must come through unchanged; filling the names in
        // one after another with arg() would replace it.
        QTest::newRow("percent in a name")
            << QString() << u"%2 left the group"_s << u"%2 вышел(ла) из группы"_s;
    }
    void previews() {
        QFETCH(QString, sender);
        QFETCH(QString, preview);
        // A missing preview is turned into visible text, so a failing row shows it instead of
        // reading an empty optional.
        QTEST(previewOf(withMessage(sender, preview)).value_or(u"<none>"_s), "shown");
    }

    void noLastMessageNoPreview() {
        QVERIFY(!previewOf(ChatListItem::fromJson(Json{{"id", "c"}})));
    }
};

QTEST_GUILESS_MAIN(TestGroupRecords)
#include "test_group_records.moc"
