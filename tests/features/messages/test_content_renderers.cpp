/*
 * Checks how a message becomes what its bubble shows, without opening a window. Small builders
 * make messages from JSON, the standard registry picks a renderer, and the tests look at the
 * resulting presentation or at the map made from it for QML. A renderer that cannot use a message
 * passes it on, and the fallback text is what remains at the end. Further tests cover folding of
 * long texts, albums, links and mentions, reply quotes and recording summaries, with particular
 * attention to malformed or very large input.
 */
#include "core/ui/media_size_rules.h"
#include "features/messages/presentation/message_content_map.h"
#include "features/messages/presentation/message_content_qml.h"
#include "features/messages/presentation/message_content_renderers.h"
#include "features/messages/presentation/message_row_renderers.h"
#include "features/messages/presentation/message_text_runs.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Chat and sender are the same throughout, as the tests do not depend on them. `fallback` is the
// text shown when no renderer understands the type, the version or the data, so tests give it a
// value they can recognise.
Message messageOf(const QString &id, const QString &type, Json data, const QString &fallback = {},
                  std::int64_t version = 1) {
    Message m;
    m.id = id;
    m.chatId = u"c1"_s;
    m.senderId = u"u1"_s;
    m.content = MessageContent(type, version, std::move(data), fallback);
    return m;
}

// A complete attachment that a renderer accepts, to be varied through `extra`.
Json attachmentData(const std::string &id, const std::string &mime, Json extra = Json::object()) {
    Json data{{"attachmentId", id},
              {"fileName", id + ".bin"},
              {"mimeType", mime},
              {"url", "https://api.example/files/" + id},
              {"byteSize", 1200}};
    // Merged last, so an entry in `extra` replaces a standard one of the same name as well as
    // adding new ones.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        data[it.key()] = it.value();
    return data;
}

Message text(const QString &id, const QString &body, Json annotations = nullptr) {
    Json data{{"text", toStd(body)}};
    // Without annotations the key is left out altogether, which is not the same as sending it as
    // null.
    if (!annotations.is_null())
        data["annotations"] = std::move(annotations);
    return messageOf(id, u"text"_s, std::move(data), body);
}

// Takes the same route as a message without special renderers. The window width matters for media
// alone, whose size limits are derived from it.
MessageContentPresentation present(const Message &message, double windowWidth = 1280) {
    MessageContentRenderContext context{message, false};
    context.windowWidth = windowWidth;
    return MessageContentRendererRegistry::standard().render(context);
}

} // namespace

class TestContentRenderers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One row per outcome. The last two columns differ on purpose: media can run seamlessly to the
    // bubble's edge and still have a filled bubble, as the picture with a caption does.
    void rendererChoice_data() {
        QTest::addColumn<Message>("message");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("chrome");
        QTest::addColumn<QString>("placement");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("seamless");
        QTest::addColumn<bool>("unfilled");

        Message deleted = text(u"m1"_s, u"привет"_s);
        // That the field is set is what counts, not the time in it. The text is still in the
        // content, so the row proves that it is not shown.
        deleted.deletedAt = Instant{};
        QTest::newRow("deleted short text") << deleted << "deleted"
                                            << "inset"
                                            << "embedded"
                                            << "Сообщение удалено" << false << false;
        QTest::newRow("attachment without id falls through")
            << messageOf(u"m2"_s, u"image"_s, Json{{"mimeType", "image/png"}}, u"Фото"_s) << "text"
            << "inset"
            << "embedded"
            << "Фото" << false << false;
        // One member of the wrong type discards the attachment as a whole; it is not shown with
        // its width ignored.
        QTest::newRow("attachment member of wrong type falls through")
            << messageOf(u"m3"_s, u"image"_s,
                         attachmentData("a3", "image/png", Json{{"width", "wide"}}), u"Фото"_s)
            << "text"
            << "inset"
            << "embedded"
            << "Фото" << false << false;
        // Nothing but the picture is in the bubble, so the time lies on top of it and no fill is
        // needed.
        QTest::newRow("picture without caption: pill, no fill")
            << messageOf(u"m4"_s, u"image"_s, attachmentData("a4", "image/jpeg")) << "attachment"
            << "edgeToEdge"
            << "overlay"
            << "" << true << true;
        // The caption needs a background to be read on, so the fill returns and the time moves
        // below the text.
        QTest::newRow("picture with caption: time under it")
            << messageOf(u"m5"_s, u"image"_s,
                         attachmentData("a5", "image/jpeg", Json{{"caption", {{"text", "Море"}}}}))
            << "attachment"
            << "edgeToEdge"
            << "belowCaption"
            << "" << true << false;
        QTest::newRow("file: time on a row")
            << messageOf(u"m6"_s, u"file"_s, attachmentData("a6", "application/pdf"))
            << "attachment"
            << "inset"
            << "trailingRow"
            << "" << false << false;
        // The data is complete, so the version alone sends this one to the fallback.
        QTest::newRow("attachment version 3 is not understood")
            << messageOf(u"m7"_s, u"file"_s, attachmentData("a7", "application/pdf"), u"Файл"_s, 3)
            << "text"
            << "inset"
            << "embedded"
            << "Файл" << false << false;
        QTest::newRow("gif") << messageOf(u"m8"_s, u"gif"_s,
                                          Json{{"assetId", "g1"},
                                               {"mediaUrl", "https://media.example/g1.gif"},
                                               {"width", 400},
                                               {"height", 200}},
                                          u"GIF"_s)
                             << "gif"
                             << "edgeToEdge"
                             << "overlay"
                             << "GIF" << true << true;
        // Without width and height no box can be reserved for the GIF, and the message falls back
        // to its text.
        QTest::newRow("gif without size falls through")
            << messageOf(u"m9"_s, u"gif"_s, Json{{"assetId", "g1"}, {"mediaUrl", "https://x/g"}},
                         u"GIF"_s)
            << "text"
            << "inset"
            << "embedded"
            << "GIF" << false << false;
        QTest::newRow("snippet") << messageOf(u"m10"_s, u"snippet"_s,
                                              Json{{"title", "main"},
                                                   {"language", "cpp"},
                                                   {"source", "int x;"}},
                                              u"main"_s)
                                 << "snippet"
                                 << "inset"
                                 << "trailingRow"
                                 << "" << false << false;
        QTest::newRow("snippet without source falls through")
            << messageOf(u"m11"_s, u"snippet"_s, Json{{"title", "main"}, {"language", "cpp"}},
                         u"main"_s)
            << "text"
            << "inset"
            << "embedded"
            << "main" << false << false;
        // The surrounding spaces do not stop it from counting as a single emoji, yet they are kept
        // in the text that is passed on.
        QTest::newRow("single emoji") << text(u"m12"_s, u" 😀 "_s) << "largeEmoji"
                                      << "bare"
                                      << "embedded"
                                      << " 😀 " << false << true;
        QTest::newRow("unknown type shows its fallback")
            << messageOf(u"m13"_s, u"poll"_s, Json{{"question", "?"}}, u"Опрос: обед?"_s) << "text"
            << "inset"
            << "embedded"
            << "Опрос: обед?" << false << false;
        // The type is named but the data holds an id and nothing else, so the message ends up like
        // one of an unknown type.
        QTest::newRow("incomplete gazebo invitation shows its fallback")
            << messageOf(u"m14"_s, u"gazebo_invitation"_s, Json{{"invitationId", "i1"}},
                         u"Приглашение в беседку"_s)
            << "text"
            << "inset"
            << "embedded"
            << "Приглашение в беседку" << false << false;
    }

    void rendererChoice() {
        QFETCH(Message, message);
        QFETCH(QString, body);
        const MessageContentPresentation p = present(message);
        // Most checks read the map rather than the presentation, because the names and strings in
        // it are what the QML side works with.
        const QVariantMap map = contentMap(p);
        QCOMPARE(map.value(u"body"_s).toString(), body);
        QTEST(map.value(u"chrome"_s).toString(), "chrome");
        QTEST(map.value(u"placement"_s).toString(), "placement");
        QTEST(map.value(u"runs"_s).toMap().value(u"text"_s).toString(), "text");
        QTEST(p.seamless, "seamless");
        // Seamless media with its time on a pill, large emoji: no fill.
        BubbleFrameInputs frame;
        frame.chrome = p.chrome;
        frame.placement = p.metadataPlacement;
        frame.seamless = p.seamless;
        QTEST(bubbleFrameFor(frame).fill == BubbleFill::none, "unfilled");
    }

    void mediaWidthFallsBackToTheKindsAspect() {
        // No size known: video at 16:9, pictures at 1.5:1.
        const double window = 900;
        const auto video =
            present(messageOf(u"v"_s, u"video"_s, attachmentData("v", "video/mp4")), window);
        const auto picture =
            present(messageOf(u"p"_s, u"image"_s, attachmentData("p", "image/png")), window);
        QCOMPARE(video.mediaSize.width() / video.mediaSize.height(), 16.0 / 9.0);
        QCOMPARE(picture.mediaSize.width() / picture.mediaSize.height(), 1.5);
        // At 16:9 the width is the limit that is reached first, so the video takes the full width
        // allowed.
        QCOMPARE(*video.mediaWidth, messageMediaMaxWidthOn(window));
        // Known dimensions keep their shape.
        const auto sized = present(
            messageOf(u"s"_s, u"image"_s,
                      attachmentData("s", "image/png", Json{{"width", 100}, {"height", 400}})),
            window);
        QCOMPARE(sized.mediaSize.height(), messageMediaMaxHeightOn(window));
        QCOMPARE(*sized.mediaWidth, messageMediaMaxHeightOn(window) / 4);
        // Files have no media width; a GIF is held in its 262.5 px box.
        QVERIFY(!present(messageOf(u"f"_s, u"file"_s, attachmentData("f", "application/pdf")))
                     .mediaWidth);
        // A GIF of 100 by 400 is fitted by height as well: 400 becomes 262.5, and 100 becomes
        // 65.625.
        const auto gif = present(messageOf(u"g"_s, u"gif"_s,
                                           Json{{"assetId", "g"},
                                                {"mediaUrl", "https://x/g.gif"},
                                                {"width", 100},
                                                {"height", 400}}));
        QCOMPARE(gif.mediaSize.height(), 262.5);
        QCOMPARE(gif.mediaSize.width(), 262.5 / 4);
    }

    // The mention covers units 4 to 9 of «Для @Анна», the end not included. Its `@` is dropped
    // from the shown text, while the span survives for the caption just as it does for a normal
    // text.
    void captionKeepsItsMentions() {
        Json mention{{"userId", "u2"}, {"start", 4}, {"end", 9}};
        Json annotations{{"version", 1}, {"mentions", Json::array({mention})}};
        Json caption{{"text", "Для @Анна"}, {"annotations", annotations}};
        const auto map = contentMap(present(messageOf(
            u"c"_s, u"image"_s, attachmentData("c", "image/png", Json{{"caption", caption}}))));
        const QVariantMap runs = map.value(u"caption"_s).toMap();
        QCOMPARE(runs.value(u"text"_s).toString(), u"Для Анна"_s);
        QCOMPARE(runs.value(u"spans"_s).toList().size(), 1);
    }

    void linkPreviewOnlyAtALinksRange() {
        // The range has to match the link exactly. «Смот » takes 5 units and the address 21, so
        // the link runs from 5 to 26.
        const Json preview{
            {"url", "https://example.org/a"}, {"start", 5}, {"end", 26}, {"title", "Статья"}};
        const QString body = u"Смот https://example.org/a"_s;
        const auto matching =
            present(text(u"l1"_s, body, Json{{"version", 1}, {"linkPreview", preview}}));
        QVERIFY(matching.linkPreview);
        QCOMPARE(matching.linkPreviewAddress, QUrl(u"https://example.org/a"_s));

        Json shifted = preview;
        // One unit too early, the range starts on the space before the link, and the preview is
        // dropped.
        shifted["start"] = 4;
        QVERIFY(!present(text(u"l2"_s, body, Json{{"version", 1}, {"linkPreview", shifted}}))
                     .linkPreview);

        // The card opens the text's address, never one the preview names.
        Json foreign = preview;
        foreign["url"] = "https://elsewhere.example/";
        const auto p = present(text(u"l3"_s, body, Json{{"version", 1}, {"linkPreview", foreign}}));
        // Two outcomes are acceptable: no preview at all, or one whose card opens the address from
        // the text.
        if (p.linkPreview) {
            const QVariantMap card = contentMap(p).value(u"preview"_s).toMap();
            QCOMPARE(card.value(u"address"_s).toString(), u"https://example.org/a"_s);
        }
    }

    // Pairs on either side of each limit. The limits are divided by the text scale: at scale 2,
    // 200 characters become 100 and 10 line feeds become 5. Scales below 1 count as 1, so small
    // text does not raise the limits.
    void foldLimits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("candidate");
        // Takes the number of line feeds, so the text has one line more. Even 10 of them make just
        // 21 characters, which leaves the line feeds to decide.
        const auto lines = [](int breaks) { return QString(u"a\n"_s).repeated(breaks) + u"a"_s; };
        QTest::newRow("199 characters") << QString(199, u'x') << 1.0 << false;
        QTest::newRow("200 characters") << QString(200, u'x') << 1.0 << true;
        QTest::newRow("9 line feeds") << lines(9) << 1.0 << false;
        QTest::newRow("10 line feeds") << lines(10) << 1.0 << true;
        QTest::newRow("scale 2: 99 characters") << QString(99, u'x') << 2.0 << false;
        QTest::newRow("scale 2: 100 characters") << QString(100, u'x') << 2.0 << true;
        QTest::newRow("scale 2: 4 line feeds") << lines(4) << 2.0 << false;
        QTest::newRow("scale 2: 5 line feeds") << lines(5) << 2.0 << true;
        QTest::newRow("scale below 1 keeps 200") << QString(199, u'x') << 0.5 << false;
        // Comparisons with NaN are false, so a bad scale could slip past a plain lower bound. It
        // has to behave like 1.
        QTest::newRow("not a number keeps 200") << QString(199, u'x') << std::nan("") << false;
    }

    void foldLimits() {
        QFETCH(QString, text);
        QFETCH(double, scale);
        QTEST(mayOutgrowFold(text, scale), "candidate");
    }

    void foldMeasures() {
        // Ten short lines at a scale where each is 19.6 × s px: exactly 200 px
        // is not folded, one more line is.
        const double scale = 200.0 / 196.0;
        // Ten lines of 20 with nine line feeds make 209 characters. At this scale the limit is
        // 196, so the text is a candidate by length although it has fewer than ten line feeds.
        const QString line = QString(20, u'w');
        QString ten = line;
        for (int i = 1; i < 10; ++i)
            ten += u'\n' + line;
        QVERIFY(mayOutgrowFold(ten, scale));
        // 10 × 19.6 × 200 / 196 = 200. The limit itself still fits, so the text folds from the
        // first line beyond it, at 220 px.
        QCOMPARE(collapsedTextHeight(ten, scale, 1000), 200.0);
        QVERIFY(!collapsedTextOverflows(ten, scale, 1000));
        QVERIFY(collapsedTextOverflows(ten + u'\n' + line, scale, 1000));

        // A long paragraph is measured at most 420 px wide, and narrower
        // on a narrow screen.
        const QString paragraph = u"слово "_s.repeated(300);
        // A wide window gives the same height as 420 px because wrapping stops widening there. At
        // 250 px the same words need more lines.
        QCOMPARE(collapsedTextHeight(paragraph, 1, 2000), collapsedTextHeight(paragraph, 1, 420));
        QVERIFY(collapsedTextHeight(paragraph, 1, 250) > collapsedTextHeight(paragraph, 1, 420));
        // 199 characters never fold, however tall.
        QVERIFY(!collapsedTextOverflows(QString(199, u'x'), 1, 10));
    }

    void collapsedRenderer() {
        // The set holds the ids of messages the reader has unfolded. `long2` is still handled by
        // this renderer, but comes out expanded.
        const CollapsedTextContentRenderer folding({u"long2"_s});
        const auto render = [&](const Message &m) {
            return folding.render(MessageContentRenderContext{m, false});
        };
        QVERIFY(!render(text(u"short"_s, u"коротко"_s)));
        // Each of these emoji is two UTF-16 units, so 150 of them are 300 units, over the limit of
        // 200. Text made of emoji alone is still not folded.
        QVERIFY(!render(text(u"emoji"_s, u"😀"_s.repeated(150))));
        const auto folded = render(text(u"long1"_s, QString(300, u'x')));
        QVERIFY(folded);
        QCOMPARE(folded->body, MessageContentBody::collapsedText);
        QVERIFY(!folded->expanded);
        QVERIFY(render(text(u"long2"_s, QString(300, u'x')))->expanded);
        // An empty result means that the message is not this renderer's concern, and the next one
        // is asked.
        QVERIFY(!render(messageOf(u"file"_s, u"file"_s, attachmentData("f", "application/pdf"))));

        // The row renderer comes first: a deleted long text is never folded
        // (nor shown), whether its content is a tombstone or still the text.
        Message deleted = text(u"gone"_s, QString(300, u'x'));
        deleted.deletedAt = Instant{};
        QVERIFY(!render(deleted));
        // The folding renderer is put in front of the standard ones, where it would win if it
        // accepted the message. The deleted notice shows that it declines.
        const auto shown =
            MessageContentRendererRegistry::standard()
                .prepending({std::make_shared<CollapsedTextContentRenderer>(QSet<QString>{})})
                .render(MessageContentRenderContext{deleted, false});
        QCOMPARE(shown.body, MessageContentBody::deletedText);
        // A tombstone can carry a long fallback too; the renderer goes by the type and does not
        // fold that text.
        Message tomb = messageOf(u"t"_s, u"tombstone"_s, Json::object(), QString(300, u'x'));
        QVERIFY(!render(tomb));
    }

    // An album is drawn once, by its first message. The other members get no presentation from
    // this renderer, so the pictures are not shown twice.
    void albums() {
        std::vector<Message> pictures;
        for (int i = 0; i < 6; ++i)
            pictures.push_back(messageOf(
                u"p%1"_s.arg(i), u"image"_s,
                attachmentData("p" + std::to_string(i), "image/png", Json{{"groupId", "g"}})));
        const AlbumMessageContentRenderer album(pictures);
        // The first message stands for the group: it has no bubble of its own around the pictures,
        // and its presentation takes charge of the reactions.
        const auto first = album.render(MessageContentRenderContext{pictures[0], true});
        QVERIFY(first);
        QCOMPARE(first->chrome, MessageBubbleChrome::bare);
        QCOMPARE(first->metadataPlacement, MessageMetadataPlacement::trailingRow);
        QVERIFY(first->ownsReactions);
        QVERIFY(!album.render(MessageContentRenderContext{pictures[1], true}));
        QVERIFY(isMediaAlbum(pictures));

        // A picture with a PDF stacks.
        std::vector<Message> mixed{
            pictures[0], messageOf(u"pdf"_s, u"file"_s, attachmentData("pdf", "application/pdf"))};
        // One file is enough to rule out the mosaic, but both items stay in the album.
        QVERIFY(!isMediaAlbum(mixed));
        const QVariantMap mixedMap = contentMap(*AlbumMessageContentRenderer(mixed).render(
            MessageContentRenderContext{mixed[0], true}));
        QCOMPARE(mixedMap.value(u"album"_s).toMap().value(u"mosaic"_s).toBool(), false);
        QCOMPARE(mixedMap.value(u"album"_s).toMap().value(u"items"_s).toList().size(), 2);

        // The gallery leaves out what is still being scanned.
        std::vector<Message> scanning = {pictures[0], pictures[1]};
        scanning.push_back(messageOf(
            u"s"_s, u"image"_s, attachmentData("s", "image/png", Json{{"scanStatus", "pending"}})));
        scanning.push_back(messageOf(u"v"_s, u"video"_s, attachmentData("v", "video/mp4")));
        QStringList gallery;
        for (const Attachment &a : albumGallery(scanning))
            gallery << a.id;
        QCOMPARE(gallery, (QStringList{u"p0"_s, u"p1"_s, u"v"_s}));
    }

    // Up to four items get a cell each. Beyond that there are still four cells, and the last one
    // says how many are hidden: 9 items give 4 cells and 5 more.
    void mosaic_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("cells");
        QTest::addColumn<int>("more");
        QTest::newRow("1") << 1 << 1 << 0;
        QTest::newRow("2") << 2 << 2 << 0;
        QTest::newRow("3") << 3 << 3 << 0;
        QTest::newRow("4") << 4 << 4 << 0;
        QTest::newRow("5") << 5 << 4 << 1;
        QTest::newRow("6") << 6 << 4 << 2;
        QTest::newRow("9") << 9 << 4 << 5;
    }

    void mosaic() {
        QFETCH(int, count);
        const std::vector<MosaicCell> cells = albumMosaic(count, 302);
        QTEST(int(cells.size()), "cells");
        QTEST(cells.back().more, "more");
        // Written as `i + 1 <` because the size is unsigned, and subtracting from an empty list
        // would wrap round. The last cell is left out, as it alone may carry a count.
        for (std::size_t i = 0; i + 1 < cells.size(); ++i)
            QCOMPARE(cells[i].more, 0);
        // Every cell stays inside the 260 px box; cells never overlap.
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Edges may touch: a cell may lie on the border of the box, and neighbours that share
            // an edge do not count as intersecting.
            QVERIFY(QRectF(0, 0, 302, 260).contains(cells[i].rect));
            for (std::size_t j = i + 1; j < cells.size(); ++j)
                QVERIFY(!cells[i].rect.intersects(cells[j].rect));
        }
        // Three items have a layout of their own, with a first cell of 200 px out of the 302 and
        // two others of equal height.
        if (count == 3) {
            QCOMPARE(cells[0].rect.width(), 200.0);
            QCOMPARE(cells[1].rect.height(), cells[2].rect.height());
        }
    }

    void textRuns() {
        const QString body = u"@Анна смотри https://a.example/x и www.b.example"_s;
        // The mention covers «@Анна», units 0 to 5. Dropping its `@` moves everything after it
        // back by one, so the first link, at 13 in the body, starts at 12 in the result. The
        // checks cut the spans out of the new text to prove that they moved too.
        const MessageTextRuns runs =
            messageTextRuns(body, {MentionSpan{u"u2"_s, 0, 5, u"Анна Петрова"_s}});
        QCOMPARE(runs.text, u"Анна смотри https://a.example/x и www.b.example"_s);
        QCOMPARE(runs.spans.size(), std::size_t(3));
        QCOMPARE(runs.spans[0].kind, TextSpan::Kind::mention);
        QCOMPARE(runs.text.mid(runs.spans[0].start, runs.spans[0].end - runs.spans[0].start),
                 u"Анна"_s);
        // The bubble keeps the name as it was written, while the label has the full name from the
        // mention.
        QCOMPARE(runs.spans[0].label, u"Упоминание: Анна Петрова"_s);
        QCOMPARE(runs.text.mid(runs.spans[1].start, runs.spans[1].end - runs.spans[1].start),
                 u"https://a.example/x"_s);
        QCOMPARE(runs.spans[2].address, QUrl(u"https://www.b.example"_s));
        QCOMPARE(runs.spans[2].label, u"Ссылка: b.example"_s);

        // Overlapping or out-of-range mentions are left as text.
        const MessageTextRuns broken = messageTextRuns(
            u"@a @b"_s, {MentionSpan{u"1"_s, 0, 4, {}}, MentionSpan{u"2"_s, 3, 5, {}},
                         MentionSpan{u"3"_s, 4, 99, {}}});
        QCOMPARE(broken.text, u"a @b"_s);
        QCOMPARE(broken.spans.size(), std::size_t(1));
    }

    // What a bubble shows is worked out on the GUI thread each time it is
    // drawn: however a hostile sender cuts the text with mentions and
    // brackets, the link work stays within a multiple of its length.
    void textRunsWorkIsLinear_data() {
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("brackets"); // after each piece's link
        QTest::newRow("one piece, 60000 closers") << 1 << 60000;
        QTest::newRow("1000 pieces, 100 closers each") << 1000 << 100;
        QTest::newRow("20000 pieces, 3 closers each") << 20000 << 3;
    }
    void textRunsWorkIsLinear() {
        QFETCH(int, pieces);
        QFETCH(int, brackets);
        QString text;
        std::vector<MentionSpan> mentions;
        for (int i = 0; i < pieces; ++i) {
            // Added before the text grows, because the current length is where the coming `@A`
            // will start.
            mentions.push_back(MentionSpan{u"u1"_s, text.size(), text.size() + 2, u"A"_s});
            text += u"@A http://a.bc"_s + QString(brackets, u')');
        }
        qsizetype work = 0;
        const MessageTextRuns runs = messageTextRuns(text, mentions, &work);
        // Two spans a piece, the mention and the link. The closing brackets belong to neither, as
        // the address below shows.
        QCOMPARE(runs.spans.size(), std::size_t(2 * pieces));
        QCOMPARE(runs.spans.back().address, QUrl(u"http://a.bc"_s));
        // Counts the units read instead of the time taken, so the result does not depend on the
        // machine. For 1000 pieces of 114 units the bound is 228000.
        QVERIFY2(work <= 2 * text.size(),
                 qPrintable(u"%1 units read for %2"_s.arg(work).arg(text.size())));
    }

    // Formats go on line by line: each line visits only its own spans, so a
    // text of many lines and many spans is formatted in linear work.
    void eachLineVisitsOnlyItsSpans() {
        const int lines = 20000;
        QString text;
        std::vector<MentionSpan> mentions;
        for (int i = 0; i < lines; ++i) {
            mentions.push_back(MentionSpan{u"u1"_s, text.size(), text.size() + 2, u"A"_s});
            text += u"@A www.a.bc\n"_s;
        }
        const MessageTextRuns runs = messageTextRuns(text, mentions);
        QCOMPARE(runs.spans.size(), std::size_t(2 * lines));
        std::size_t visited = 0;
        qsizetype lineStart = 0;
        for (const QStringView line : QStringView(runs.text).split(u'\n')) {
            // Offsets run through the whole text. The line feed is not part of the piece, hence
            // the extra 1 when moving on.
            const qsizetype lineEnd = lineStart + line.size();
            const auto within = spansWithin(runs.spans, lineStart, lineEnd);
            for (const TextSpan &span : within)
                QVERIFY(span.start < lineEnd && span.end > lineStart);
            visited += within.size();
            lineStart = lineEnd + 1;
        }
        // The sum matches the number of spans, so none is missed and none is visited for a second
        // line.
        QCOMPARE(visited, runs.spans.size());

        // What QML hands back is put in order, and a span overlapping the one
        // before it is left out.
        MessageTextFormats formats;
        const auto span = [](int start, int end) {
            return QVariantMap{{u"kind"_s, u"link"_s}, {u"start"_s, start}, {u"end"_s, end}};
        };
        // In order these are 0..4, 3..6, 4..8, 5..5 and 10..12. 3..6 starts inside 0..4 and goes,
        // 4..8 merely touches it and stays, and the empty 5..5 is dropped.
        formats.setSpans({span(10, 12), span(0, 4), span(3, 6), span(5, 5), span(4, 8)});
        QStringList kept;
        for (const TextSpan &s : formats.parsedSpans())
            kept << u"%1..%2"_s.arg(s.start).arg(s.end);
        QCOMPARE(kept, (QStringList{u"0..4"_s, u"4..8"_s, u"10..12"_s}));
    }

    // Two separate questions: whether a click may open an address, and whether media may be loaded
    // from it. The second is stricter, as `mailto` and addresses with a user and password can be
    // opened but not loaded.
    void addresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("openable");
        QTest::addColumn<bool>("media");
        QTest::newRow("https") << "https://example.org/a" << true << true;
        QTest::newRow("http") << "http://example.org/a" << true << true;
        QTest::newRow("mailto") << "mailto:anna@example.org" << true << false;
        QTest::newRow("credentials") << "https://user:pw@example.org/a" << true << false;
        QTest::newRow("file") << "file:///etc/passwd" << false << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false << false;
        QTest::newRow("custom scheme") << "velmorix://join/x" << false << false;
        QTest::newRow("data") << "data:image/png;base64,AAAA" << false << false;
        QTest::newRow("relative") << "/files/a" << false << false;
    }

    void addresses() {
        QFETCH(QString, address);
        QTEST(isOpenableAddress(QUrl(address)), "openable");
        QFETCH(bool, media);
        // A refused media address comes back empty, so emptiness is the answer being tested.
        QCOMPARE(!mediaAddress(address).isEmpty(), media);
    }

    // `available` says whether there is content to quote, `navigable` whether a click can lead to
    // the message. A deleted answer has nothing to quote but can still be jumped to.
    void replyQuote_data() {
        QTest::addColumn<Json>("reply");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("navigable");
        const auto reply = [](Json snapshot) {
            return Json{{"messageId", "m0"}, {"snapshot", std::move(snapshot)}};
        };
        QTest::newRow("answer") << reply({{"senderName", "Анна"}, {"preview", "Привет"}}) << "Анна"
                                << "Привет" << true << true;
        QTest::newRow("deleted answer")
            << reply({{"senderName", "Анна"}, {"contentType", "tombstone"}, {"preview", "x"}}) << ""
            << "Сообщение удалено" << false << true;
        QTest::newRow("no snapshot") << Json{{"messageId", "m0"}} << ""
                                     << "Сообщение недоступно" << false << false;
        // An empty preview counts as unavailable, yet the author is still named.
        QTest::newRow("author, empty preview")
            << reply({{"senderName", "Анна"}, {"preview", ""}}) << "Анна"
            << "Сообщение недоступно" << false << false;
    }

    void replyQuote() {
        QFETCH(Json, reply);
        Message m = text(u"r"_s, u"ответ"_s);
        m.replyTo = MessageReply::tryFrom(reply);
        // An answer that cannot be parsed leaves this empty, so the test stops here rather than
        // judging a quote without a source.
        QVERIFY(m.replyTo);
        const QVariantMap quote = replyQuoteMap(m);
        QTEST(quote.value(u"author"_s).toString(), "author");
        QTEST(quote.value(u"text"_s).toString(), "text");
        QTEST(quote.value(u"available"_s).toBool(), "available");
        QTEST(quote.value(u"navigable"_s).toBool(), "navigable");
        QCOMPARE(quote.value(u"targetId"_s).toString(), u"m0"_s);
        QVERIFY(replyQuoteMap(text(u"plain"_s, u"x"_s)).isEmpty());
    }

    // Starts from valid data and changes one member per row, so a refusal can be put down to that
    // member. The session id is in upper case, which shows that both cases of letters are
    // accepted.
    void summaryTarget_data() {
        QTest::addColumn<Json>("data");
        QTest::addColumn<bool>("valid");
        const std::string g = "0b7e3a3c-1f2d-4e5f-8a9b-0c1d2e3f4a5b";
        const std::string s = "5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D";
        const Json good{{"event", "recording_summary_ready"},
                        {"summaryVersion", 1},
                        {"gazeboId", g},
                        {"sessionId", s}};
        QTest::newRow("valid") << good << true;
        Json notUuid = good;
        notUuid["sessionId"] = "../sessions/1";
        QTest::newRow("session not a UUID") << notUuid << false;
        Json version = good;
        version["summaryVersion"] = 2;
        QTest::newRow("summary version 2") << version << false;
        Json textual = good;
        // The version has to be a number; the text "1" is not converted.
        textual["summaryVersion"] = "1";
        QTest::newRow("summary version as text") << textual << false;
        Json other = good;
        other["event"] = "chat_created";
        QTest::newRow("another event") << other << false;
    }

    void summaryTarget() {
        QFETCH(Json, data);
        QTEST(recordingSummaryTarget(messageOf(u"s"_s, u"system"_s, data)).has_value(), "valid");
    }

    // Copies at about 0 and 600 ms, then looks at about 1200 ms. The first reset was due at 1000
    // ms, so `copied` still being true means that the second copy moved it to about 1600 ms.
    void snippetCopyRestartsTheReset() {
        SnippetBodyState state;
        state.setSource(u"int x;"_s);
        state.setResetInterval(1000);
        state.copy();
        QVERIFY(state.copied());
        QTest::qWait(600);
        state.copy(); // the second copy restarts the reset
        QTest::qWait(600);
        QVERIFY(state.copied());
        QTRY_VERIFY_WITH_TIMEOUT(!state.copied(), 2000);
    }
};

QTEST_MAIN(TestContentRenderers)
#include "test_content_renderers.moc"
