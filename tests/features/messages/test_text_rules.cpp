/*
 * Checks the rules that read message text and its annotations: finding links, counting emoji, and
 * reading or writing mentions and link previews. Most tests are tables whose rows pair an input
 * with the expected result, and small helpers turn the spans found into strings so that a failure
 * prints readably. Offsets are UTF-16 code units with an exclusive end, in links, mentions and
 * previews alike. The tests share no state and need no order, as they call plain functions on
 * values.
 */
#include "features/messages/domain/annotations.h"
#include "features/messages/domain/text_analysis.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Malformed JSON throws here, so a typing error in a test shows up as an exception and not as a
// failed comparison.
Json parsed(const QByteArray &json) {
    return Json::parse(json.constData());
}

// JSON written with single quotes, so that URLs stay out of raw strings,
// which moc's preprocessor reads as comments.
QByteArray quoted(QByteArray json) {
    // Replaces every single quote, so the JSON passed in cannot contain an apostrophe of its own.
    return json.replace('\'', '"');
}

// "start..end url" per link.
QStringList linksIn(const QString &text) {
    // The address is printed from the parsed URL and not cut from the text, so an added scheme or
    // a lowercased host shows in the result.
    QStringList found;
    for (const LinkSpan &link : findLinks(text))
        found << u"%1..%2 %3"_s.arg(link.start).arg(link.end).arg(link.uri.toString());
    return found;
}

QStringList mentions(const QString &text, const QByteArray &annotations) {
    QStringList found;
    for (const MentionSpan &span : mentionsIn(text, parsed(annotations)))
        found << span.toString();
    return found;
}

} // namespace

class TestTextRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void links_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("www with full stop")
            << u"see www.example.com."_s << QStringList{u"4..19 https://www.example.com"_s};
        QTest::newRow("in parentheses")
            << u"(https://a.io/x)"_s << QStringList{u"1..15 https://a.io/x"_s};
        // The closing bracket is kept because its opener lies inside the link. In the row before,
        // the opener stands outside and the closer is cut off.
        QTest::newRow("balanced parentheses kept")
            << u"https://en.wiki.org/Foo_(bar)"_s
            << QStringList{u"0..29 https://en.wiki.org/Foo_(bar)"_s};
        QTest::newRow("after @") << u"@https://a.io"_s << QStringList{};
        QTest::newRow("after a letter") << u"xhttps://a.io"_s << QStringList{};
        // Unlike an ASCII letter, this one does not prevent a link from starting right after it.
        QTest::newRow("after a non-ASCII letter")
            << u"éhttps://a.io"_s << QStringList{u"1..13 https://a.io"_s};
        QTest::newRow("host without a dot") << u"http://localhost:8080"_s << QStringList{};
        QTest::newRow("ftp") << u"ftp://a.io"_s << QStringList{};
        // The question mark and both quotes are trimmed, leaving 12 units. Scheme and host are
        // recognised in capitals and come out in lower case.
        QTest::newRow("trailing question mark and quote")
            << u"HTTP://A.IO/?'\""_s << QStringList{u"0..12 http://a.io/"_s};
        QTest::newRow("ends at a no-break space")
            << u"https://a.io/x\u00A0y"_s << QStringList{u"0..14 https://a.io/x"_s};
        QTest::newRow("ends at an ideographic space")
            << u"https://a.io\u3000y"_s << QStringList{u"0..12 https://a.io"_s};
        QTest::newRow("guillemets") << u"«https://a.io»"_s << QStringList{u"1..13 https://a.io"_s};
        // The emoji takes two units and the space one, so the first link starts at 3. It is 12
        // units long, and the comma and space after it put the second at 17.
        QTest::newRow("two links, UTF-16 offsets after an emoji")
            << u"😀 https://a.io, www.b.io"_s
            << QStringList{u"3..15 https://a.io"_s, u"17..25 https://www.b.io"_s};
        QTest::newRow("only punctuation") << u"www.!!"_s << QStringList{};
        // The one opener pays for one closer, which ends the link at 16. The second closer and the
        // full stop are dropped.
        QTest::newRow("one opener keeps one closer")
            << u"https://a.io/(x))."_s << QStringList{u"0..16 https://a.io/(x)"_s};
        QTest::newRow("closers of other kinds dropped")
            << u"https://a.io/x]}))"_s << QStringList{u"0..14 https://a.io/x"_s};
        // Trimming works from the end and an opener is not trimmed, so it stops at once and the
        // unmatched closers before it stay.
        QTest::newRow("opener after the closers")
            << u"https://a.io/)))("_s << QStringList{u"0..17 https://a.io/)))("_s};
        // Hostile: a realtime frame's worth of brackets after a link, and
        // many links each followed by brackets.
        QTest::newRow("60000 closers")
            << u"http://a.bc"_s + QString(60000, u')') << QStringList{u"0..11 http://a.bc"_s};
        // The first link ends at 11, then come 200000 units of punctuation and a space, so the
        // second starts at 200012.
        QTest::newRow("200000 closers and full stops")
            << u"http://a.bc"_s + QString(100000, u')') + QString(100000, u'.') + u" www.d.ef"_s
            << QStringList{u"0..11 http://a.bc"_s, u"200012..200020 https://www.d.ef"_s};
        QStringList many;
        // One repeat is 11 units of link, two brackets and a space, 14 in all, so link i covers i
        // * 14 to i * 14 + 11.
        for (int i = 0; i < 20000; ++i)
            many << u"%1..%2 http://a.bc"_s.arg(i * 14).arg(i * 14 + 11);
        QTest::newRow("20000 links with closers") << u"http://a.bc)) "_s.repeated(20000) << many;
    }
    void links() {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QCOMPARE(linksIn(text), links);
    }

    // The link rules read each code unit a bounded number of times, however
    // the brackets are arranged: the work grows with the length, not its
    // square.
    void linkWorkIsLinear_data() {
        QTest::addColumn<QString>("unit"); // repeated to make the text
        QTest::newRow("closers after one link") << u")"_s;
        QTest::newRow("closers and full stops") << u").)"_s;
        QTest::newRow("openers and closers") << u"(]"_s;
        QTest::newRow("links with closers") << u"http://a.bc))) "_s;
    }
    void linkWorkIsLinear() {
        QFETCH(QString, unit);
        for (const int repeats : {1000, 10000, 100000}) {
            const QString text = u"http://a.bc"_s + unit.repeated(repeats);
            // `findLinks` adds up here how many code units it reads, which makes the check
            // independent of the speed of the machine.
            qsizetype work = 0;
            (void)findLinks(text, &work);
            // Allows two reads per unit and two more. For 1000 closers the text has 1011 units, so
            // at most 2024 reads pass, where quadratic work would need about a million.
            QVERIFY2(work <= 2 * text.size() + 2,
                     qPrintable(u"%1 units read for %2"_s.arg(work).arg(text.size())));
        }
    }

    void emojiOnly_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count"); // -1 for none
        // Blanks and line breaks between emoji are skipped and not counted.
        QTest::newRow("three thumbs") << u"👍 👍\n👍"_s << 3;
        QTest::newRow("skin tone") << u"👍🏽"_s << 1;
        // Four emoji joined by U+200D form one visible picture and count once.
        QTest::newRow("ZWJ family") << u"👨\u200D👩\u200D👧\u200D👦"_s << 1;
        // A digit or # becomes an emoji through the U+20E3 after it, with or without the selector
        // between them. A letter does not, nor does a digit on its own.
        QTest::newRow("keycap one") << u"1\uFE0F\u20E3"_s << 1;
        QTest::newRow("keycap without selector") << u"#\u20E3"_s << 1;
        QTest::newRow("keycap of a letter") << u"a\u20E3"_s << -1;
        QTest::newRow("bare digit") << u"1"_s << -1;
        // Two regional indicators make one flag, while a single one is no emoji.
        QTest::newRow("flag") << u"🇷🇺"_s << 1;
        QTest::newRow("single regional indicator") << u"🇷"_s << -1;
        QTest::newRow("bare heart") << u"\u2764"_s << 1;
        QTest::newRow("emoji and a letter") << u"👍a"_s << -1;
        QTest::newRow("empty") << QString() << -1;
        QTest::newRow("blanks") << u"  \t"_s << -1;
    }
    void emojiOnly() {
        QFETCH(QString, text);
        QFETCH(int, count);
        // Text without emoji gives no count instead of zero, and -1 stands for that in the table.
        QCOMPARE(emojiOnlyCount(text).value_or(-1), count);
    }

    void mentionsAreAllOrNothing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("annotations");
        QTest::addColumn<QStringList>("spans");
        // Nine units: @Ann covers 0 to 4 and @Bobs 4 to 9.
        const QString text = u"@Ann@Bobs"_s;
        // Spans may touch, since the end is exclusive. The second is shown as @Bob because a given
        // `displayName` wins over the text, while the first takes its name from the text.
        QTest::newRow("touching")
            << text << QByteArray(R"({"version":1,"mentions":[{"userId":"a","start":0,"end":4},
                                                   {"userId":"b","start":4,"end":9,"displayName":"Bob"}]})")
            << QStringList{u"MentionSpan(@Ann → a, 0..4)"_s, u"MentionSpan(@Bob → b, 4..9)"_s};
        // Both spans claim unit 4, and neither is kept: one bad entry discards the whole list.
        QTest::newRow("overlapping")
            << text << QByteArray(R"({"version":1,"mentions":[{"userId":"a","start":0,"end":5},
                                                      {"userId":"b","start":4,"end":9}]})")
            << QStringList{};
        QTest::newRow("past the end")
            << text << QByteArray(R"({"version":1,"mentions":[{"userId":"a","start":0,"end":10}]})")
            << QStringList{};
        // A span need not begin at the @ sign. Unit 1 alone gives the name A.
        QTest::newRow("one unit")
            << text << QByteArray(R"({"version":1,"mentions":[{"userId":"a","start":1,"end":2}]})")
            << QStringList{u"MentionSpan(@A → a, 1..2)"_s};
        QTest::newRow("after an emoji")
            << u"😀 @Ann"_s
            << QByteArray(R"({"version":1,"mentions":[{"userId":"a","start":3,"end":7}]})")
            << QStringList{u"MentionSpan(@Ann → a, 3..7)"_s};
        QTest::newRow("version 2")
            << text << QByteArray(R"({"version":2,"mentions":[{"userId":"a","start":0,"end":4}]})")
            << QStringList{};
        // A number written as a string is not converted, so the entry is invalid.
        QTest::newRow("start as text")
            << text
            << QByteArray(R"({"version":1,"mentions":[{"userId":"a","start":"0","end":4}]})")
            << QStringList{};
    }
    void mentionsAreAllOrNothing() {
        QFETCH(QString, text);
        QFETCH(QByteArray, annotations);
        QFETCH(QStringList, spans);
        QCOMPARE(mentions(text, annotations), spans);
    }

    void writers() {
        // Without mentions there is no payload at all, not an object with an empty list.
        QVERIFY(!mentionAnnotationsPayload({}));
        const std::vector<MentionSpan> spans{{u"u"_s, 0, 4, u"Ann"_s}};
        // The payload leaves the display name out, while the local form below keeps it.
        QVERIFY(*mentionAnnotationsPayload(spans) ==
                parsed(R"({"version":1,"mentions":[{"userId":"u","start":0,"end":4}]})"));
        QVERIFY(
            *mentionAnnotationsLocal(spans) ==
            parsed(
                R"({"version":1,"mentions":[{"userId":"u","start":0,"end":4,"displayName":"Ann"}]})"));
        QVERIFY(*withLinkPreviewSuppressed(std::nullopt, true) ==
                parsed(R"({"version":1,"suppressLinkPreview":true})"));
        // Existing annotations keep their mentions, but their version is rewritten to 1.
        QVERIFY(*withLinkPreviewSuppressed(parsed(R"({"version":3,"mentions":[]})"), true) ==
                parsed(R"({"version":1,"mentions":[],"suppressLinkPreview":true})"));
        QVERIFY(!withLinkPreviewSuppressed(std::nullopt, false));
        QVERIFY(linkPreviewSuppressedIn(parsed(R"({"suppressLinkPreview":true})")));
        // The flag has to be a JSON boolean, and the string "true" does not count.
        QVERIFY(!linkPreviewSuppressedIn(parsed(R"({"suppressLinkPreview":"true"})")));
    }

    // The link in the text runs from 5 to 23, and a preview is accepted when its range matches
    // that exactly.
    void linkPreviews() {
        const QString text = u"read https://www.a.io/x now"_s;
        const auto preview = [&](const QByteArray &linkPreview) {
            return linkPreviewIn(text,
                                 parsed(R"({"version":1,"linkPreview":)" + linkPreview + "}"));
        };
        // The preview's address may differ from the linked one. The image with a width of 0 is
        // dropped without taking the preview with it.
        const auto exact = preview(quoted(
            "{'url':'https://other.io/y','start':5,'end':23,"
            "                                       'image':{'url':'i','width':0,'height':3}}"));
        QVERIFY(exact);
        QCOMPARE(exact->url.toString(), u"https://other.io/y"_s);
        QVERIFY(!exact->image);
        QCOMPARE(exact->sourceLabel(), u"other.io"_s);
        // The end at 20 falls inside the link, so there is no preview. In the next row the range
        // is right but the scheme is not accepted.
        QVERIFY(!preview(quoted("{'url':'https://www.a.io/x','start':5,'end':20}")));
        QVERIFY(!preview(quoted("{'url':'ftp://www.a.io/x','start':5,'end':23}")));
        const auto www =
            preview(quoted("{'url':'https://www.a.io/x','start':5,'end':23,'title':'T'}"));
        QCOMPARE(www->sourceLabel(), u"a.io"_s);
        QCOMPARE(www->title, u"T"_s);

        const MessageContent content = MessageContent::text(
            text, parsed(quoted(
                      "{'version':1,'linkPreview':{'url':'https://a.io','start':5,'end':23}}")));
        QVERIFY(linkPreviewOf(content));
        // Carries the same link and preview range as before, but under content version 2, whose
        // preview is not read.
        const Json versionTwo = parsed(quoted(
            "{'type':'text','version':2,"
            "            'data':{'text':'read https://www.a.io/x now','annotations':{'version':1,"
            "            'linkPreview':{'url':'https://a.io','start':5,'end':23}}}}"));
        QVERIFY(!linkPreviewOf(MessageContent::fromJson(versionTwo)));

        // Plain http is accepted here. The empty site name falls back to the host without its www,
        // while a mailto address gives no metadata.
        const auto metadata = LinkPreviewMetadata::fromData(
            parsed(quoted("{'url':'http://www.b.io','siteName':''}")));
        QCOMPARE(metadata->sourceLabel(), u"b.io"_s);
        QVERIFY(!LinkPreviewMetadata::fromData(parsed(R"({"url":"mailto:x@b.io"})")));
    }
};

// No window or GUI is involved, so a core application is enough to run these tests.
QTEST_GUILESS_MAIN(TestTextRules)
#include "test_text_rules.moc"
