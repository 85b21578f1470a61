// The stored form of a message operation: exact bytes per command, the
// fingerprint over them, and reading older rows back.

#include "features/messages/data/message_outbox_payload.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// The range start 0, length 3 covers the whole of "@al", the text this sample is paired with in
// the annotated row below. Keys are listed in the order the expected text has them, since the
// encoded form is compared character by character.
Json annotationsSample() {
    Json annotations = Json::object();
    annotations["mentions"] = Json::array({Json{{"userId", "u2"}, {"start", 0}, {"length", 3}}});
    return annotations;
}

} // namespace

// Each slot ending in _data fills a table, and Qt Test runs the slot of the same name once per
// row. The tests keep no state between them: payloads are built by the static makers, or by
// decode, and compared by value.
class TestMessageOutboxPayload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The order of keys is part of each expected text, so moving a key in the encoder breaks a row
    // even though the JSON means the same. That matters because the fingerprint is taken over
    // these bytes.
    void eachCommandWritesItsKeysInOrder_data() {
        QTest::addColumn<MessageOutboxPayload>("payload");
        QTest::addColumn<QString>("expected");
        // With no annotations and no reply, both keys are left out instead of being written as
        // null.
        QTest::newRow("text, minimal") << MessageOutboxPayload::text(u"hi"_s)
                                       << u"{\"command\":\"message.create\",\"text\":\"hi\"}"_s;
        QTest::newRow("text, annotations and reply")
            << MessageOutboxPayload::text(u"@al"_s, annotationsSample(), u"m1"_s)
            << uR"({"command":"message.create","text":"@al","annotations":{"mentions":[{"userId":"u2","start":0,"length":3}]},"replyToMessageId":"m1"})"_s;
        // The caption annotations hold just an empty list and are still written, so an empty value
        // inside a given object is not treated as absent.
        QTest::newRow("attachment, every key")
            << MessageOutboxPayload::attachment(u"att1"_s, u"image"_s, u"caption"_s,
                                                Json{{"links", Json::array()}}, u"g1"_s, u"m1"_s)
            << uR"({"command":"message.create","attachmentId":"att1","contentType":"image","caption":"caption","captionAnnotations":{"links":[]},"groupId":"g1","replyToMessageId":"m1"})"_s;
        QTest::newRow("attachment, minimal")
            << MessageOutboxPayload::attachment(u"att1"_s, u"file"_s)
            << uR"({"command":"message.create","attachmentId":"att1","contentType":"file"})"_s;
        QTest::newRow("forward")
            << MessageOutboxPayload::forward(u"src"_s, ForwardMode::anonymous)
            << uR"({"command":"message.forward","sourceMessageId":"src","mode":"anonymous"})"_s;
        // The source passed in ends in a real newline, while the raw string in the expected text
        // holds a backslash and an "n". The row therefore checks that the newline is escaped on
        // the way out.
        QTest::newRow("snippet")
            << MessageOutboxPayload::snippet({u"T"_s, u"cpp"_s, u"int x;\n"_s}, u"m1"_s)
            << uR"({"command":"message.create","snippet":{"title":"T","language":"cpp","source":"int x;\n"},"replyToMessageId":"m1"})"_s;
        // The fallback is the exception among the optional keys here: when missing it is written
        // as null, not left out.
        QTest::newRow("gif without fallback")
            << MessageOutboxPayload::gif(u"giphy"_s, u"a1"_s)
            << uR"({"command":"message.create","gif":{"provider":"giphy","assetId":"a1","fallback":null}})"_s;
        QTest::newRow("gif with fallback and reply")
            << MessageOutboxPayload::gif(u"giphy"_s, u"a1"_s, u"кот"_s, u"m1"_s)
            << uR"({"command":"message.create","gif":{"provider":"giphy","assetId":"a1","fallback":"кот"},"replyToMessageId":"m1"})"_s;
        // Only the escapes JSON requires; "/", non-ASCII and DEL as themselves.
        QTest::newRow("escapes")
            << MessageOutboxPayload::text(u"a\"b\\c/d\u0001\u001f\b\t\n\f\r é😀\u007f"_s)
            << u"{\"command\":\"message.create\",\"text\":\"a\\\"b\\\\c/d\\u0001\\u001f\\b\\t\\n\\f\\r é😀\u007f\"}"_s;
        // Integers keep no fraction, a real keeps its point.
        QTest::newRow("numbers")
            << MessageOutboxPayload::text(u"n"_s, Json{{"i", 3}, {"r", 1.0}, {"neg", -2}})
            << uR"({"command":"message.create","text":"n","annotations":{"i":3,"r":1.0,"neg":-2}})"_s;
    }
    // Every row goes through encode and back through decode with the legacy flag off, so a new row
    // checks both directions at once.
    void eachCommandWritesItsKeysInOrder() {
        QFETCH(MessageOutboxPayload, payload);
        QFETCH(QString, expected);
        QCOMPARE(payload.encode(), expected);
        QCOMPARE(payload.encode().toUtf8(), expected.toUtf8());
        // It reads back as itself (a GIF's missing fallback as empty text).
        const MessageOutboxPayload back = MessageOutboxPayload::decode(payload.encode(), false);
        // A GIF built without a fallback holds nullopt, but its stored null comes back as an empty
        // string. Comparing the whole payload would fail on that difference, so this case checks
        // the fallback alone.
        if (payload.command() == MessageOutboxCommand::gif && !payload.fallback())
            QCOMPARE(back.fallback(), std::optional<QString>(QString()));
        else
            QVERIFY(back == payload);
    }

    // The digests are literals, so a change to the encoded bytes or to the digest fails here even
    // if encode and decode still agree with each other.
    void theFingerprintIsTheDigestOfThoseBytes() {
        // Digests computed apart from this code base.
        QCOMPARE(MessageOutboxPayload::text(u"hi"_s).fingerprint(),
                 u"c008f46d5ce74bd1544f81f826a002b2080c45b30dfda1a2ab87c36862b4db02"_s);
        // This is the same text as the "escapes" row above, which ties the digest to the exact
        // escaping checked there.
        QCOMPARE(
            MessageOutboxPayload::text(u"a\"b\\c/d\u0001\u001f\b\t\n\f\r é😀\u007f"_s).fingerprint(),
            u"a12f2c3db09609d935544b56130712e25d975bf48436db684c9546417bbb24a6"_s);
        // Two payloads built separately from equal content must give one fingerprint, so it
        // depends on the content and not on the object.
        const auto a = MessageOutboxPayload::text(u"x"_s, annotationsSample(), u"m"_s);
        const auto b = MessageOutboxPayload::text(u"x"_s, annotationsSample(), u"m"_s);
        QCOMPARE(a.fingerprint(), b.fingerprint());
        // The text is the same but the annotations and reply are gone, so the optional parts must
        // count towards the fingerprint.
        QVERIFY(a.fingerprint() != MessageOutboxPayload::text(u"x"_s).fingerprint());
        // The text form of a command is its qualified name, which differs from the
        // "message.create" word that a snippet is stored with.
        QCOMPARE(textForm(MessageOutboxCommand::snippet), u"MessageOutboxCommand.snippet"_s);
    }

    // The second argument of decode picks the key names. Older rows use replyTo, forwardOf and
    // forwardMode where current ones use replyToMessageId, sourceMessageId and mode.
    void olderRowsReadWithTheirOwnKeys() {
        const QString replyOnly = uR"({"text":"hi","replyTo":"m9"})"_s;
        const auto legacy = MessageOutboxPayload::decode(replyOnly, true);
        QCOMPARE(legacy.command(), MessageOutboxCommand::create);
        QCOMPARE(legacy.replyToMessageId(), std::optional<QString>(u"m9"_s));
        // Read as a current row, the same text still decodes, but replyTo is not a key it knows,
        // so the reply is dropped without an error.
        QCOMPARE(MessageOutboxPayload::decode(replyOnly, false).replyToMessageId(), std::nullopt);

        const auto forward = MessageOutboxPayload::decode(
            uR"({"forwardOf":"src","forwardMode":"copy","replyTo":"m9"})"_s, true);
        QCOMPARE(forward.command(), MessageOutboxCommand::forward);
        QCOMPARE(forward.sourceMessageId(), u"src"_s);
        QCOMPARE(forward.mode(), ForwardMode::copy);
        // A forward carries no reply: replyTo was present in the row and is ignored.
        QCOMPARE(forward.replyToMessageId(), std::nullopt);

        const auto attachment = MessageOutboxPayload::decode(
            uR"({"attachmentId":"a1","contentType":"video","text":"t","replyTo":"m9","annotations":{}})"_s,
            true);
        // The row has both an attachment id and a text. The attachment id wins, and the text does
        // not become a caption.
        QCOMPARE(attachment.command(), MessageOutboxCommand::attachment);
        QCOMPARE(attachment.contentType(), u"video"_s);
        QCOMPARE(attachment.replyToMessageId(), std::optional<QString>(u"m9"_s));
        QCOMPARE(attachment.caption(), std::nullopt);

        // The content decides, whatever the command word says.
        const auto text =
            MessageOutboxPayload::decode(uR"({"command":"message.whatever","text":"t"})"_s, false);
        QCOMPARE(text.command(), MessageOutboxCommand::create);
        // Optional keys of another kind are left out.
        const auto loose = MessageOutboxPayload::decode(
            uR"({"text":"t","annotations":[1],"replyToMessageId":5})"_s, false);
        // The text is good, so the row is kept; the array and the number are not the kinds
        // expected and read as absent.
        QCOMPARE(loose.annotations(), std::nullopt);
        QCOMPARE(loose.replyToMessageId(), std::nullopt);
    }

    // The failure text names the kind that decode settled on before it found the problem, so these
    // rows also pin down how that kind is chosen.
    void unreadablePayloadsNameTheirKind_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<QString>("failure");
        // Valid JSON that is not an object and JSON cut short, as in the next row, share one
        // message.
        QTest::newRow("array") << u"[1]"_s << false << u"message outbox payload is not an object"_s;
        QTest::newRow("malformed")
            << u"{\"text\":"_s << false << u"message outbox payload is not an object"_s;
        // An unknown mode is refused and not replaced by a default.
        QTest::newRow("unknown legacy mode") << uR"({"forwardOf":"s","forwardMode":"sideways"})"_s
                                             << true << u"invalid forward outbox payload"_s;
        QTest::newRow("forward word without source")
            << uR"({"command":"message.forward","mode":"copy"})"_s << false
            << u"invalid forward outbox payload"_s;
        // An empty source id still marks the row as a forward, and then fails it, instead of
        // letting it fall through to text.
        QTest::newRow("forward with empty source") << uR"({"sourceMessageId":"","mode":"copy"})"_s
                                                   << false << u"invalid forward outbox payload"_s;
        QTest::newRow("attachment without content type")
            << uR"({"attachmentId":"a1"})"_s << false << u"invalid attachment message payload"_s;
        // A content type alone does not make an attachment. Without an id the row falls through to
        // text, and having no text it fails as one.
        QTest::newRow("attachment without id reads as text")
            << uR"({"contentType":"image"})"_s << false << u"invalid text outbox payload"_s;
        QTest::newRow("gif without asset") << uR"({"gif":{"provider":"p","assetId":""}})"_s << false
                                           << u"invalid gif outbox payload"_s;
        QTest::newRow("snippet without source") << uR"({"snippet":{"title":"t","language":"c"}})"_s
                                                << false << u"invalid snippet outbox payload"_s;
        // Text is the last kind tried, so an object with no known keys fails under its name.
        QTest::newRow("no text") << u"{}"_s << false << u"invalid text outbox payload"_s;
    }
    void unreadablePayloadsNameTheirKind() {
        QFETCH(QString, text);
        QFETCH(bool, legacy);
        QFETCH(QString, failure);
        // QFAIL returns from the slot, so a payload that decodes is reported at once. An exception
        // of another type is not caught here and also fails the run.
        try {
            (void)MessageOutboxPayload::decode(text, legacy);
            QFAIL("decoded");
        } catch (const MessageOutboxFormatException &e) {
            QCOMPARE(QString::fromUtf8(e.what()), failure);
        }
    }
};

// The guiless main gives the tests a core application without any GUI. The moc include must follow
// because a class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestMessageOutboxPayload)
#include "test_message_outbox_payload.moc"
