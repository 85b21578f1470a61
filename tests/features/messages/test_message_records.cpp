/*
 * Checks how JSON for chat messages, history pages and events turns into records, and what those
 * records then answer about order, editing, reactions, threads and system notices. A typical test
 * sends a JSON literal through parsed() into a fromJson or tryFrom reader and compares the fields
 * it gets. Tests of bad input run the reader inside failureOf(), which turns the two expected
 * kinds of exception into text a table row can hold. Records of local origin are built through the
 * pending factories instead and carry no raw JSON. The test class has no fields, so no test
 * depends on another having run before it.
 */
#include "core/errors.h"
#include "core/json_type_error.h"
#include "features/messages/domain/message.h"
#include "features/messages/domain/message_envelopes.h"
#include "features/messages/domain/reaction_catalogue.h"
#include "features/messages/domain/system_notice.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

const QString thumbs = u"👍"_s;
const QString fire = u"🔥"_s;
const QString thinking = u"🤔"_s;

// The text is read up to its terminating zero, and the emoji in the literals go in as plain UTF-8
// bytes.
Json parsed(const QByteArray &json) {
    return Json::parse(json.constData());
}

Message message(const QByteArray &json) {
    return Message::fromJson(parsed(json));
}

// "format: <text>", "type", or "" when it reads.
template<typename Read> QString failureOf(Read read) {
    // Just these two exception types are turned into text. Anything else thrown by the reader
    // leaves this function and breaks the test, so it can't pass for an expected failure.
    try {
        read();
    } catch (const FormatException &e) {
        return u"format: "_s + QString::fromUtf8(e.what());
    } catch (const JsonTypeError &) {
        return u"type"_s;
    }
    // An empty result means the reader returned normally, which is why the rows that should read
    // expect QString().
    return {};
}

// The third member is fixed to true, so these values say the current user's reaction is known,
// even when it is absent. A test that needs the unknown state has to build MessageReactions
// itself.
MessageReactions reactions(std::vector<ReactionCount> counts, std::optional<QString> current) {
    return MessageReactions{std::move(counts), std::move(current), true};
}

// The factory yields a message that is not yet stored, and such a message can't be edited. The
// copy to stored gives the edit tests a starting point where delivery is no obstacle.
Message textMessage(Instant createdAt, QString senderId = u"u1"_s) {
    return Message::pendingCanonical(u"c"_s, createdAt, u"m"_s, std::nullopt, std::nullopt,
                                     std::move(senderId), {.text = u"hi"_s})
        .copyWith(MessageDelivery::stored);
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first, to fill the table whose rows QFETCH then reads.
class TestMessageRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readingFailures_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("failure");
        // A valid content part shared by the rows, so that a row using it is wrong in one other
        // place and the expected failure can't come from the content.
        const QByteArray content = R"("content":{"type":"text","data":{"text":"x"}})";
        QTest::newRow("complete") << R"({"id":"m","chatId":"c",)" + content + "}" << QString();
        // An empty chatId is accepted, while an empty id is refused just like a missing one. The
        // two keys are not held to the same rule.
        QTest::newRow("empty chatId") << R"({"id":"m","chatId":"",)" + content + "}" << QString();
        QTest::newRow("empty id") << R"({"id":"","chatId":"c",)" + content + "}"
                                  << u"format: message without an id or chatId"_s;
        QTest::newRow("no chatId")
            << R"({"id":"m",)" + content + "}" << u"format: message without an id or chatId"_s;
        // A list under content counts as no content, so the result is a format failure and not a
        // type failure.
        QTest::newRow("content a list") << QByteArray(R"({"id":"m","chatId":"c","content":[]})")
                                        << u"format: message without content"_s;
        QTest::newRow("content without type")
            << QByteArray(R"({"id":"m","chatId":"c","content":{"type":""}})")
            << u"format: message content without a type"_s;
        // A time given as text but unreadable is a format failure that names its key. The next
        // rows hold values of the wrong JSON type and end as type failures.
        QTest::newRow("bad createdAt")
            << R"({"id":"m","chatId":"c","createdAt":"yesterday",)" + content + "}"
            << u"format: unreadable time under createdAt"_s;
        QTest::newRow("sequence as text")
            << R"({"id":"m","chatId":"c","sequence":"7",)" + content + "}" << u"type"_s;
        QTest::newRow("senderId a number")
            << R"({"id":"m","chatId":"c","senderId":1,)" + content + "}" << u"type"_s;
        QTest::newRow("content version as text")
            << QByteArray(R"({"id":"m","chatId":"c","content":{"type":"text","version":"1"}})")
            << u"type"_s;
        // tryFrom gives back nothing for some bad input, but a wrongly typed field inside it still
        // throws, and the error passes through to the caller of Message::fromJson.
        QTest::newRow("sender avatar a number, inside a tryFrom")
            << R"({"id":"m","chatId":"c","sender":{"id":"u","name":"A","avatarUrl":3},)" + content +
                   "}"
            << u"type"_s;
        QTest::newRow("reply preview a number")
            << R"({"id":"m","chatId":"c","replyTo":{"messageId":"r","snapshot":{"preview":1}},)" +
                   content + "}"
            << u"type"_s;
    }
    void readingFailures() {
        QFETCH(QByteArray, json);
        QFETCH(QString, failure);
        // The message itself is discarded, as the row is decided by the failure text alone.
        QCOMPARE(failureOf([&] { (void)message(json); }), failure);
    }

    void readsDefaultsAndSenders_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("senderId");
        QTest::addColumn<QString>("senderName");
        QTest::addColumn<bool>("system");
        // The closing brace is left off on purpose: each row adds its own sender fields and then
        // closes the object.
        const QByteArray head = R"({"id":"m","chatId":"c","content":{"type":"text"})";
        QTest::newRow("no sender at all") << head + "}" << QString() << QString() << true;
        QTest::newRow("principalId and displayName")
            << head + R"(,"sender":{"principalId":"u1","displayName":"Ann"}})" << u"u1"_s
            << u"Ann"_s << false;
        QTest::newRow("id and name")
            << head + R"(,"sender":{"id":"u1","name":"Ann"}})" << u"u1"_s << u"Ann"_s << false;
        // The presence of principalId decides which key is read, not whether its value is usable.
        // With 5 there, "u1" is not tried, no name is read either, and the message ends up
        // counting as a system one.
        QTest::newRow("principalId of another type does not fall back")
            << head + R"(,"sender":{"principalId":5,"id":"u1","name":"Ann"}})" << QString()
            << QString() << true;
        // The id and the name may come from different places: "u2" is taken from the message and
        // "Ann" from the sender object, although that object belongs to "u1".
        QTest::newRow("senderId wins over the sender")
            << head + R"(,"senderId":"u2","sender":{"id":"u1","name":"Ann"}})" << u"u2"_s
            << u"Ann"_s << false;
    }
    void readsDefaultsAndSenders() {
        QFETCH(QByteArray, json);
        QFETCH(QString, senderId);
        QFETCH(QString, senderName);
        QFETCH(bool, system);
        const Message read = message(json);
        QCOMPARE(read.senderId, senderId);
        // The sender part may be absent, so it is tested before it is dereferenced.
        QCOMPARE(read.sender ? read.sender->displayName : QString(), senderName);
        QCOMPARE(read.isSystem(), system);
        // A missing createdAt falls back to the zero instant, whereas an unreadable one makes the
        // whole read fail.
        QCOMPARE(read.createdAt, Instant{});
        QVERIFY((read.revision) == (0));
        QCOMPARE(read.delivery, MessageDelivery::stored);
        QVERIFY(!read.raw.isNull());
        // Both sides are compared as parsed values, so the check holds even if the raw text
        // differs from the input in spacing or key order.
        QVERIFY((parseJson(read.raw)) == (parsed(json)));
    }

    // One message with each optional part filled, several of them with a bad value inside. The
    // read must survive these and repair or drop the bad values one by one.
    void readsEveryPart() {
        const Message read = message(R"({"id":"m","clientId":"k","chatId":"c","senderId":"u",
            "createdAt":"2025-03-04T05:06:07.123456+02:00","sequence":7,"revision":null,
            "editedAt":"2025-03-04T06:00:00Z","deletedAt":null,
            "content":{"type":"text","data":{"text":"hi"},"fallback":"hi"},
            "replyTo":{"messageId":"r","snapshot":{"senderName":"Bo","contentType":"text","preview":"p"}},
            "forward":{"mode":"copy","sourceMessageId":"s","originalSender":{"displayName":"Cy"}},
            "reactions":{"counts":{"👍":2,"🔥":0,"🤔":"3"}},
            "thread":{"id":"t","replyCount":-2,"lastReplyAt":"soon",
                      "lastAuthors":["a","",3,"b","c","d"],"archived":"yes"}})");
        QVERIFY((read.clientId) == (u"k"_s));
        // The offset is applied and the fraction kept: 05:06:07.123456 at +02:00 becomes
        // 03:06:07.123456 in UTC.
        QCOMPARE(formatIso8601(read.createdAt), u"2025-03-04T03:06:07.123456Z"_s);
        QVERIFY((read.sequence) == (7));
        // A null revision reads as 0, the same as a missing one.
        QVERIFY((read.revision) == (0));
        QVERIFY(read.editedAt);
        QVERIFY(!read.deletedAt);
        QVERIFY((read.replyTo->preview) == (u"p"_s));
        QVERIFY(read.replyTo->hasSnapshot());
        QVERIFY((read.forward) == ((MessageForward{ForwardMode::copy, u"Cy"_s})));
        // Of the three counts only the thumb with 2 is left. The zero is dropped, and so is "3",
        // because it is text; unlike a text sequence on the message, it raises no error.
        QCOMPARE(read.reactions->counts, (std::vector<ReactionCount>{{thumbs, 2}}));
        // The JSON has no currentUserReaction key, which means unknown. An explicit null would
        // mean known and none.
        QVERIFY(!read.reactions->currentUserReactionKnown);
        // A negative reply count is raised to 0.
        QVERIFY((read.thread->replyCount) == (0));
        // An unreadable time inside the thread is dropped, though the same fault in the message's
        // createdAt would throw.
        QVERIFY(!read.thread->lastReplyAt);
        // Empty and non-text entries are skipped first and the rest is cut to three. Cutting first
        // would have left just "a" from "a", "" and 3.
        QVERIFY((read.thread->lastAuthors) == ((QStringList{u"a"_s, u"b"_s, u"c"_s})));
        QVERIFY(!read.thread->archived);
        QCOMPARE(read.toString(), u"Message(m, seq: 7, MessageDelivery.stored)"_s);
    }

    void optionalPartsOfBadValueAreDropped_data() {
        QTest::addColumn<QByteArray>("forward");
        // Modes are matched by exact case, so "Copy" is not "copy".
        QTest::newRow("unknown mode") << QByteArray(R"({"mode":"Copy","sourceMessageId":"s"})");
        QTest::newRow("no source") << QByteArray(R"({"mode":"copy"})");
        QTest::newRow("empty source") << QByteArray(R"({"mode":"copy","sourceMessageId":""})");
        QTest::newRow("not an object") << QByteArray(R"("copy")");
    }
    void optionalPartsOfBadValueAreDropped() {
        QFETCH(QByteArray, forward);
        // For these inputs tryFrom answers with an empty value and does not throw, so a bad
        // forward need not cost the whole message.
        QVERIFY(!MessageForward::tryFrom(parsed(forward)));
    }

    void reactionsReadToggleAndOrder() {
        const auto empty =
            MessageReactions::tryFrom(parsed(R"({"counts":{},"currentUserReaction":null})"));
        // The key is present with null, so it is known that the user has not reacted. This flag is
        // what over() goes by further down.
        QVERIFY(empty->currentUserReactionKnown);
        QVERIFY(!empty->currentUserReaction);

        struct Case {
            const char *name;
            MessageReactions before;
            QString emoji;
            MessageReactions after;
        };
        // The cases cover what a toggle does to the counts. Withdrawing takes 1 to 0 and removes
        // the entry. Moving takes the thumb from 2 to 1 and appends fire with 1. Joining raises
        // the thumb to 2 in its old place. When the current reaction has no entry there is nothing
        // to lower, and fire simply goes from 1 to 2.
        const Case cases[] = {
            {"withdraws the only reaction", reactions({{thumbs, 1}}, thumbs), thumbs,
             reactions({}, {})},
            {"moves to another emoji", reactions({{thumbs, 2}}, thumbs), fire,
             reactions({{thumbs, 1}, {fire, 1}}, fire)},
            {"joins an existing count", reactions({{fire, 1}, {thumbs, 1}}, {}), thumbs,
             reactions({{fire, 1}, {thumbs, 2}}, thumbs)},
            {"current without an entry", reactions({{fire, 1}}, thumbs), fire,
             reactions({{fire, 2}}, fire)},
        };
        for (const Case &c : cases) {
            // The case name is printed on failure, since the loop runs all cases inside one test.
            QVERIFY2(c.before.toggled(c.emoji) == c.after, c.name);
        }

        // The stored order is thinking, fire, thumb; ordered() is given the default catalogue and
        // returns thumb, fire, thinking, with the counts still attached to their emoji.
        const MessageReactions listed = reactions({{thinking, 1}, {fire, 2}, {thumbs, 3}}, {});
        QVERIFY((listed.ordered(ReactionCatalogue::defaultReactions())) ==
                ((std::vector<ReactionCount>{{thumbs, 3}, {fire, 2}, {thinking, 1}})));

        // over() lays fresh counts on an older value. When the fresh side doesn't know the user's
        // own reaction, the older one is kept and the result counts as known.
        const MessageReactions unknown{{{fire, 1}}, std::nullopt, false};
        const MessageReactions over = unknown.over(reactions({}, fire));
        QVERIFY((over.currentUserReaction) == (fire));
        QVERIFY(over.currentUserReactionKnown);
        // A fresh side that knows there is no reaction wins over the older fire, so a withdrawn
        // reaction doesn't come back.
        QVERIFY(reactions({}, {}).over(reactions({}, fire)).currentUserReaction == std::nullopt);
    }

    void orderIgnoresTiesAndPutsUnsequencedLast() {
        Message a = message(R"({"id":"a","chatId":"c","sequence":7,"content":{"type":"text"}})");
        Message b = message(R"({"id":"b","chatId":"c","sequence":7,"content":{"type":"text"}})");
        Message late = message(R"({"id":"l","chatId":"c","createdAt":"2020-01-01T00:00:00Z",
                                   "content":{"type":"text"}})");
        Message later = message(R"({"id":"l2","chatId":"c","createdAt":"2021-01-01T00:00:00Z",
                                    "content":{"type":"text"}})");
        // Equal sequences compare as 0 although the ids differ, so code that sorts with this
        // comparison can't count on a fixed order between two such messages.
        QCOMPARE(Message::compare(a, b), 0);
        // A message with a sequence goes before one without. The pair is checked both ways round,
        // because sorting needs the two answers to agree.
        QVERIFY(Message::compare(a, late) < 0);
        QVERIFY(Message::compare(late, a) > 0);
        // With no sequence on either side, the creation time decides.
        QVERIFY(Message::compare(late, later) < 0);
    }

    void editWindow() {
        // The clock is passed in as an argument, so a fixed creation time makes the limits exact
        // and independent of when the test runs.
        const Instant created{std::chrono::sys_days{std::chrono::year{2025} / 1 / 1}};
        const Message own = textMessage(created);
        // The window is open at its end: one microsecond before created + editWindow an edit is
        // allowed, and at that very instant it is refused.
        QVERIFY(own.canBeEditedBy(u"u1"_s, created + Message::editWindow - Micros{1}));
        QVERIFY(!own.canBeEditedBy(u"u1"_s, created + Message::editWindow));
        QVERIFY(!own.canBeEditedBy(u"u2"_s, created));
        QVERIFY(!own.copyWith(MessageDelivery::pending).canBeEditedBy(u"u1"_s, created));
        // Goes through several copies on the way to failed, so it also shows that the last
        // delivery state given is the one that counts.
        QVERIFY(!own.copyWith(MessageDelivery::stored, MessageContent::text(u"x"_s))
                     .withThread(std::nullopt)
                     .copyWith(MessageDelivery::failed)
                     .canBeEditedBy(u"u1"_s, created));

        // Changes are made to a copy, and the same copy is then given another forward mode. An
        // anonymous forward blocks editing for its sender, while a forward by copy does not.
        Message forwarded = own;
        forwarded.forward = MessageForward{ForwardMode::anonymous, std::nullopt};
        QVERIFY(!forwarded.canBeEditedBy(u"u1"_s, created));
        forwarded.forward = MessageForward{ForwardMode::copy, std::nullopt};
        QVERIFY(forwarded.canBeEditedBy(u"u1"_s, created));
        // An empty sender id equals an empty user id, yet the answer must be no; otherwise a
        // caller with no user could edit a message with no sender.
        QVERIFY(!textMessage(created, QString()).canBeEditedBy(QString(), created));
    }

    void copiesShareRawAndWithThreadBuildsANewOne() {
        const Message read = message(R"({"id":"m","chatId":"c","content":{"type":"text"},
            "replyTo":{"messageId":"r","snapshot":{"senderName":"Bo","preview":"p"}},
            "thread":{"id":"t","title":"T"}})");
        // These copies keep the very same raw buffer, which is cheap but means that raw doesn't
        // follow the changed fields.
        QVERIFY(read.copyWith(MessageDelivery::failed).raw.isSharedWith(read.raw));
        QVERIFY(read.withReactions(std::nullopt).raw.isSharedWith(read.raw));

        const Message deleted = read.withDeletedReply();
        // The raw JSON still holds the old snapshot with its preview "p". Reading the message
        // again from raw would bring that reply back.
        QVERIFY(deleted.raw.isSharedWith(read.raw));
        // The reply's id stays, while the name and preview are emptied and the content type
        // becomes "tombstone". That is not counted as a snapshot, and applying the change twice
        // gives the same result.
        QVERIFY((deleted.replyTo) == ((MessageReply{u"r"_s, {}, u"tombstone"_s, {}})));
        QVERIFY(!deleted.replyTo->hasSnapshot());
        QVERIFY((deleted.withDeletedReply().replyTo) == (deleted.replyTo));
        QVERIFY(!read.withoutReply().replyTo);

        // Removing the thread is the case where raw is rebuilt. The key is written as null and not
        // left out, so a later read finds no thread and can still tell that the raw names one. The
        // source message's raw stays as it was.
        const Message unthreaded = read.withThread(std::nullopt);
        QVERIFY(unthreaded.rawNamesThread);
        QVERIFY(parseJson(unthreaded.raw).at("thread").is_null());
        QVERIFY((parseJson(read.raw).at("thread").at("title")) == ("T"));
        QVERIFY((Message::fromJson(parseJson(unthreaded.raw)).thread) == (std::nullopt));

        // 1500 microseconds is chosen to show that the time is written with six digits, as
        // .001500. With fewer digits the thread read back would not equal this one.
        MessageThread thread{u"t2"_s, u"T2"_s, 3, Instant{Micros{1'500}}, {u"a"_s}, true};
        const Message threaded = read.withThread(thread);
        QVERIFY((parseJson(threaded.raw).at("thread").at("lastReplyAt")) ==
                ("1970-01-01T00:00:00.001500Z"));
        QVERIFY((Message::fromJson(parseJson(threaded.raw)).thread) == (thread));

        const Message local = textMessage(Instant{});
        // A local message has no raw JSON to rebuild, so setting a thread changes the field and
        // leaves raw null.
        QVERIFY(local.withThread(thread).raw.isNull());
        QVERIFY((local.withThread(thread).thread) == (thread));
    }

    // The rare parts are shared between copies, yet two messages read apart
    // compare by what their parts hold: the transcript tells an edit by it.
    void rarePartsAreSharedAndCompareByValue() {
        const QByteArray json = R"({"id":"m","chatId":"c","content":{"type":"text"},
            "sender":{"id":"u","displayName":"Ann"},"forward":{"mode":"copy"},
            "reactions":{"counts":{"👍":2}},"thread":{"id":"t","title":"T"},
            "replyTo":{"messageId":"r"}})";
        const Message read = message(json);
        const Message again = message(json);
        const Message copy = read.copyWith(MessageDelivery::failed);
        QVERIFY(copy.sender.sharesWith(read.sender) && copy.replyTo.sharesWith(read.replyTo) &&
                copy.forward.sharesWith(read.forward) &&
                copy.reactions.sharesWith(read.reactions) && copy.thread.sharesWith(read.thread));
        // Two reads of the same bytes build separate parts, so the equality checks after this
        // can't succeed just because storage is shared.
        QVERIFY(!again.reactions.sharesWith(read.reactions));
        QVERIFY(again.sender == read.sender && again.replyTo == read.replyTo &&
                again.forward == read.forward && again.reactions == read.reactions &&
                again.thread == read.thread);

        // The thumb goes from 2 to 3 in the new message while the source still says 2: a toggle
        // makes a new value and never writes into the part that other copies share.
        const Message reacted = read.withReactions(read.reactions->toggled(u"👍"_s));
        QVERIFY(!(reacted.reactions == read.reactions));
        QCOMPARE(reacted.reactions->countOf(u"👍"_s), std::optional<std::int64_t>(3));
        QCOMPARE(read.reactions->countOf(u"👍"_s), std::optional<std::int64_t>(2));
        // Passing nullopt here clears the reactions; it does not mean "leave unchanged".
        QVERIFY(!(read.withReactions(std::nullopt).reactions == read.reactions));
        QVERIFY(read.withReactions(std::nullopt).reactions == std::nullopt);
        QCOMPARE(read.sender.value_or(MessageSender{}).displayName, u"Ann"_s);
        QCOMPARE(MessagePart<MessageSender>().value_or(MessageSender{}).id, QString());
    }

    void localForms() {
        const Instant now{Micros{42}};
        // No id exists yet on the first argument, so the client id "k" serves as the message id
        // too and is also kept as clientId.
        const Message direct = Message::pending(std::nullopt, u"c"_s, u"k"_s, now, std::nullopt,
                                                std::nullopt, u"u"_s, u"hello"_s);
        QCOMPARE(direct.id, u"k"_s);
        QVERIFY((direct.clientId) == (u"k"_s));
        QCOMPARE(direct.delivery, MessageDelivery::pending);
        QVERIFY(direct.raw.isNull());
        QCOMPARE(direct.content.display(), u"hello"_s);

        // A snippet takes precedence over the text given with it. Its language is trimmed and
        // lowercased, so " CPP " is stored as "cpp".
        const Message snippet = Message::pendingCanonical(
            u"c"_s, now, u"id"_s, std::nullopt, std::nullopt, u"u"_s,
            {.snippet = CodeSnippet{u" T "_s, u" CPP "_s, u"x"_s}, .text = u"ignored"_s});
        QVERIFY(!snippet.clientId);
        QVERIFY(snippet.content.isSnippet());
        QVERIFY((snippet.content.data().at("language")) == ("cpp"));
    }

    void envelopes() {
        const MessagePage page = MessagePage::fromJson(parsed(R"({"messages":[3,
            {"id":"a","chatId":"c","content":{"type":"text"}},
            {"id":"b","chatId":"c","content":{"type":"text"}}],
            "olderCursor":"o","chatSequence":9,"peerReceipt":{"lastReadSequence":3}})"));
        // The number 3 in the list is skipped, leaving two messages. An object that is a broken
        // message is not skipped: it fails the whole page, as checked below.
        QVERIFY((page.messages.size()) == (2u));
        QVERIFY((page.olderCursor) == (u"o"_s));
        QVERIFY((page.chatSequence) == (9));
        // A receipt with nothing but lastReadSequence is incomplete and is dropped without an
        // error.
        QVERIFY(!page.peerReceipt);
        QVERIFY((failureOf([] { (void)MessagePage::fromJson(parsed("{}")); })) ==
                (u"format: history response without messages"_s));
        QVERIFY((failureOf([] {
                    (void)MessagePage::fromJson(parsed(R"({"messages":[{"id":"","chatId":"c"}]})"));
                })) == (u"format: message without an id or chatId"_s));
        QVERIFY((failureOf([] {
                    (void)MessagePage::fromJson(parsed(R"({"messages":[],"chatSequence":"9"})"));
                })) == (u"type"_s));

        const ChatEvent created = ChatEvent::fromJson(parsed(R"({"id":"e","type":"message.created",
            "sequence":4,"data":{"message":{"id":"m","chatId":"c","content":{"type":"text"}}}})"));
        // A missing version means 1. With version 2 the envelope still reads, but message() gives
        // nothing back.
        QVERIFY((created.version) == (1));
        QCOMPARE(created.message()->id, u"m"_s);
        const ChatEvent v2 = ChatEvent::fromJson(parsed(R"({"id":"e","type":"message.created",
            "version":2,"sequence":4,"data":{"message":{"id":"m","chatId":"c","content":{"type":"text"}}}})"));
        QVERIFY(!v2.message());
        // The empty event id is accepted. The message inside is malformed, and message() turns
        // that format failure into an empty answer.
        const ChatEvent broken = ChatEvent::fromJson(parsed(R"({"id":"","type":"message.updated",
            "sequence":4,"data":{"message":{"id":"","chatId":"c"}}})"));
        QVERIFY(!broken.message());
        const ChatEvent mistyped = ChatEvent::fromJson(parsed(R"({"id":"","type":"message.updated",
            "sequence":4,"data":{"message":{"id":"m","chatId":"c","sequence":"1","content":{"type":"t"}}}})"));
        // A wrong type inside the message is not absorbed in this way: it comes out of message(),
        // when the payload is read, and not out of ChatEvent::fromJson.
        QCOMPARE(failureOf([&] { (void)mistyped.message(); }), u"type"_s);
        for (const char *bad :
             {R"({"id":"e","type":"t"})", R"({"id":"e","type":"t","sequence":1.5})",
              R"({"id":"e","type":"t","sequence":1,"version":"1"})",
              R"({"type":"t","sequence":1})"}) {
            // A fractional sequence and a version given as text end as format failures here, with
            // one shared message, where a message record would report a type failure for text.
            QVERIFY((failureOf([&] { (void)ChatEvent::fromJson(parsed(bad)); })) ==
                    (u"format: chat event without an id, type or sequence"_s));
        }

        const ChatRecoveryPage recovery = ChatRecoveryPage::fromJson(parsed(
            R"({"events":[{"id":"e","type":"t","sequence":1},"x"],"nextCursor":"n","hasMore":true})"));
        // As on the history page, an entry that is not an object is skipped. A missing sequence
        // reads as 0, but a missing cursor is an error.
        QVERIFY((recovery.events.size()) == (1u));
        QVERIFY(recovery.hasMore);
        QVERIFY((recovery.sequence) == (0));
        QVERIFY((failureOf([] { (void)ChatRecoveryPage::fromJson(parsed(R"({"events":[]})")); })) ==
                (u"format: recovery response without events or cursor"_s));
        // The number 1 is not taken for true: resetRequired has to be a JSON boolean.
        QVERIFY((failureOf([] {
                    (void)ChatRecoveryPage::fromJson(
                        parsed(R"({"events":[],"nextCursor":"n","resetRequired":1})"));
                })) == (u"type"_s));
    }

    void catalogue() {
        // A list of nothing but blanks counts as no list, so the defaults apply.
        ReactionCatalogue fallback(QStringList{u"  "_s});
        QCOMPARE(fallback.reactions(), ReactionCatalogue::defaultReactions());
        QVERIFY(fallback.allows(u"\u2764\uFE0F"_s));
        // Emoji are compared as exact strings. The heart without its variation selector U+FE0F is
        // another string and is refused.
        QVERIFY(!fallback.allows(u"\u2764"_s));

        ReactionCatalogue catalogue;
        QSignalSpy changed(&catalogue, &ReactionCatalogue::changed);
        // Blanks, no value and the list already in use leave the catalogue as it is, and none of
        // them may emit changed().
        catalogue.adopt(QStringList{u" "_s, u""_s});
        catalogue.adopt(std::nullopt);
        catalogue.adopt(ReactionCatalogue::defaultReactions());
        QVERIFY((changed.size()) == (0));
        // The blank is dropped and the second fire ignored, which keeps the first position of
        // each. The spy counts one signal for the one real change.
        catalogue.adopt(QStringList{fire, u" "_s, thumbs, fire});
        QCOMPARE(catalogue.reactions(), (QStringList{fire, thumbs}));
        QVERIFY((changed.size()) == (1));
    }

    void systemNotices_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("notice");
        const QByteArray ann = R"("actor":{"userId":"u1","displayName":" Ann "})";
        const QByteArray bo = R"("subject":{"userId":"u2","displayName":"Bo"})";
        // Actor and subject carry the same userId, so this is someone joining. With different ids
        // the same event reads as one person adding another.
        QTest::newRow("joined") << R"({"event":"member_added",)" + ann +
                                       R"(,"subject":{"userId":"u1","displayName":"Ann"}})"
                                << u"Ann присоединился(ась) к группе"_s;
        QTest::newRow("added") << R"({"event":"member_added",)" + ann + "," + bo + "}"
                               << u"Ann добавил(а) Bo"_s;
        // Without a usable subject name there is no notice, whereas a missing actor is replaced by
        // a general word for "someone" in the next row.
        QTest::newRow("kicked without a subject name")
            << R"({"event":"member_kicked",)" + ann + R"(,"subject":{"displayName":"  "}})"
            << QString();
        QTest::newRow("left without an actor")
            << QByteArray(R"({"event":"member_left"})") << u"Кто-то вышел(ла) из группы"_s;
        // This role change names no actor and gets the neutral wording.
        QTest::newRow("owner role") << R"({"event":"role_changed","role":"owner",)" + bo + "}"
                                    << u"Роль участника Bo изменена"_s;
        QTest::newRow("made admin")
            << R"({"event":"role_changed","role":"admin",)" + ann + "," + bo + "}"
            << u"Ann назначил(а) Bo администратором"_s;
        QTest::newRow("renamed") << R"({"event":"chat_renamed","title":" X ",)" + ann + "}"
                                 << u"Ann переименовал(а) группу в « X »"_s;
        // An empty title leaves out the quoted part and doesn't print empty quotes.
        QTest::newRow("renamed, empty title")
            << R"({"event":"chat_renamed","title":"",)" + ann + "}"
            << u"Ann переименовал(а) группу"_s;
        QTest::newRow("created") << QByteArray(R"({"event":"chat_created"})") << QString();
        QTest::newRow("unknown") << QByteArray(R"({"event":"chat_exploded"})") << QString();
        QTest::newRow("no event") << QByteArray(R"({"text":"hi"})") << QString();
    }
    void systemNotices() {
        QFETCH(QByteArray, data);
        QFETCH(QString, notice);
        const Message system =
            message(R"({"id":"m","chatId":"c","content":{"type":"system","data":)" + data + "}}");
        // An absent notice is turned into an empty string so that one text column can describe
        // both outcomes.
        QCOMPARE(systemNoticeFor(system).value_or(QString()), notice);
        // The data names a known event, but the content type is text and there is a sender, so no
        // notice may be made from it.
        const Message text = message(R"({"id":"m","chatId":"c","senderId":"u",
            "content":{"type":"text","data":{"event":"member_left"}}})");
        QVERIFY(!systemNoticeFor(text));
    }
};

// The records need no window, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestMessageRecords)
#include "test_message_records.moc"
