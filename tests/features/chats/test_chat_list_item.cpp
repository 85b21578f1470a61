/*
 * Checks how one chat list row is read from JSON, changed by copying, ordered and written back,
 * along with the list page, sync page and read state built from similar JSON. The tests feed small
 * JSON literals to the readers and compare accessor values, the kind of exception thrown, or exact
 * dumped bytes. Two ideas run through them: fields with fixed types are read strictly while others
 * fall back to a default, and a row carries its source JSON along, so keys it has no accessor for
 * survive. The tests share no state and can run in any order.
 */
#include "core/errors.h"
#include "core/json_type_error.h"
#include "features/chats/domain/chat_list_item.h"
#include "features/chats/domain/chat_pages.h"

#include <QTest>

#include <algorithm>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Lets reading errors propagate, so a test that expects a failure has to catch it or go through
// failureOf.
ChatListItem row(const char *json) {
    return ChatListItem::fromJson(Json::parse(json));
}

// "format: <message>", "type", or "" when the row reads.
QString failureOf(const QByteArray &json) {
    // The two handlers keep the two error kinds apart in one comparable string. An exception of
    // another type passes through, so a broken fixture cannot pass for an expected failure.
    try {
        (void)ChatListItem::fromJson(Json::parse(json.constData()));
    } catch (const FormatException &e) {
        // The message is part of the result, so the table below pins the exact wording, including
        // the key named in it.
        return u"format: "_s + QString::fromUtf8(e.what());
    } catch (const JsonTypeError &) {
        return u"type"_s;
    }
    // A null QString, which compares equal to the QString() that the table uses for rows that must
    // read.
    return {};
}

// A complete object that valueRules splices into a row as the value of "gazebo". The table's
// {"id":"g"} is the incomplete counterpart.
const char *gazebo =
    R"({"id":"0194a9f0-1c2b-7d3e-8f40-5a6b7c8d9e0f","chatId":null,"title":"G","description":null,"position":0,
    "maxParticipants":10,"videoEnabled":true,"accessType":"public","kind":"persistent",
    "status":"active","expiresAt":null,"createdAt":"2025-01-01T00:00:00Z",
    "updatedAt":"2025-01-01T00:00:00Z"})";

} // namespace

class TestChatListItem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyAnIdGivesTheDefaults() {
        const auto item = row(R"({"id":"c1"})");
        QCOMPARE(item.id(), u"c1"_s);
        // A missing type is not an error. It reads as unknown, the same value that an unrecognised
        // type gets.
        QCOMPARE(item.kind(), ChatKind::unknown);
        QCOMPARE(item.title(), QString());
        QVERIFY(!item.pinned() && !item.muted() && !item.archived());
        QCOMPARE(item.lastActivityAt(), Instant{});
        QCOMPARE(item.unreadCount(), std::int64_t(0));
        QCOMPARE(item.notificationPreference(), u"all"_s);
        QCOMPARE(item.preferencesVersion(), std::int64_t(0));
        QCOMPARE(item.draftRevision(), std::int64_t(0));
        QVERIFY(!item.draft() && !item.lastMessage() && !item.gazebo() && !item.accessType());
        // The title is empty, so nothing stands between the comma with its space and the closing
        // bracket.
        QCOMPARE(item.toString(), u"ChatListItem(c1, )"_s);
        QCOMPARE(toText(item.kind()), u"ChatKind.unknown"_s);
    }

    void readingRules_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("failure");
        QTest::newRow("no id") << QByteArray(R"({"title":"x"})")
                               << u"format: chat list item without an id"_s;
        // An empty id is refused with the same message as a missing one, because a row must be
        // identifiable.
        QTest::newRow("empty id") << QByteArray(R"({"id":""})")
                                  << u"format: chat list item without an id"_s;
        // A number as id gives the format error, unlike a number as title below, which gives the
        // type error.
        QTest::newRow("numeric id")
            << QByteArray(R"({"id":5})") << u"format: chat list item without an id"_s;
        QTest::newRow("unreadable time") << QByteArray(R"({"id":"c","lastActivityAt":"soon"})")
                                         << u"format: unreadable time under lastActivityAt"_s;
        // Text that cannot be parsed as a time is refused, but a number in the same place lets the
        // row read.
        QTest::newRow("numeric time")
            << QByteArray(R"({"id":"c","lastActivityAt":17})") << QString();
        QTest::newRow("text flag") << QByteArray(R"({"id":"c","pinned":"yes"})") << u"type"_s;
        QTest::newRow("number title") << QByteArray(R"({"id":"c","title":3})") << u"type"_s;
        // Integer fields accept no fraction: 1.5 is a type error and is not rounded to 1 or 2.
        QTest::newRow("fraction version")
            << QByteArray(R"({"id":"c","preferencesVersion":1.5})") << u"type"_s;
        QTest::newRow("text sequence")
            << QByteArray(R"({"id":"c","lastSequence":"4"})") << u"type"_s;
        // For these keys null counts as absent, so the row reads instead of raising a type error.
        QTest::newRow("null fixed keys")
            << QByteArray(R"({"id":"c","pinned":null,"title":null,"lastSequence":null})")
            << QString();
        QTest::newRow("bad muteUntil") << QByteArray(R"({"id":"c","muteUntil":"later"})")
                                       << u"format: unreadable time under muteUntil"_s;
        // The message names the inner key, createdAt, without the path through lastMessage.
        QTest::newRow("bad lastMessage time")
            << QByteArray(R"({"id":"c","lastMessage":{"id":"m","createdAt":"x"}})")
            << u"format: unreadable time under createdAt"_s;
        // Strictness reaches into the nested message: a sequence given as text fails the whole
        // row.
        QTest::newRow("text lastMessage sequence")
            << QByteArray(R"({"id":"c","lastMessage":{"id":"m","sequence":"1"}})") << u"type"_s;
        QTest::newRow("bad draft time")
            << QByteArray(R"({"id":"c","draft":{"text":"t","updatedAt":"x"}})")
            << u"format: unreadable time under updatedAt"_s;
        // The incomplete object costs the row nothing else, whereas a bad time in lastMessage or
        // draft refuses the whole row.
        QTest::newRow("broken gazebo is absorbed")
            << QByteArray(R"({"id":"c","gazebo":{"id":"g"}})") << QString();
        // Keys are read in table order: the flag comes before the time.
        QTest::newRow("type before format")
            << QByteArray(R"({"id":"c","lastActivityAt":"soon","muted":1})") << u"type"_s;
    }
    void readingRules() {
        QFETCH(QByteArray, json);
        // QTEST compares with the "failure" column of the current data row.
        QTEST(failureOf(json), "failure");
    }

    void typeErrorIsNoFormatError() {
        // The FormatException handler comes first on purpose: if JsonTypeError derived from
        // FormatException, the error would land there and fail the test.
        try {
            (void)row(R"({"id":"c","archived":"no"})");
            QFAIL("no error");
        } catch (const FormatException &) {
            QFAIL("a type error must not be a format error");
        } catch (const JsonTypeError &) {
        }
    }

    void valueRules() {
        // Nearly every value here is slightly off: a capitalised type, a negative count, a count
        // given as text, a time with an offset and an unlisted receipt. None of them may stop the
        // row from reading.
        const auto item = row(R"({"id":"c","type":"Direct","unreadCount":-3,"mentionCount":"7",
            "lastActivityAt":"2025-01-01T03:00:00+03:00","accessType":"private",
            "lastMessage":{"id":"m","receipt":"seen","senderId":"u","preview":"hi",
                           "createdAt":"2025-01-01T00:00:00Z","sequence":4}})");
        QCOMPARE(item.kind(), ChatKind::unknown);
        // Counts are lenient: -3 is raised to 0 and the text "7" also becomes 0, while a text
        // lastSequence in the table above is a type error.
        QCOMPARE(item.unreadCount(), std::int64_t(0));
        QCOMPARE(item.mentionCount(), std::int64_t(0));
        // 03:00 at offset +03:00 is midnight UTC, so times are compared as instants and not as
        // written.
        QCOMPARE(item.lastActivityAt(), parseIso8601(u"2025-01-01T00:00:00Z"));
        QVERIFY(item.lastMessage());
        // An unknown receipt is dropped by itself and the message stays, with its preview intact.
        QVERIFY(!item.lastMessage()->receipt);
        QCOMPARE(item.lastMessage()->preview, u"hi"_s);
        QCOMPARE(row(R"({"id":"c","type":"group"})").kind(), ChatKind::group);
        // Without an id the whole message is left out, again without an error.
        QVERIFY(!row(R"({"id":"c","lastMessage":{"preview":"p"}})").lastMessage());
        QCOMPARE(
            row(R"({"id":"c","lastMessage":{"id":"m","receipt":"read"}})").lastMessage()->receipt,
            std::optional(ChatListReceipt::read));
        // A draft needs its text. With a revision alone there is no draft, and a revision given as
        // text, next, reads as 0.
        QVERIFY(!row(R"({"id":"c","draft":{"revision":2}})").draft());
        QCOMPARE(row(R"({"id":"c","draft":{"revision":"2","text":"t"}})").draft()->revision,
                 std::int64_t(0));
        QVERIFY(row((u"{\"id\":\"c\",\"gazebo\":"_s + QString::fromUtf8(gazebo) + u"}"_s)
                        .toUtf8()
                        .constData())
                    .gazebo());
    }

    void copyWithMirrorsOnlyTheDraft() {
        const auto item = row(R"({"id":"c","pinned":false,"unreadCount":4,"draftRevision":2,
            "draft":{"revision":2,"text":"old","replyToMessageId":null,"updatedAt":null}})");
        // The field changes but the JSON still says false. After copyWith the accessor, not the
        // JSON, tells whether the row is pinned.
        const auto pinned = item.copyWith({.pinned = true});
        QVERIFY(pinned.pinned());
        QVERIFY(pinned.json().at("pinned") == Json(false));
        QVERIFY(pinned.sharesJson(item)); // shared, not copied

        // The floor of 0 for counts holds for copies too, not just for reading.
        QCOMPARE(item.copyWith({.unreadCount = -1}).unreadCount(), std::int64_t(0));

        // Clearing writes null under "draft" and leaves draftRevision at 2, so the revision
        // outlives the text.
        const auto cleared = item.copyWith({.clearDraft = true});
        QVERIFY(!cleared.draft());
        QVERIFY(cleared.json().at("draft").is_null());
        QVERIFY(cleared.json().at("draftRevision") == Json(2));
        QVERIFY(item.json().at("draft").is_object()); // the original is untouched

        ChatDraft draft{3, u"новый"_s, u"m1"_s, parseIso8601(u"2025-01-01T00:00:00.5Z")};
        // A new draft and its revision are passed separately, and both reach the copy's JSON.
        const auto drafted = item.copyWith({.draft = draft, .draftRevision = 3});
        QVERIFY(drafted.json().at("draftRevision") == Json(3));
        // Comparing the dump pins key order, unescaped UTF-8 and milliseconds in the time: the
        // half second given as .5 is written as .500.
        QCOMPARE(drafted.json().at("draft").dump(),
                 std::string(R"({"revision":3,"text":"новый","replyToMessageId":"m1",)"
                             R"("updatedAt":"2025-01-01T00:00:00.500Z"})"));
        // Key order of the row is kept.
        QCOMPARE(drafted.json().begin().key(), std::string("id"));

        const Json given = {{"id", "c"}, {"other", 1}};
        // A JSON passed in wins as it is: the 9 is not mirrored into it, so no draftRevision key
        // appears.
        QVERIFY(item.copyWith({.draftRevision = 9, .json = given}).json() == given);

        // Clearing adds no null keys to a row that had none, so its JSON stays byte for byte the
        // same.
        const auto bare = ChatListItem::fromJson(Json::object({{"id", "x"}}))
                              .copyWith({.clearDraft = true, .clearMuteUntil = true});
        QCOMPARE(bare.json().dump(), std::string(R"({"id":"x"})"));
    }

    void orderAndAccessors() {
        std::vector<ChatListItem> rows{
            row(R"({"id":"b","lastActivityAt":"2025-01-01T00:00:00Z"})"),
            row(R"({"id":"a","lastActivityAt":"2025-01-01T00:00:00Z"})"),
            row(R"({"id":"p","pinned":true,"lastActivityAt":"2020-01-01T00:00:00Z"})"),
            row(R"({"id":"n","lastActivityAt":"2025-06-01T00:00:00Z"})"), row(R"({"id":"e"})")};
        // Pinned rows come first even when oldest (p), then the latest activity (n), then equal
        // times by id (a before b), and last the row without a time (e).
        std::sort(rows.begin(), rows.end(), &ChatListItem::before);
        QStringList ids;
        for (const auto &r : rows)
            ids << r.id();
        QCOMPARE(ids, QStringList({u"p"_s, u"n"_s, u"a"_s, u"b"_s, u"e"_s}));
        // A row compared with itself must give 0, otherwise the ordering would break what
        // std::sort requires.
        QCOMPARE(ChatListItem::compare(rows[2], rows[2]), 0);

        const auto group = row(R"({"id":"g","type":"group","replyCount":5,"notify":"mentions",
            "parentChatId":"p","hostWorkspace":{"name":"Other"}})");
        // Reply count and parent are answered for threads alone, so the 5 and "p" in this group's
        // JSON are ignored, while notify is read for a group as well.
        QCOMPARE(group.threadReplyCount(), std::int64_t(0));
        QVERIFY(!group.parentChatId());
        QCOMPARE(group.threadNotify(), u"mentions"_s);
        // The host name also needs "external" to be true. A name of blanks counts as none, but a
        // real name keeps its surrounding spaces.
        QVERIFY(!group.hostWorkspaceName());
        QVERIFY(!row(R"({"id":"g","external":true,"hostWorkspace":{"name":"  "}})")
                     .hostWorkspaceName());
        QCOMPARE(row(R"({"id":"g","external":true,"hostWorkspace":{"name":" Other "}})")
                     .hostWorkspaceName(),
                 std::optional<QString>(u" Other "_s));

        const auto thread = row(R"({"id":"t","type":"thread","replyCount":5,"joined":true,
            "parentChatId":"p","rootMessageId":"","lastReplyAt":"garbage","createdBy":"u"})");
        QCOMPARE(thread.threadReplyCount(), std::int64_t(5));
        QVERIFY(thread.threadJoined());
        QCOMPARE(thread.parentChatId(), std::optional<QString>(u"p"_s));
        // An empty id reads as none, and the garbage reply time is dropped rather than refused as
        // a bad lastActivityAt would be.
        QVERIFY(!thread.rootMessageId());
        QVERIFY(!thread.threadLastReplyAt());
        QCOMPARE(thread.threadNotify(), u"all"_s);

        const auto muted = row(R"({"id":"m","muted":true,"muteUntil":"2025-01-01T00:00:00Z"})");
        const Instant end = *parseIso8601(u"2025-01-01T00:00:00Z");
        // The end of a mute is exclusive: one microsecond earlier the chat is still muted, at the
        // end itself it is not. A mute without an end stays in force.
        QVERIFY(muted.mutedAt(end - Micros(1)));
        QVERIFY(!muted.mutedAt(end));
        QVERIFY(row(R"({"id":"m","muted":true})").mutedAt(end));
    }

    void keepsTheWholeJson() {
        // Keys the row does not read, their order, nesting, every kind of
        // number (1.0 stays apart from 1) and non-ASCII text.
        Json object =
            Json::parse(R"({"id":"c","zeta":{"b":[1,2.5,-3,18446744073709551615,1e300],"a":null},)"
                        R"("title":"","future":{"x":[{"y":true}]},"alpha":1.0,)"
                        R"("lastMessage":{"id":"m","preview":"😀","extra":"kept"}})");
        // Quotes, a line break and Cyrillic in one title exercise escaping as well as non-ASCII
        // output.
        object["title"] = "Привет \"мир\"\n";
        const auto item = ChatListItem::fromJson(object);
        QCOMPARE(item.json().dump(), object.dump());
        QCOMPARE(item.jsonText(), dumpJson(object));
        // Stored and read back, the row stores the same bytes again.
        QCOMPARE(ChatListItem::fromJson(parseJson(item.jsonText())).jsonText(), item.jsonText());
        // Read from its stored text, the row keeps those very bytes and reads
        // as the row made from the JSON does; text that is no row is refused.
        const QByteArray stored = item.jsonText();
        const auto read = ChatListItem::fromText(stored);
        QCOMPARE(read.jsonText().constData(), stored.constData());
        QCOMPARE(read.id(), item.id());
        QCOMPARE(read.title(), item.title());
        QCOMPARE(read.lastMessage()->preview, item.lastMessage()->preview);
        // Cut-off JSON, an array instead of an object, and no text at all must each end in a
        // FormatException.
        for (const QByteArray &bad : {QByteArray("{\"id\":"), QByteArray("[1]"), QByteArray()})
            QVERIFY_THROWS_EXCEPTION(FormatException, (void)ChatListItem::fromText(bad));
        // The aliasing pointer shares ownership of the whole frame while pointing at its "item",
        // so the inner JSON lives as long as the row made from it.
        auto frame = std::make_shared<const Json>(Json{{"item", object}});
        QCOMPARE(ChatListItem::fromShared(std::shared_ptr<const Json>(frame, &frame->at("item")))
                     .jsonText(),
                 item.jsonText());

        // A given JSON also answers for what is read of it on demand.
        const auto thread = row(R"({"id":"t","type":"thread","parentChatId":"p"})");
        // Edits go into a copy, which the last check relies on when it finds the first thread
        // unchanged.
        Json marked = thread.json();
        marked["draftSpentRevision"] = 4;
        marked["joined"] = true;
        marked["parentChatId"] = "q";
        marked["notify"] = "mentions";
        marked["external"] = true;
        marked["hostWorkspace"] = {{"name", "Other"}};
        const auto changed = thread.copyWith({.json = marked});
        QCOMPARE(changed.draftSpentRevision(), std::optional<std::int64_t>(4));
        QVERIFY(changed.threadJoined());
        QCOMPARE(changed.parentChatId(), std::optional<QString>(u"q"_s));
        QCOMPARE(changed.threadNotify(), u"mentions"_s);
        QCOMPARE(changed.hostWorkspaceName(), std::optional<QString>(u"Other"_s));
        // With a JSON of its own the copy no longer shares the thread's, unlike the copies in the
        // previous test that change one plain field.
        QVERIFY(!changed.sharesJson(thread));
        QVERIFY(!thread.draftSpentRevision() && !thread.threadJoined());
    }

    void pagesAndReadState() {
        QVERIFY_THROWS_EXCEPTION(FormatException, ChatListPage::fromJson(Json::object()));
        const auto page = ChatListPage::fromJson(Json::parse(
            R"({"items":[{"id":"a"},3],"nextCursor":null,"accountCursor":"ac","accountSequence":9})"));
        // The 3 is not an object and is skipped, but an object with an empty id, below, refuses
        // the whole page.
        QCOMPARE(page.items.size(), std::size_t(1));
        QCOMPARE(page.accountCursor, std::optional<QString>(u"ac"_s));
        QCOMPARE(page.accountSequence, std::optional<std::int64_t>(9));
        QVERIFY_THROWS_EXCEPTION(FormatException,
                                 ChatListPage::fromJson(Json::parse(R"({"items":[{"id":""}]})")));

        // Unlike the list page, a sync page may lack all its keys and then reads as empty and
        // finished.
        const auto empty = ChatSyncPage::fromJson(Json::object());
        QVERIFY(empty.events.empty() && !empty.hasMore && !empty.resetRequired);
        const auto sync = ChatSyncPage::fromJson(Json::parse(
            R"({"events":[{"type":"x"},1],"hasMore":true,"resetRequired":null,"sequence":3})"));
        QCOMPARE(sync.events.size(), std::size_t(1));
        // A null flag reads as false.
        QVERIFY(sync.hasMore && !sync.resetRequired);

        // chatId is required, while a missing position and missing counters read as 0.
        QVERIFY_THROWS_EXCEPTION(FormatException, ReadState::fromJson(Json::object()));
        const auto state = ReadState::fromJson(Json::parse(R"({"chatId":"c"})"));
        QCOMPARE(state.toString(), u"ReadState(c, read to 0, 0 unread)"_s);
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include below is required because the
// Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TestChatListItem)
#include "test_chat_list_item.moc"
