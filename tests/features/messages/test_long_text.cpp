#include "features/messages/presentation/long_text.h"
#include "features/messages/presentation/message_content_map.h"
#include "features/messages/presentation/message_row_renderers.h"

#include <QFont>
#include <QTest>
#include <QTextLayout>

#include <set>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

struct Sample {
    QString text;
    std::vector<MentionSpan> mentions;
};

// `piece` repeated to at least `size` units; every "@A" in it a mention.
Sample sample(const QString &piece, qsizetype size) {
    Sample s{piece.repeated(size / piece.size() + 1), {}};
    for (qsizetype at = s.text.indexOf(u"@A"_s); at >= 0; at = s.text.indexOf(u"@A"_s, at + 2))
        s.mentions.push_back(MentionSpan{u"u1"_s, at, at + 2, u"A"_s});
    return s;
}

using SpanKey = std::tuple<int, QString, QString>; // kind, text, address or user

std::multiset<SpanKey> keysOf(const MessageTextRuns &runs) {
    std::multiset<SpanKey> keys;
    for (const TextSpan &span : runs.spans) {
        keys.insert({int(span.kind), runs.text.mid(span.start, span.end - span.start),
                     span.kind == TextSpan::Kind::link ? span.address.toString() : span.userId});
    }
    return keys;
}

Message textMessage(const Sample &s) {
    Json mentions = Json::array();
    for (const MentionSpan &m : s.mentions)
        mentions.push_back(Json{{"userId", toStd(m.userId)}, {"start", m.start}, {"end", m.end}});
    Message m;
    m.id = u"long"_s;
    m.chatId = u"c1"_s;
    m.senderId = u"u2"_s;
    m.content = MessageContent(
        u"text"_s, 1,
        Json{{"text", toStd(s.text)}, {"annotations", {{"version", 1}, {"mentions", mentions}}}},
        s.text);
    return m;
}

} // namespace

// Texts far longer than a bubble can show: the fold is built from a bounded
// beginning, and the pages of the opened text give back all of it.
class TestLongText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void samples_data() {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<int>("size");
        QTest::newRow("1 MB of words") << u"Сообщение из длинного отчёта "_s << 1'000'000;
        QTest::newRow("1 MB without a blank, a link in front")
            << u"x"_s.repeated(999) + u"https://a.example/"_s << 1'000'000;
        QTest::newRow("1 MB of short lines") << u"да\n"_s << 1'000'000;
        QTest::newRow("1 MB of letters and emoji, no blank") << u"x😀"_s << 1'000'000;
        QTest::newRow("60 000 characters of mentions") << u"@A "_s << 60'000;
        QTest::newRow("mentions and links, no blank") << u"@Ahttps://a.example/x"_s << 100'000;
    }

    // The fold is a bounded beginning of what the whole text shows, with
    // the same mentions and links there, and never a cut-off link.
    void foldIsABoundedBeginning_data() { samples_data(); }
    void foldIsABoundedBeginning() {
        QFETCH(QString, piece);
        QFETCH(int, size);
        const Sample s = sample(piece, size);
        const MessageTextRuns whole = messageTextRuns(s.text, s.mentions);
        const FoldedRuns folded = foldedTextRuns(s.text, s.mentions, 1);
        QVERIFY(folded.cut);
        QVERIFY(folded.runs.text.size() <= foldBounds(1).chars);
        QVERIFY(folded.runs.text.count(u'\n') < foldBounds(1).lineFeeds);
        QVERIFY(!folded.runs.text.isEmpty());
        QVERIFY(whole.text.startsWith(folded.runs.text));
        QVERIFY(!folded.runs.text.back().isHighSurrogate());
        const auto wholeKeys = keysOf(whole);
        for (const SpanKey &key : keysOf(folded.runs))
            QVERIFY2(wholeKeys.contains(key), qPrintable(std::get<1>(key)));
        QVERIFY(collapsedTextOverflows(s.text, 1, 420));

        // A bubble's content carries only that beginning, and the whole
        // text for its pages.
        const Message message = textMessage(s);
        const auto presentation =
            CollapsedTextContentRenderer({}).render(MessageContentRenderContext{message, false});
        QVERIFY(presentation);
        const QVariantMap content = contentMap(*presentation);
        QCOMPARE(content.value(u"runs"_s).toMap().value(u"text"_s).toString(), folded.runs.text);
        const auto handle = content.value(u"longText"_s).value<LongTextHandle>();
        QVERIFY(handle.text);
        QCOMPARE(handle.text->text, s.text);
        // Rows built again for the same text are equal.
        QCOMPARE(content, contentMap(*presentation));
    }

    // Pages follow each other without a gap but the line feeds they end
    // at, stay within their size and their share of mentions, never split a surrogate pair or a
    // mention, and never show part of a link as a link.
    void pagesGiveBackTheWholeText_data() { samples_data(); }
    void pagesGiveBackTheWholeText() {
        QFETCH(QString, piece);
        QFETCH(int, size);
        const Sample s = sample(piece, size);
        const LongText text(s.text, s.mentions);
        const std::vector<TextPage> pages = textPages(text);
        QCOMPARE(pages.front().start, 0);
        QCOMPARE(pages.back().end, s.text.size());
        std::size_t mentions = 0;
        const auto wholeKeys = keysOf(messageTextRuns(s.text, s.mentions));
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const TextPage &page = pages[i];
            QVERIFY(page.end - page.start <= textPageChars);
            QVERIFY(page.end > page.start);
            QVERIFY(!s.text.at(page.end - 1).isHighSurrogate());
            if (i + 1 < pages.size()) {
                const qsizetype next = pages[i + 1].start;
                QVERIFY(next == page.end || (next == page.end + 1 && s.text.at(page.end) == u'\n'));
            }
            const MessageTextRuns runs = pageRuns(text, page);
            const auto onPage =
                std::count_if(runs.spans.begin(), runs.spans.end(), [](const TextSpan &span) {
                    return span.kind == TextSpan::Kind::mention;
                });
            QVERIFY(onPage <= 64);
            mentions += std::size_t(onPage);
            for (const SpanKey &key : keysOf(runs))
                QVERIFY2(wholeKeys.contains(key), qPrintable(std::get<1>(key)));
        }
        QCOMPARE(mentions, s.mentions.size());
    }

    // QML asks for pages by number; a page out of range is empty.
    void pagesForQml() {
        const Sample s = sample(u"@A и ещё немного текста "_s, 10'000);
        LongTextPages pages;
        QCOMPARE(pages.count(), 0);
        pages.setSource(QVariant::fromValue(
            LongTextHandle{std::make_shared<const LongText>(s.text, s.mentions)}));
        QVERIFY(pages.count() >= 10'000 / textPageChars);
        QString joined;
        for (int i = 0; i < pages.count(); ++i)
            joined += pages.page(i).value(u"text"_s).toString();
        QCOMPARE(joined, messageTextRuns(s.text, s.mentions).text);
        QCOMPARE(pages.page(pages.count()).value(u"text"_s).toString(), QString());
        QCOMPARE(pages.page(-1).value(u"text"_s).toString(), QString());
        pages.setSource({});
        QCOMPARE(pages.count(), 0);
    }

    // A long text keeps only where its mentions lie and makes each when
    // its part is shown; it reads the annotations exactly as the message's
    // own mention list does, so a broken list gives none at all.
    void mentionsOfAContent_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("annotations"); // JSON
        const QString text = u"@Анна и @Борис, взгляните"_s;
        QTest::newRow("in order, with and without names")
            << text
            << R"({"version":1,"mentions":[{"userId":"u1","start":0,"end":5,"displayName":"Анна С."},
                  {"userId":"u2","start":8,"end":14}]})"_ba;
        QTest::newRow("a one-character mention")
            << text << R"({"version":1,"mentions":[{"userId":"u1","start":0,"end":1}]})"_ba;
        QTest::newRow("out of order")
            << text << R"({"version":1,"mentions":[{"userId":"u2","start":8,"end":14},
                  {"userId":"u1","start":0,"end":5}]})"_ba;
        QTest::newRow("overlapping")
            << text << R"({"version":1,"mentions":[{"userId":"u1","start":0,"end":9},
                  {"userId":"u2","start":8,"end":14}]})"_ba;
        QTest::newRow("past the end, last")
            << text << R"({"version":1,"mentions":[{"userId":"u1","start":0,"end":5},
                  {"userId":"u2","start":20,"end":26}]})"_ba;
        QTest::newRow("an empty user")
            << text << R"({"version":1,"mentions":[{"userId":"","start":0,"end":5}]})"_ba;
        QTest::newRow("a user that is no text")
            << text << R"({"version":1,"mentions":[{"userId":7,"start":0,"end":5}]})"_ba;
        QTest::newRow("an entry that is no object")
            << text << R"({"version":1,"mentions":[{"userId":"u1","start":0,"end":5}, 3]})"_ba;
        QTest::newRow("a start that is no integer")
            << text << R"({"version":1,"mentions":[{"userId":"u1","start":0.5,"end":5}]})"_ba;
        QTest::newRow("another version")
            << text << R"({"version":2,"mentions":[{"userId":"u1","start":0,"end":5}]})"_ba;
        QTest::newRow("an empty text shows the fallback, without mentions")
            << QString() << R"({"version":1,"mentions":[{"userId":"u1","start":0,"end":5}]})"_ba;
    }
    void mentionsOfAContent() {
        QFETCH(QString, text);
        QFETCH(QByteArray, annotations);
        const MessageContent content(
            u"text"_s, 1, Json{{"text", toStd(text)}, {"annotations", parseJson(annotations)}},
            u"@Анна и @Борис, взгляните"_s);
        const std::vector<MentionSpan> expected = mentionsOf(content);
        const LongText long_(content);
        QCOMPARE(long_.text, content.display());
        QCOMPARE(long_.mentions.size(), expected.size());
        QCOMPARE(long_.mentionsWithin(0, long_.text.size()), expected);
        if (!expected.empty()) {
            // A part holds the mentions wholly inside it, counted from its
            // start.
            const MentionSpan last = expected.back();
            const auto inside = long_.mentionsWithin(last.start - 1, last.end);
            QCOMPARE(inside.size(), std::size_t(1));
            QCOMPARE(inside.front().start, qsizetype(1));
            QCOMPARE(inside.front().userId, last.userId);
            QCOMPARE(inside.front().displayName, last.displayName);
            QVERIFY(long_.mentionsWithin(last.start, last.end - 1).empty());
        }
    }

    // What a row made of a long text is what its next build shows while the
    // content is the same: the text is neither read nor parsed again. An
    // equal content that came anew is recognised too; an edited one is
    // made afresh.
    void anUnchangedTextIsKept() {
        const Sample s = sample(u"@A и ещё немного текста "_s, 100'000);
        Message message = textMessage(s);
        const auto render = [&](const Message &m, std::shared_ptr<const LongText> known) {
            return CollapsedTextContentRenderer({}, std::move(known))
                .render(MessageContentRenderContext{m, false});
        };
        const auto first = render(message, nullptr);
        QVERIFY(first && first->longText);
        QCOMPARE(first->longText->text, s.text);
        QCOMPARE(first->longText->mentions.size(), s.mentions.size());

        const Message copy = message;
        const auto again = render(copy, first->longText);
        QVERIFY(again);
        QCOMPARE(again->longText, first->longText);
        QCOMPARE(again->text, s.text);
        QCOMPARE(contentMap(*again), contentMap(*first));

        Message anew = message;
        anew.content = MessageContent::fromJson(message.content.toJson());
        QCOMPARE(render(anew, first->longText)->longText, first->longText);

        Message edited = message;
        edited.content = MessageContent::text(s.text + u" правка"_s);
        const auto changed = render(edited, first->longText);
        QVERIFY(changed && changed->longText);
        QVERIFY(changed->longText != first->longText);
        QVERIFY(changed->longText->text.endsWith(u" правка"_s));
        QVERIFY(changed->longText->mentions.empty());
        // A text the fold no longer cuts is not a long text at all.
        edited.content = MessageContent::text(u"коротко"_s);
        QVERIFY(!render(edited, first->longText));
    }

    // However long, a text of nothing but emoji is no folded text; one
    // with anything else in it is, wherever that comes.
    void emojiOnlyTextsAreNotFolded_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("folded");
        QTest::newRow("emoji and blanks") << u"😀 "_s.repeated(700) << false;
        QTest::newRow("keycaps, flags and families")
            << u"1️⃣🇷🇺👨‍👩‍👧\n"_s.repeated(200) << false;
        QTest::newRow("a word first") << u"слово "_s + u"😀"_s.repeated(700) << true;
        QTest::newRow("a word after many emoji") << u"😀"_s.repeated(700) + u" слово"_s << true;
        QTest::newRow("a letter right after the beginning")
            << u"😀"_s.repeated(128) + u"a"_s + u"😀"_s.repeated(500) << true;
    }
    void emojiOnlyTextsAreNotFolded() {
        QFETCH(QString, text);
        QFETCH(bool, folded);
        const Message message = textMessage(Sample{text, {}});
        const auto presentation =
            CollapsedTextContentRenderer({}).render(MessageContentRenderContext{message, false});
        QCOMPARE(presentation.has_value(), folded);
    }

    // A fold formats only the part of its text it shows: laid out with its
    // mentions in bold, as the text item draws them, every line that
    // starts within the fold ends before the part's end, at every width and
    // size; a text that fits is formatted whole.
    void foldShowsItsFormattedPart_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("whole");
        const QString dense = sample(u"@Анна "_s, 2'000).text.left(2'000);
        QTest::newRow("mentions, widest") << dense << 420.0 << 14 << false;
        QTest::newRow("mentions, narrow, larger") << dense << 180.0 << 20 << false;
        QTest::newRow("words and mentions")
            << sample(u"@Анна и отчёт "_s, 2'000).text << 420.0 << 14 << false;
        QTest::newRow("short lines") << u"@Анна\n"_s.repeated(30) << 420.0 << 14 << false;
        QTest::newRow("one long word") << u"@"_s + u"ж"_s.repeated(1'999) << 300.0 << 14 << false;
        QTest::newRow("a text that fits") << u"@Анна, глянь"_s << 420.0 << 14 << true;
    }
    void foldShowsItsFormattedPart() {
        QFETCH(QString, text);
        QFETCH(double, width);
        QFETCH(int, pixelSize);
        QFETCH(bool, whole);
        QFont font;
        font.setPixelSize(pixelSize);
        constexpr double fold = 200;
        const qsizetype end = foldShownEnd(text, font, width, fold);
        QCOMPARE(end == text.size(), whole);
        QVERIFY(end > 0);
        // Bounded: a few lines past the fold, not the whole text.
        if (!whole)
            QVERIFY(end < text.size() / 2 + 200);

        QTextCharFormat bold;
        bold.setFontWeight(QFont::DemiBold);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        double top = 0;
        qsizetype start = 0;
        for (const QString &paragraph : text.split(u'\n')) {
            QList<QTextLayout::FormatRange> formats;
            for (qsizetype at = paragraph.indexOf(u'@'); at >= 0;
                 at = paragraph.indexOf(u'@', at + 1))
                formats.append({int(at), 5, bold});
            QTextLayout layout(paragraph, font);
            layout.setTextOption(option);
            layout.setFormats(formats);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid() && top < fold;
                 line = layout.createLine()) {
                line.setLineWidth(width);
                QVERIFY2(start + line.textStart() + line.textLength() <= end || whole,
                         qPrintable(u"a line at %1 px ends past the part"_s.arg(top)));
                top += line.height();
            }
            layout.endLayout();
            if (top >= fold)
                break;
            start += paragraph.size() + 1;
        }
    }

    // Measuring stops with the line that passes the limit.
    void measuringStopsPastTheFold() {
        const QString paragraph = u"слово "_s.repeated(2000);
        const double lineHeight = 14 * 1.4;
        const double full = collapsedTextHeight(paragraph, 1, 420);
        QVERIFY(full > 1000);
        const double stopped = collapsedTextHeight(paragraph, 1, 420, 200);
        QVERIFY(stopped > 200);
        QVERIFY(stopped <= 200 + lineHeight + 1e-6);
        // Below the limit the height is the whole one.
        QCOMPARE(collapsedTextHeight(u"две\nстроки"_s, 1, 420, 200), 2 * lineHeight);
    }
};

QTEST_MAIN(TestLongText)
#include "test_long_text.moc"
