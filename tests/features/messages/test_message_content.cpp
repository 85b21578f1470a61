/*
 * Checks how MessageContent turns message JSON into typed content and back. Tables of JSON go
 * through fromJson() and are compared by kind, display text and caption; in the other direction,
 * content is built from an attachment, a snippet or a GIF and its data is inspected. The two
 * directions meet in attachmentDataOrderAndLocalPath, which writes content out with toJson() and
 * reads it again. Tests share only the helper functions and no state, so their order does not
 * matter.
 */
#include "core/errors.h"
#include "core/json_type_error.h"
#include "features/messages/domain/message.h"
#include "features/messages/domain/message_content.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

Json parsed(const QByteArray &json) {
    return Json::parse(json.constData());
}

MessageContent content(const QByteArray &json) {
    return MessageContent::fromJson(parsed(json));
}

// Fills the local fields as well as the shared ones, so that tests can see which of them survive.
// Only the MIME type varies, and it decides the content type.
Attachment attachment(QString mimeType) {
    Attachment file;
    file.id = u"a1"_s;
    file.fileName = u"report.png"_s;
    file.mimeType = std::move(mimeType);
    file.byteSize = 10;
    file.downloadUrl = u"https://files/a1"_s;
    file.scanStatus = ScanStatus::ready;
    file.previewStatus = PreviewStatus::ready;
    file.localLocator = u"/home/me/report.png"_s;
    return file;
}

} // namespace

class TestMessageContent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void predicatesAndDisplay_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<bool>("isAttachment");
        QTest::addColumn<QString>("display");
        // A missing version must count as one the reader knows, or this row would show the
        // fallback "f" instead of "hi".
        QTest::newRow("text, no version")
            << QByteArray(R"({"type":"text","data":{"text":"hi"},"fallback":"f"})") << true << false
            << u"hi"_s;
        QTest::newRow("text version 2")
            << QByteArray(R"({"type":"text","version":2,"data":{"text":"hi"},"fallback":"f"})")
            << false << false << u"f"_s;
        // Still plain text by type and version, but with nothing to show, so display() turns to
        // the fallback.
        QTest::newRow("empty text")
            << QByteArray(R"({"type":"text","data":{"text":""},"fallback":"f"})") << true << false
            << u"f"_s;
        QTest::newRow("unknown type")
            << QByteArray(R"({"type":"poll","fallback":"Опрос"})") << false << false << u"Опрос"_s;
        QTest::newRow("unknown, no fallback")
            << QByteArray(R"({"type":"poll"})") << false << false << QString();
        // Data of the wrong shape does not throw: it reads as an empty object, which the
        // is_object() check below relies on.
        QTest::newRow("data a list")
            << QByteArray(R"({"type":"text","data":[1]})") << true << false << QString();
        QTest::newRow("image v2") << QByteArray(
                                         R"({"type":"image","version":2,"data":{"groupId":"g"}})")
                                  << false << true << QString();
        // Has a group and a caption like a known image, but its version is too new, so neither may
        // be offered.
        QTest::newRow("image v3") << QByteArray(
                                         R"({"type":"image","version":3,"data":{"groupId":"g",
                                                    "caption":{"text":"c"}}})")
                                  << false << false << QString();
    }
    void predicatesAndDisplay() {
        QFETCH(QByteArray, json);
        QFETCH(bool, plain);
        QFETCH(bool, isAttachment);
        QFETCH(QString, display);
        const MessageContent read = content(json);
        QCOMPARE(read.isPlainText(), plain);
        QCOMPARE(read.isAttachment(), isAttachment);
        QCOMPARE(read.display(), display);
        // The one attachment row carries a groupId, so the two must agree. The version 3 image has
        // one too and must not report it.
        QVERIFY((read.groupId().has_value()) == (isAttachment));
        QVERIFY(read.data().is_object());
        if (!isAttachment)
            QVERIFY(!read.caption());
    }

    void typeErrors() {
        for (const char *json :
             {R"({"type":"text","version":"1"})", R"({"type":"text","fallback":3})"}) {
            QVERIFY_THROWS_EXCEPTION(JsonTypeError, (void)content(json));
        }
        // An empty type is a string and so no type error. It is refused as a format error instead.
        QVERIFY_THROWS_EXCEPTION(FormatException, (void)content(R"({"type":""})"));
        // The label is a number. The expression covers both the reading and gif(), so it does not
        // fix which of the two throws.
        QVERIFY_THROWS_EXCEPTION(
            JsonTypeError,
            (void)content(R"({"type":"gif","data":{"mediaUrl":"u","width":1,"height":1,
                                                 "attribution":{"label":2}}})")
                .gif());
    }

    void attachmentForm_data() {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("fallback");
        QTest::newRow("png") << u"image/png"_s << QString() << u"image"_s << 1 << u"Photo"_s;
        QTest::newRow("blank caption")
            << u"image/png"_s << u"  \n"_s << u"image"_s << 1 << u"Photo"_s;
        // A caption raises the version from 1 to 2 and joins the fallback, trimmed in both places.
        QTest::newRow("caption") << u"image/png"_s << u" look "_s << u"image"_s << 2
                                 << u"Photo · look"_s;
        // The match on the image prefix is case-sensitive, so this goes out as a file with its
        // name as the fallback.
        QTest::newRow("capital image type")
            << u"Image/png"_s << QString() << u"file"_s << 1 << u"report.png"_s;
        QTest::newRow("video") << u"video/mp4"_s << QString() << u"video"_s << 1 << u"Video"_s;
    }
    void attachmentForm() {
        QFETCH(QString, mimeType);
        QFETCH(QString, caption);
        QFETCH(QString, type);
        QFETCH(int, version);
        QFETCH(QString, fallback);
        const MessageContent built = MessageContent::fromAttachment(attachment(mimeType), caption);
        QCOMPARE(built.type(), type);
        QVERIFY((built.version()) == (version));
        QCOMPARE(built.fallback(), fallback);
        QCOMPARE(built.caption().has_value(), version == 2);
        if (version == 2)
            QCOMPARE(built.caption()->text, caption.trimmed());
    }

    void attachmentDataOrderAndLocalPath() {
        Attachment sending = attachment(u"image/png"_s);
        sending.uploadProgress = 0.25;
        const MessageContent built =
            MessageContent::fromAttachment(sending, u"c"_s, Json{{"version", 1}}, u"g"_s);
        std::vector<std::string> keys;
        for (const auto &item : built.data().items())
            keys.push_back(item.key());
        // Compares the order of the keys as well as their presence, so a new key has to be added
        // here at its place.
        QVERIFY((keys) ==
                ((std::vector<std::string>{"attachmentId", "fileName", "mimeType", "byteSize",
                                           "url", "previewStatus", "scanStatus", "localLocator",
                                           "uploadProgress", "groupId", "caption"})));
        QVERIFY((built.caption()->annotations) == (Json({{"version", 1}})));
        QCOMPARE(Attachment::tryFrom(built.data())->uploadProgress, std::optional<double>(0.25));

        // What another device wrote never names a path here, nor how far
        // some transfer of it got.
        const MessageContent read = MessageContent::fromJson(built.toJson());
        // The local keys were in the built data above, so they are lost between toJson() and
        // fromJson(), while groupId passes through.
        QVERIFY(!read.data().contains("localLocator"));
        QVERIFY(!read.data().contains("uploadProgress"));
        QVERIFY((read.groupId()) == (u"g"_s));
    }

    void snippetFallback_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        // Mixes the three line endings. Each counts as one break, "\r\n" included, and comes out
        // as "\n".
        const QString sixLines = u"1\n2\r\n3\r4\n5\n6"_s;
        QTest::newRow("seven lines") << sixLines + u"\n7"_s << u"T\n1\n2\n3\n4\n5\n6…"_s;
        QTest::newRow("six lines") << sixLines << u"T\n1\n2\n3\n4\n5\n6"_s;
        // One code point but two UTF-16 units, so 500 of them have a QString size of 1000. The
        // limit must count code points and never split a pair.
        const QString astral = u"😀"_s;
        QTest::newRow("500 astral code points")
            << astral.repeated(500) << u"T\n"_s + astral.repeated(500);
        QTest::newRow("501 astral code points")
            << astral.repeated(501) << u"T\n"_s + astral.repeated(500) + u"…"_s;
        // Five lines of 3 and one of 485 make 15 + 485 = 500 code points on six lines: both limits
        // are met exactly and nothing is cut.
        QTest::newRow("6 lines and 500 code points")
            << u"ab\n"_s.repeated(5) + u"x"_s.repeated(485)
            << u"T\n"_s + u"ab\n"_s.repeated(5) + u"x"_s.repeated(485);
    }
    void snippetFallback() {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QCOMPARE(MessageContent::snippetFallback(u"T"_s, source), expected);
    }

    void snippetsAndGifs() {
        // 123 characters as given, 120 once trimmed, which is the longest title that fits.
        QVERIFY(MessageContent::snippetTitleFits(u"  "_s + u"x"_s.repeated(120) + u" "_s));
        QVERIFY(!MessageContent::snippetTitleFits(u"x"_s.repeated(121)));
        QVERIFY(!CodeSnippet::tryFrom(parsed(R"({"title":"t","language":"","source":"s"})")));
        const MessageContent snippet = MessageContent::fromSnippet({u" T "_s, u" Py "_s, u" s "_s});
        // Title and language are trimmed and the language is lowered, but the source keeps its
        // blanks, which carry meaning in code.
        QVERIFY((snippet.data()) == (parsed(R"({"title":"T","language":"py","source":" s "})")));
        QCOMPARE(snippet.snippet()->source, u" s "_s);

        QVERIFY(!GifSnapshot::fromData(parsed(R"({"mediaUrl":"m","width":0,"height":5})")));
        const auto gif = GifSnapshot::fromData(parsed(R"({"mediaUrl":"m","width":5,"height":5,
            "alt":"","title":"Cat","attribution":{"label":"L"}})"));
        // The empty alt is passed over for the title, and the argument "f" would serve only if
        // both gave nothing.
        QCOMPARE(gif->describe(u"f"_s), u"Cat"_s);
        QCOMPARE(gif->label, u"L"_s);
        QVERIFY(!MessageContent::gifSelection(u"a"_s, u"GIF"_s, u"p"_s).gif());
    }
};

// Needs no window system, so it runs with a plain QCoreApplication.
QTEST_GUILESS_MAIN(TestMessageContent)
#include "test_message_content.moc"
