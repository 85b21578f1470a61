/*
 * Loads message components into real QML scenes and checks their geometry, texts and reactions to
 * clicks, saving screenshots on the way. Most tests post messages through a TimelineRig, make a
 * store from it and open a ConversationView on that store with ViewRig; a few load one component
 * alone. Items are then found by objectName in the visual tree, counting only those that are
 * shown. Layout, loading and page building go on in the event loop, so most checks after a change
 * poll or wait first.
 */
#include "features/messages/presentation/conversation_view_state.h"
#include "features/messages/presentation/long_text.h"
#include "features/messages/presentation/transcript_model.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "timeline_rig.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <functional>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// The smallest host a conversation needs. The timeline is missing here on purpose: open() sets it
// from C++ once the scene is loaded.
const QByteArray viewQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    QtObject {
        id: hostActions
        function back() {}
    }
    ConversationView {
        objectName: "conversation-view"
        anchors.fill: parent
        chatId: "c1"
        chatKind: "group"
        chatTitle: "Команда"
        actions: hostActions
    }
}
)";

// Holds one screen with its engine and scene. Tests of a single component fill `scene` themselves
// and skip open(), which leaves `state` null.
class ViewRig {
public:
    explicit ViewRig(bool dark) { screen.setUpScreen(dark); }

    // Returns false both for QML that fails to load and for rows that do not arrive within 10
    // seconds, so callers print the scene's errors. In these tests expectedRows is one more than
    // the messages posted, with an album counting as one: eight messages make 9 rows.
    bool open(TimelineStore *store, int expectedRows, QSize size = {560, 900}) {
        scene = std::make_unique<QmlScene>(*engine, viewQml, size);
        if (!scene->root())
            return false;
        QQuickItem *view = scene->find(u"conversation-view"_s);
        view->setProperty("timeline", QVariant::fromValue(store));
        state = view->property("state").value<ConversationViewState *>();
        return QTest::qWaitFor([&] { return state->transcript()->count() == expectedRows; }, 10000);
    }

    [[nodiscard]] QQuickItem *root() const { return scene->window()->contentItem(); }

    // Declared before the scene so that it is destroyed after it: the scene runs on the engine
    // this fixture owns.
    test::ScreenFixture screen;
    // A reference to the fixture's pointer, not a copy, because setUpScreen() runs only after the
    // members are initialised. It must stay below `screen`.
    std::unique_ptr<QQmlEngine> &engine = screen.m_engine;
    std::unique_ptr<QmlScene> scene;
    // Null until open() reads it from the view. It is not owned here and must not be used after
    // the scene is replaced.
    ConversationViewState *state = nullptr;
};

// Walks up the parents because opacity() gives an item's own value: a child of a fully faded
// parent still says 1. Position is not looked at, so an item scrolled out of the window counts as
// shown. Null gives false.
bool isShown(QQuickItem *item) {
    for (QQuickItem *it = item; it; it = it->parentItem()) {
        if (!it->isVisible() || it->opacity() <= 0)
            return false;
    }
    return item != nullptr;
}

// Delegates of a list are visual children only.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out) {
    if (!item)
        return;
    if (item->objectName() == name && isShown(item))
        out.append(item);
    // Goes on below a match too, so nested items of the same name are all found, the outer one
    // first.
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

// The order is that of the visual tree, which need not be the order on the screen. Sort the
// results where the order matters.
QList<QQuickItem *> shown(QQuickItem *root, const QString &name) {
    QList<QQuickItem *> out;
    collect(root, name, out);
    return out;
}

// Null when nothing with that name is shown, so the result has to be checked before use.
QQuickItem *one(QQuickItem *root, const QString &name) {
    const auto all = shown(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

// An item without a text property still adds an empty string, so the size equals the number of
// items shown.
QStringList textsOf(QQuickItem *root, const QString &name) {
    QStringList texts;
    for (QQuickItem *item : shown(root, name))
        texts << item->property("text").toString();
    return texts;
}

// Presses at the item's centre in window coordinates. The item has to be inside the window and
// uncovered, so tests scroll to it first.
void click(QQuickWindow *window, QQuickItem *item) {
    const QPointF centre = item->mapToScene({item->width() / 2, item->height() / 2});
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

// The keys in `extra` are laid over the defaults, so a caller can add a field or replace one. The
// address is on the loopback interface, so loading it does not leave the machine.
Json attachment(const std::string &id, const std::string &mime, Json extra = Json::object()) {
    Json data{{"attachmentId", id},
              {"fileName", id},
              {"mimeType", mime},
              {"url", "http://127.0.0.1:9/files/" + id},
              {"byteSize", 245000}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        data[it.key()] = it.value();
    return data;
}

// Wraps the data in the version 1 envelope. Content of another version has to be written out by
// hand.
Json content(const std::string &type, Json data, const std::string &fallback) {
    return Json{{"type", type}, {"version", 1}, {"data", std::move(data)}, {"fallback", fallback}};
}

// Keeps the screenshots of the two palettes apart, as both runs of a test would otherwise save
// under one name.
QString suffix(bool dark) {
    return dark ? u"_dark"_s : u"_light"_s;
}

} // namespace

class TestMessageContentView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Shared by the tests that run once per palette, whose own _data slots call it. Qt Test does
    // not run a slot ending in _data as a test.
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    // The time sits after the last word when it fits there. A width that
    // changes after the text (a resized pane, a reused row) moves the last
    // word, and the time must follow it rather than cover it.
    void timeFollowsTheLastWordThroughARelayout() {
        ViewRig ui(false);
        ui.scene = std::make_unique<QmlScene>(*ui.engine, R"(
import QtQuick
import Velmorix.Messages
Item {
    MessageText {
        objectName: "probe"
        maxWidth: 90
        runs: ({ text: "Релиз 11: все тесты зелёные.", spans: [] })
        metaComponent: Component {
            Rectangle { objectName: "probe-meta"; implicitWidth: 60; implicitHeight: 16 }
        }
    }
}
)",
                                              QSize{500, 200});
        QVERIFY2(ui.scene->root(), qPrintable(ui.scene->errors()));
        QQuickItem *probe = ui.scene->find(u"probe"_s);
        auto *text = probe->property("textItem").value<QQuickItem *>();
        // Goes wider, narrower and wider again on one and the same item, so the last word moves
        // both ways between lines.
        for (const double width : {90.0, 400.0, 120.0, 400.0}) {
            probe->setProperty("maxWidth", width);
            QTest::qWait(20);
            QQuickItem *meta = one(probe, u"probe-meta"_s);
            QVERIFY(meta);
            QRectF end;
            // The position after the last character gives the caret's place there: its x is where
            // the last line ends and its y is where that line begins.
            QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, end),
                                      Q_ARG(int, text->property("length").toInt()));
            // Covers the last line from its left edge to its last character, in the probe's
            // coordinates like the time's rectangle below.
            const QRectF lastWord =
                text->mapRectToItem(probe, QRectF(0, end.y(), end.x(), end.height()));
            const QRectF time = meta->mapRectToItem(probe, meta->boundingRect());
            QVERIFY2(
                !time.intersects(lastWord),
                qPrintable(u"width %1: time at %2, the text's last line ends at %3"_s.arg(width)
                               .arg(time.left())
                               .arg(lastWord.right())));
        }
    }

    // A row refilled with another message lays its new text out once, at the
    // width fitted to it: never at the width of the text it showed before,
    // which would cost every reused row a second layout.
    void aNewTextIsLaidOutOnlyAtItsOwnWidth() {
        ViewRig ui(false);
        ui.scene = std::make_unique<QmlScene>(*ui.engine, R"(
import QtQuick
import Velmorix.Messages
Item {
    MessageText {
        objectName: "probe"
        maxWidth: 320
        runs: ({ text: "Да", spans: [] })
    }
}
)",
                                              QSize{500, 300});
        QVERIFY2(ui.scene->root(), qPrintable(ui.scene->errors()));
        QQuickItem *probe = ui.scene->find(u"probe"_s);
        auto *text = probe->property("textItem").value<QQuickItem *>();
        // The document under the text item, where every layout can be seen, even one replaced
        // before a frame is drawn.
        QTextDocument *document =
            text->property("textDocument").value<QQuickTextDocument *>()->textDocument();
        struct Layout {
            QString text;
            double width;
        };
        std::vector<Layout> layouts;
        // Notes the text and the width at the moment of each layout. By the time the property is
        // set and control returns, a wrong first layout would already be overwritten.
        QObject::connect(document->documentLayout(),
                         &QAbstractTextDocumentLayout::documentSizeChanged, probe, [&] {
                             layouts.push_back({document->toPlainText(), document->textWidth()});
                         });
        // Long and short texts alternate, so each one replaces a text of another width. "Ок" comes
        // twice, after two different predecessors.
        const QStringList texts{
            u"Тогда в 15:00? Мне удобнее после обеда, но если нужно раньше — скажи, "
            "перенесу остальное."_s,
            u"Ок"_s, u"Созвонимся завтра утром, пока"_s, u"Ок"_s};
        for (const QString &next : texts) {
            // Only the layouts caused by the next assignment may count.
            layouts.clear();
            probe->setProperty("runs",
                               QVariantMap{{u"text"_s, next}, {u"spans"_s, QVariantList{}}});
            QCOMPARE(text->property("text").toString(), next);
            // The check needs no wait: the new text is laid out within setProperty(). Layouts of
            // an empty document are let through; any other must already hold the new text at the
            // width the item ends with.
            for (const Layout &layout : layouts) {
                if (!layout.text.isEmpty())
                    QVERIFY2(layout.text == next && layout.width == text->width(),
                             qPrintable(u"\"%1\" laid out at %2 px, the text's own width is %3 px"_s
                                            .arg(layout.text)
                                            .arg(layout.width)
                                            .arg(text->width())));
            }
        }
    }

    // A quote sizes itself to its widest line; a narrowing bubble (a resized
    // window) must not feed the wrapped line's width back into it.
    void quotesFollowANarrowingBubble() {
        ViewRig ui(false);
        ui.scene = std::make_unique<QmlScene>(*ui.engine, R"(
import QtQuick
import Velmorix.Messages
Column {
    property real bubble: 420
    Repeater {
        model: ["Да", "Тогда в 15:00? Мне удобнее после обеда, но если нужно раньше — скажи",
                "строка\nвторая строка подлиннее\nтретья"]
        ReplyQuote {
            maxWidth: bubble
            author: index === 1 ? "" : "Алиса"
            text: modelData
            available: true
        }
    }
}
)",
                                              QSize{500, 300});
        QVERIFY2(ui.scene->root(), qPrintable(ui.scene->errors()));
        // QML reports a binding loop only as a warning, so the test must turn that into a failure,
        // and must do so before the width starts to change.
        QTest::failOnWarning(QRegularExpression(u"Binding loop"_s));
        // Half a pixel at a time from 420 to 60 makes 721 widths, so no point where a line wraps
        // is jumped over.
        for (double width = 420; width >= 60; width -= 0.5)
            ui.scene->root()->setProperty("bubble", width);
        ui.scene->root()->setProperty("bubble", 420);
        QTest::qWait(20);
        // The multi-line quote is as wide as its widest line, not as all its
        // lines put end to end.
        const QList<QQuickItem *> quotes = ui.scene->root()->childItems();
        QCOMPARE(quotes.size(), 4); // and the repeater
        // Index 2 is the text of three short lines. Index 1, one long line, has more than enough
        // text to take the full 420.
        QVERIFY2(quotes[2]->width() < 260, qPrintable(QString::number(quotes[2]->width())));
        QCOMPARE(quotes[1]->width(), 420.0);
    }

    void texts_data() { palettes_data(); }
    void texts() {
        QFETCH(bool, dark);
        TimelineRig rig;
        // "Читай " is 6 characters and the address 25, which gives the preview's range 6 to 31
        // below, with the end exclusive. A change to this text has to move the range.
        const QString link = u"Читай https://example.org/guide до пятницы"_s;
        rig.messages->post(
            rigChat, rig.bob, link, std::nullopt,
            Json{{"version", 1},
                 {"linkPreview",
                  {{"url", "https://example.org/guide"},
                   {"start", 6},
                   {"end", 31},
                   {"siteName", "Example"},
                   {"title", "Руководство по релизу"},
                   {"description", "Шаги сборки, проверки и выкладки новой версии."}}}});
        // The range 0 to 4 covers "@Ann". The bubble shows the mention without its sign, as "Ann",
        // which is checked further down.
        rig.messages->post(
            rigChat, rig.bob, u"@Ann глянь, пожалуйста"_s, std::nullopt,
            Json{{"version", 1},
                 {"mentions",
                  Json::array({Json{{"userId", toStd(rig.me)}, {"start", 0}, {"end", 4}}})}});
        // Fourteen lines, enough to be folded. trimmed() takes off the last line break, which
        // would add an empty line.
        QString longText;
        for (int i = 1; i <= 14; ++i)
            longText += u"Строка %1 длинного отчёта о сборке.\n"_s.arg(i);
        const Json folded = rig.messages->post(rigChat, rig.me, longText.trimmed());
        rig.messages->post(rigChat, rig.bob, u"😀"_s);
        rig.messages->post(rigChat, rig.bob, u"😀😀"_s);
        rig.messages->post(rigChat, rig.bob, u"😀😀😀😀😀"_s);
        // The snapshot says the quoted message was deleted but still names its sender. The quote
        // must show the deletion and leave the name out.
        rig.messages->postContent(
            rigChat, rig.me, content("text", Json{{"text", "Уже не важно"}}, "Уже не важно"),
            Json{{"messageId", "gone-1"},
                 {"snapshot", {{"senderName", "Bob"}, {"contentType", "tombstone"}}}});
        // A reply with no snapshot: nothing is known of the quoted message, which must read
        // differently from a deleted one.
        rig.messages->postContent(rigChat, rig.bob,
                                  content("text", Json{{"text", "А это?"}}, "А это?"),
                                  Json{{"messageId", "lost-1"}});
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        QVERIFY2(ui.open(&store, 9, {560, 1150}), qPrintable(ui.scene->errors()));
        QQuickItem *root = ui.root();
        QTRY_VERIFY(one(root, u"link-preview-card"_s));
        QCOMPARE(textsOf(root, u"link-preview-title"_s), QStringList{u"Руководство по релизу"_s});
        QVERIFY(textsOf(root, u"message-text"_s).contains(u"Ann глянь, пожалуйста"_s));

        // Emoji-only messages at 68, 48 and 30 px.
        QList<int> sizes;
        // Looks for the glyphs only inside large-emoji items, since ordinary messages use the same
        // message-text name.
        for (QQuickItem *emoji : shown(root, u"large-emoji"_s)) {
            for (QQuickItem *glyph : shown(emoji, u"message-text"_s))
                sizes << glyph->property("font").value<QFont>().pixelSize();
        }
        // Tree order need not follow the order of posting, so sizes are compared sorted: five
        // emoji give 30, two give 48 and one gives 68.
        std::sort(sizes.begin(), sizes.end());
        QCOMPARE(sizes, (QList<int>{30, 48, 68}));

        // Quotes of a deleted and of an unknown message.
        const QStringList quotes = textsOf(root, u"reply-quote-text"_s);
        QVERIFY(quotes.contains(u"Сообщение удалено"_s));
        QVERIFY(quotes.contains(u"Сообщение недоступно"_s));
        QVERIFY(!textsOf(root, u"reply-quote-author"_s).contains(u"Bob"_s));

        // The long text is folded; unfolding is kept by the transcript.
        const QString foldedId = fromStd(folded.value("id", std::string()));
        QQuickItem *toggle = one(root, u"collapsed-text-toggle"_s);
        QVERIFY(toggle);
        QCOMPARE(toggle->property("text").toString(), u"Показать полностью"_s);
        QVERIFY(one(root, u"collapsed-text-fold"_s));
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"content_texts"_s + suffix(dark));

        auto *view = ui.scene->find(u"message-timeline"_s);
        QVERIFY(view);
        // Row 3 is the long text: it is the third message posted, and the transcript has one row
        // more than there are messages.
        QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, 3),
                                  Q_ARG(int, 3 /* ListView.Beginning */));
        QTest::qWait(50);
        // Looked up again, because scrolling may have given the row to another delegate and left
        // the old pointer behind.
        toggle = one(root, u"collapsed-text-toggle"_s);
        QVERIFY(toggle);
        click(ui.scene->window(), toggle);
        QTRY_VERIFY(ui.state->transcript()->isExpanded(foldedId));
        QTRY_COMPARE(one(root, u"collapsed-text-toggle"_s)->property("text").toString(),
                     u"Свернуть"_s);
        QVERIFY(!one(root, u"collapsed-text-fold"_s));
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"content_text_unfolded"_s + suffix(dark));
        // A new message rebuilds the rows: the text stays unfolded.
        ui.state->transcript()->refresh();
        QVERIFY(ui.state->transcript()->isExpanded(foldedId));
    }

    // A link card in the user's own bubble keeps the bubble's padding below
    // it, as in anyone else's, and its rounded corners.
    void ownLinkPreview_data() { palettes_data(); }
    void ownLinkPreview() {
        QFETCH(bool, dark);
        TimelineRig rig;
        // A single flat colour, so that a pixel near the corner tells plainly whether the picture
        // or the bubble lies there.
        QImage picture(320, 180, QImage::Format_RGB32);
        picture.fill(QColor(0xE0, 0x8A, 0x3C));
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        rig.messages->setPageImage(u"guide"_s, png);
        // Takes the scheme, host and port from the rig's backend, and a path with the same page
        // name, "guide", that setPageImage() was given.
        QUrl image = rig.backend.baseUrl();
        image.setPath(u"/pages/guide/image.png"_s);
        Json preview{{"version", 1},
                     {"linkPreview",
                      {{"url", "https://example.org/guide"},
                       {"start", 6},
                       {"end", 31},
                       {"siteName", "Example"},
                       {"title", "Руководство по релизу"},
                       {"description", "Шаги сборки, проверки и выкладки новой версии."}}}};
        rig.messages->post(rigChat, rig.bob, u"Читай https://example.org/guide до пятницы"_s,
                           std::nullopt, preview);
        // Added between the two posts, so Bob's card has no picture and the user's own has one.
        // The count of pictures at the end relies on it.
        preview["linkPreview"]["image"] = {
            {"url", toStd(image.toString())}, {"width", 320}, {"height", 180}};
        rig.messages->post(rigChat, rig.me, u"Читай https://example.org/guide до пятницы"_s,
                           std::nullopt, preview);
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        QVERIFY2(ui.open(&store, 3, {560, 600}), qPrintable(ui.scene->errors()));
        QQuickItem *root = ui.root();
        QTRY_COMPARE(shown(root, u"link-preview-card"_s).size(), 2);
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"content_own_link_preview"_s + suffix(dark));
        // Both bubbles are measured, Bob's and the user's own, so the paddings below hold for
        // either side.
        for (QQuickItem *bubble : shown(root, u"message-bubble"_s)) {
            QQuickItem *card = one(bubble, u"link-preview-card"_s);
            QQuickItem *surface = one(bubble, u"message-bubble-surface"_s);
            if (!card || !surface)
                continue;
            const QRectF c = card->mapRectToScene({0, 0, card->width(), card->height()});
            const QRectF s = surface->mapRectToScene({0, 0, surface->width(), surface->height()});
            // At least 6 px below the card and 10 px on each side, less half a pixel for rounding.
            QVERIFY2(s.bottom() - c.bottom() >= 6 - 0.5,
                     qPrintable(u"%1 below the card"_s.arg(s.bottom() - c.bottom())));
            QVERIFY(c.left() - s.left() >= 10 - 0.5);
            QVERIFY(s.right() - c.right() >= 10 - 0.5);
            QCOMPARE(card->property("radius").toDouble(), 8.0);
        }
        // The picture keeps the card's rounded corners: just inside each top
        // corner the bubble's fill shows, not the picture.
        const QImage shot = ui.scene->window()->grabWindow();
        // Read from the theme of this engine, so the expected colour follows the palette of the
        // run.
        const QColor fill =
            Theme::of(ui.engine.get())->colors()->value(u"bubbleOutgoing"_s).value<QColor>();
        int pictures = 0;
        for (QQuickItem *picture : shown(root, u"link-preview-picture"_s)) {
            ++pictures;
            // With a radius of 8 the arc's centre is at (8, 8). The point (1, 1) is 7 px away from
            // it both ways, about 9.9 in all, so it lies outside the arc, where the picture must
            // not be drawn.
            const QPointF left = picture->mapToScene({1, 1});
            const QPointF right = picture->mapToScene({picture->width() - 2, 1});
            const qreal dpr = ui.scene->window()->devicePixelRatio();
            for (const QPointF &at : {left, right}) {
                // The grabbed image is in device pixels, so the scene position is scaled first.
                // The tolerance of 24 per channel leaves room for blended edges.
                const QColor seen = shot.pixelColor((at * dpr).toPoint());
                QVERIFY2(qAbs(seen.red() - fill.red()) < 24 &&
                             qAbs(seen.green() - fill.green()) < 24 &&
                             qAbs(seen.blue() - fill.blue()) < 24,
                         qPrintable(u"%1 at (%2, %3)"_s.arg(seen.name()).arg(at.x()).arg(at.y())));
            }
        }
        // Without this count the loop would also pass when no picture was found.
        QCOMPARE(pictures, 1);
    }

    // A very long text costs what its fold shows: the folded bubble holds
    // only a bounded beginning of it; opened, the text comes page by page
    // until all of it is there, mentions and links included; folded again,
    // the pages go.
    void longTextFoldsAndOpensInPages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mentions"); // every "@Ann" is a mention
        QTest::addColumn<bool>("live");     // arrives in the open chat
        const QString words = u"Отчёт о сборке без единого перевода строки, "_s;
        QTest::newRow("100 kB paragraph, arriving")
            << words.repeated(100'000 / int(words.size()) + 1) << false << true;
        // 25 characters a copy, so 100,000 / 25 + 1 makes 4001 copies, each with one mention and
        // one link.
        const QString dense = u"@Ann https://a.example/x "_s;
        QTest::newRow("100 kB of mentions and links, on opening")
            << dense.repeated(100'000 / int(dense.size()) + 1) << true << false;
    }
    void longTextFoldsAndOpensInPages() {
        QFETCH(QString, text);
        QFETCH(bool, mentions);
        QFETCH(bool, live);
        TimelineRig rig;
        Json annotations{{"version", 1}, {"mentions", Json::array()}};
        QString shownText = text;
        if (mentions) {
            // Finds every "@Ann" and notes its range, at 0, 25, 50 and so on. The search goes on 4
            // characters later, past the one just found.
            for (qsizetype at = text.indexOf(u"@Ann"_s); at >= 0;
                 at = text.indexOf(u"@Ann"_s, at + 4)) {
                annotations["mentions"].push_back(
                    Json{{"userId", toStd(rig.me)}, {"start", at}, {"end", at + 4}});
            }
            // What the view should show: mentions lose their sign, so the text is shorter than the
            // one posted and the posted ranges do not fit it.
            shownText.replace(u"@Ann"_s, u"Ann"_s);
        }
        // Stays 0 in the row without mentions, which is then the expected count there.
        const qsizetype mentionCount = qsizetype(annotations["mentions"].size());
        const auto postLong = [&] {
            return rig.messages->post(rigChat, rig.bob, text, std::nullopt,
                                      mentions ? std::optional<Json>(annotations) : std::nullopt);
        };
        rig.messages->post(rigChat, rig.me, u"Привет"_s);
        Json posted;
        if (!live)
            posted = postLong();
        auto &store = rig.makeStore(false);
        ViewRig ui(false);
        QVERIFY2(ui.open(&store, live ? 2 : 3, {560, 900}), qPrintable(ui.scene->errors()));
        // The chat is already open with its 2 rows. The message is posted and its sequence handed
        // to the rig, and the third row shows that it arrived.
        if (live) {
            posted = postLong();
            rig.injectSequence(posted["sequence"].get<std::int64_t>());
            QTRY_COMPARE(ui.state->transcript()->count(), 3);
        }
        QQuickItem *root = ui.root();
        QQuickItem *collapsed = nullptr;
        QTRY_VERIFY((collapsed = one(root, u"collapsed-text"_s)) != nullptr);
        QVERIFY(one(collapsed, u"collapsed-text-fold"_s));
        const QStringList folded = textsOf(collapsed, u"message-text"_s);
        QCOMPARE(folded.size(), 1);
        // The fold holds one text, a true beginning of the whole, and no longer than the bound
        // allows, however long the message is.
        QVERIFY(folded.first().size() <= foldBounds(1).chars);
        QVERIFY(shownText.startsWith(folded.first()));
        if (mentions) {
            // Of its beginning, only the part the fold shows is formatted:
            // every mention and link there, few of those hidden below.
            QQuickItem *foldText = one(collapsed, u"message-text"_s);
            // The formatter hangs below the text item as a child object and tells which spans it
            // has really worked through.
            auto *formats = foldText->findChild<MessageTextFormats *>();
            QVERIFY(formats);
            const QVariantList all = collapsed->property("runs").toMap().value(u"spans"_s).toList();
            const std::vector<TextSpan> &formatted = formats->parsedSpans();
            QVERIFY(!formatted.empty());
            // Fewer than half of the spans given to the fold may be formatted.
            QVERIFY2(formatted.size() * 2 < std::size_t(all.size()),
                     qPrintable(u"%1 of %2"_s.arg(formatted.size()).arg(all.size())));
            const double foldHeight = one(collapsed, u"collapsed-text-fold"_s)->height();
            // Asks the text where each span begins. One that begins above the fold's lower edge
            // can be seen, so its index must fall within the formatted ones, which are taken to be
            // the first of the list.
            for (qsizetype i = 0; i < all.size(); ++i) {
                const int start = all[i].toMap().value(u"start"_s).toInt();
                QRectF box;
                QMetaObject::invokeMethod(foldText, "positionToRectangle",
                                          Q_RETURN_ARG(QRectF, box), Q_ARG(int, start));
                if (box.top() < foldHeight)
                    QVERIFY2(std::size_t(i) < formatted.size(), qPrintable(u"span %1"_s.arg(i)));
            }
        }

        // The toggle sits below the text, so the end of the list has to be in the window before it
        // can be clicked.
        QMetaObject::invokeMethod(ui.scene->find(u"message-timeline"_s), "positionViewAtEnd");
        QTest::qWait(100);
        QVERIFY((collapsed = one(root, u"collapsed-text"_s)) != nullptr);
        QQuickItem *toggle = one(collapsed, u"collapsed-text-toggle"_s);
        click(ui.scene->window(), toggle);
        QTRY_COMPARE(toggle->property("text").toString(), u"Свернуть"_s);
        // The pages are added over time and not in one go, hence the long limit.
        QTRY_VERIFY_WITH_TIMEOUT(collapsed->property("complete").toBool(), 60000);
        QVERIFY(!one(collapsed, u"collapsed-text-fold"_s));
        // Splits the same source a second time, apart from the view, to know which pages the view
        // should have and what each one holds.
        LongTextPages pages;
        pages.setSource(collapsed->property("longText"));
        QString joined;
        qsizetype mentionSpans = 0;
        qsizetype linkSpans = 0;
        for (int i = 0; i < pages.count(); ++i) {
            const QVariantMap runs = pages.page(i);
            joined += runs.value(u"text"_s).toString();
            for (const QVariant &span : runs.value(u"spans"_s).toList()) {
                const bool mention = span.toMap().value(u"kind"_s).toString() == u"mention";
                ++(mention ? mentionSpans : linkSpans);
            }
        }
        QCOMPARE(joined, shownText.remove(u'\n'));
        // Nothing may be lost or doubled where pages meet. Every copy has one mention and one
        // link, so both counts are the same.
        QCOMPARE(mentionSpans, mentionCount);
        QCOMPARE(linkSpans, mentions ? mentionCount : 0);

        // Every page has its place, but only those near what the transcript
        // shows are laid out: the others keep their measured size.
        QQuickItem *timeline = ui.scene->find(u"message-timeline"_s);
        // The name `slots` compiles only with Qt's keyword macros turned off, so signals and slots
        // must be declared with Q_SIGNALS and Q_SLOTS here.
        const QList<QQuickItem *> slots = shown(collapsed, u"collapsed-text-page-slot"_s);
        QCOMPARE(slots.size(), pages.count());
        QVERIFY(slots.size() > 20);
        // Lists the slots that hold a laid out page. A slot showing another page's text turns the
        // whole result into {-1}, which nearOnly() refuses.
        const auto laidOut = [&] {
            QList<int> indices;
            for (int i = 0; i < slots.size(); ++i) {
                if (QQuickItem *page = one(slots[i], u"collapsed-text-page"_s)) {
                    indices << i;
                    // The page a slot lays out is its own.
                    const QString text = page->property("runs").toMap().value(u"text"_s).toString();
                    if (text != pages.page(i).value(u"text"_s).toString())
                        return QList<int>{-1};
                }
            }
            return indices;
        };
        // Mapped to the list itself and not to its moving content, so scrolling is already
        // included and 0 to height() is the visible part.
        const auto onScreen = [&](int index) {
            const QRectF box = slots[index]->mapRectToItem(
                timeline, QRectF(0, 0, slots[index]->width(), slots[index]->height()));
            return box.bottom() > 0 && box.top() < timeline->height();
        };
        // Holds when 1 to 8 pages are laid out, each slot on the screen has its page, and every
        // slot has a height, with or without a page.
        const auto nearOnly = [&] {
            const QList<int> indices = laidOut();
            if (indices.isEmpty() || indices.size() > 8 || indices.contains(-1))
                return false;
            for (int i = 0; i < slots.size(); ++i) {
                if (onScreen(i) && !indices.contains(i))
                    return false;
                if (slots[i]->height() <= 0)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY(nearOnly());
        // Kept as the reference for the rest of the test: neither scrolling nor folding and
        // opening again may change a height.
        QList<double> heights;
        for (QQuickItem *slot : slots)
            heights << slot->height();
        // Scrolled to the first page, the pages there are laid out and the
        // last ones let go, each as high as it was measured.
        const double firstTop = slots.first()->mapToItem(timeline, QPointF(0, 0)).y();
        // firstTop is negative while the first page is above the window. With contentY at 5000 and
        // firstTop at -3000 the list goes to 2000, where that page starts at the top.
        timeline->setProperty("contentY", timeline->property("contentY").toDouble() + firstTop);
        QTRY_VERIFY(onScreen(0));
        QTRY_VERIFY(laidOut().contains(0));
        QTRY_VERIFY(nearOnly());
        QVERIFY(!laidOut().contains(int(slots.size()) - 1));
        // A slot that let its page go must keep the exact height, or the text would jump under the
        // reader while scrolling.
        for (int i = 0; i < slots.size(); ++i)
            QCOMPARE(slots[i]->height(), heights[i]);
        QTest::qWait(100);
        saveScreenshot(*ui.scene->window(),
                       u"content_long_text_opened_start"_s + (mentions ? u"_mentions"_s : u""_s));
        // Back to the end of the text, where the toggle is.
        const double toggleBottom = toggle->mapToItem(timeline, QPointF(0, toggle->height())).y();
        // Brings the toggle's lower edge to the middle of the list. In a list 800 high, an edge at
        // 3000 moves contentY by 2600 and ends at 400.
        timeline->setProperty("contentY", timeline->property("contentY").toDouble() + toggleBottom -
                                              timeline->height() / 2);
        QTRY_VERIFY(nearOnly());
        // A list that moves takes a press as the end of its move.
        QTRY_VERIFY(!timeline->property("moving").toBool());
        QTest::qWait(100);
        saveScreenshot(*ui.scene->window(),
                       u"content_long_text_opened_end"_s + (mentions ? u"_mentions"_s : u""_s));
        // A person's pointer comes to the toggle before it presses.
        QTest::mouseMove(ui.scene->window(),
                         toggle->mapToScene({toggle->width() / 2, toggle->height() / 2}).toPoint());
        QTest::qWait(50);
        click(ui.scene->window(), toggle);
        click(ui.scene->window(), toggle);
        QTRY_COMPARE(toggle->property("text").toString(), u"Показать полностью"_s);
        QVERIFY(one(collapsed, u"collapsed-text-fold"_s));
        // shown() skips hidden items, so this asks that the pages vanish from sight at once. The
        // items themselves may take longer to go, which pagesShown follows at the end.
        QCOMPARE(shown(collapsed, u"collapsed-text-page"_s).size(), 0);
        QCOMPARE(shown(collapsed, u"collapsed-text-page-slot"_s).size(), 0);
        // Opened again while the pages of the last opening are still going,
        // it shows every page once, in order, each its own.
        QMetaObject::invokeMethod(collapsed, "toggle");
        QTRY_COMPARE(toggle->property("text").toString(), u"Свернуть"_s);
        QTRY_VERIFY_WITH_TIMEOUT(collapsed->property("complete").toBool(), 60000);
        const QList<QQuickItem *> again = shown(collapsed, u"collapsed-text-page-slot"_s);
        QCOMPARE(again.size(), pages.count());
        for (int i = 0; i < again.size(); ++i) {
            // Tree order has to match page order here, and a page left over from the last opening
            // would break either the count or this sequence.
            QCOMPARE(again[i]->property("page").toInt(), i);
            QCOMPARE(again[i]->height(), heights[i]);
        }
        QMetaObject::invokeMethod(collapsed, "toggle");
        QTRY_COMPARE(toggle->property("text").toString(), u"Показать полностью"_s);
        // Folded, the pages all go in the end.
        QTRY_COMPARE_WITH_TIMEOUT(collapsed->property("pagesShown").toInt(), 0, 30000);
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(),
                       u"content_long_text_folded"_s + (mentions ? u"_mentions"_s : u""_s));
    }

    void media_data() { palettes_data(); }
    // Puts five kinds of content into one chat: a captioned picture, a file, a GIF, a snippet and
    // a system note. Each kind is then looked up by item names that only it uses.
    void media() {
        QFETCH(bool, dark);
        TimelineRig rig;
        rig.messages->postContent(rigChat, rig.bob,
                                  content("image",
                                          attachment("sea.jpg", "image/jpeg",
                                                     Json{{"width", 1600},
                                                          {"height", 1000},
                                                          {"caption", {{"text", "Вид с маяка"}}}}),
                                          "Фото"));
        rig.messages->postContent(
            rigChat, rig.me, content("file", attachment("plan.pdf", "application/pdf"), "Файл"));
        rig.messages->postContent(rigChat, rig.bob,
                                  content("gif",
                                          Json{{"assetId", "g1"},
                                               {"mediaUrl", "file:///etc/hosts"},
                                               {"width", 480},
                                               {"height", 270},
                                               {"alt", "Кот машет лапой"},
                                               {"attribution", {{"label", "KLIPY"}}}},
                                          "GIF"));
        rig.messages->postContent(
            rigChat, rig.me,
            content(
                "snippet",
                Json{{"title", "Сборка"},
                     {"language", "bash"},
                     {"source", "cmake --build build/release --target Velmorix\n"
                                "ctest --output-on-failure -j 3 --timeout 300 --schedule-random"}},
                "Сборка"));
        // The session id is not a UUID, so there is no recording to lead to, and the label must
        // say that the summary is unavailable.
        rig.messages->postContent(rigChat, rig.bob,
                                  content("system",
                                          Json{{"event", "recording_summary_ready"},
                                               {"summaryVersion", 1},
                                               {"gazeboId", "0b7e3a3c-1f2d-4e5f-8a9b-0c1d2e3f4a5b"},
                                               {"sessionId", "not-a-uuid"}},
                                          "Итоги звонка готовы"));
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        QVERIFY2(ui.open(&store, 6), qPrintable(ui.scene->errors()));
        QQuickItem *root = ui.root();
        QTRY_VERIFY(one(root, u"snippet-body"_s));
        QCOMPARE(textsOf(root, u"caption-text"_s), QStringList{u"Вид с маяка"_s});
        // The captioned picture has its time under the caption; the GIF's
        // is on a pill.
        QCOMPARE(shown(root, u"message-meta-pill"_s).size(), 1);
        // The GIF's address is not a web address: its description shows.
        QVERIFY(one(root, u"gif-unavailable"_s));
        QVERIFY(one(root, u"gif-credit"_s));
        QCOMPARE(textsOf(root, u"recording-summary-label"_s),
                 QStringList{u"Итоги записи недоступны"_s});

        QQuickItem *copy = one(root, u"snippet-copy"_s);
        QVERIFY(copy);
        click(ui.scene->window(), copy);
        QTRY_COMPARE(textsOf(root, u"snippet-copy-label"_s), QStringList{u"Скопировано"_s});
        // The clipboard must hold the source, which begins with "cmake", and not the title or the
        // label.
        QCOMPARE(QGuiApplication::clipboard()->text().left(5), u"cmake"_s);
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"content_media"_s + suffix(dark));
    }

    void albums_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("first");
        // `first` is the size of the smallest album in the run: 1 covers 1, 2 and 3 pictures, and
        // 4 covers 4, 5 and the mixed one.
        QTest::newRow("1-3 dark") << true << 1;
        QTest::newRow("1-3 light") << false << 1;
        QTest::newRow("4-6 dark") << true << 4;
        QTest::newRow("4-6 light") << false << 4;
    }

    void albums() {
        QFETCH(bool, dark);
        QFETCH(int, first);
        TimelineRig rig;
        // Albums of `first` to `first` + 2 pictures (the last set: 4, 5 and
        // a mixed one); the single picture is a message of its own.
        QStringList groups;
        for (int n = first; n < first + 3; ++n) {
            const std::string group = "album-" + std::to_string(n);
            // The number 6 stands for the mixed album and not for a size: it has two entries, a
            // picture and a PDF.
            const bool mixed = n == 6;
            for (int i = 0; i < (mixed ? 2 : n); ++i) {
                const bool file = mixed && i == 1;
                Json extra{{"groupId", group}, {"width", 800}, {"height", 600}};
                // The third picture of the album of three is left unscanned, which gives the run
                // exactly one progress ring.
                if (n == 3 && i == 2)
                    extra["scanStatus"] = "pending";
                // Odd numbers come from Bob and even ones from the user, so the mixed album is the
                // user's own, as the check of its fill needs.
                rig.messages->postContent(
                    rigChat, n % 2 ? rig.bob : rig.me,
                    content(file ? "file" : "image",
                            attachment(group + "-" + std::to_string(i) + (file ? ".pdf" : ".jpg"),
                                       file ? "application/pdf" : "image/jpeg", extra),
                            file ? "Файл" : "Фото"));
            }
        }
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        // Each group takes one row, so both runs expect 4, although one posts 1 + 2 + 3 = 6
        // messages and the other 4 + 5 + 2 = 11.
        QVERIFY2(ui.open(&store, 4, {560, 1000}), qPrintable(ui.scene->errors()));
        QQuickItem *root = ui.root();
        QTRY_VERIFY(one(root, u"message-album"_s) || first == 1);
        QTest::qWait(100);
        // The veil has no text of its own, so the label is read from its first child. Giving the
        // veil another first child would break this.
        const QStringList more = [&] {
            QStringList texts;
            for (QQuickItem *veil : shown(root, u"album-tile-more"_s))
                texts << veil->childItems().first()->property("text").toString();
            return texts;
        }();
        if (first == 1) {
            // Only the groups of 2 and 3 become albums. The single picture stays an ordinary
            // message despite its groupId.
            QCOMPARE(shown(root, u"message-album"_s).size(), 2);
            QVERIFY(more.isEmpty());
            // The picture still being scanned shows its ring.
            QCOMPARE(shown(root, u"album-tile-progress"_s).size(), 1);
        } else {
            // The album of 4 shows all its pictures and the album of 5 has one too many, so a
            // single "+1" is expected.
            QCOMPARE(more, QStringList{u"+1"_s});
            QCOMPARE(shown(root, u"album-divider"_s).size(), 1);
            // The user's own mixed album: its rows are drawn in white, so
            // they stand on the outgoing fill, each one inside it.
            QQuickItem *fill = one(root, u"album-stack-fill"_s);
            QVERIFY(fill);
            QCOMPARE(
                fill->property("color").value<QColor>(),
                Theme::of(ui.engine.get())->colors()->value(u"bubbleOutgoing"_s).value<QColor>());
            const QRectF area = fill->mapRectToScene({0, 0, fill->width(), fill->height()});
            QList<QQuickItem *> rows;
            // Matches by the start of the name, since each row has its own ending and shown()
            // compares whole names. It is a std::function because the lambda calls itself.
            const std::function<void(QQuickItem *)> rowsUnder = [&](QQuickItem *item) {
                if (item->objectName().startsWith(u"album-row-"_s) && isShown(item))
                    rows << item;
                for (QQuickItem *child : item->childItems())
                    rowsUnder(child);
            };
            rowsUnder(root);
            QCOMPARE(rows.size(), 2);
            for (QQuickItem *item : std::as_const(rows)) {
                const QRectF box = item->mapRectToScene({0, 0, item->width(), item->height()});
                // Text in white would be unreadable beyond the fill, so each row must lie wholly
                // within it.
                QVERIFY2(area.contains(box), qPrintable(item->objectName()));
            }
        }
        saveScreenshot(*ui.scene->window(), u"content_albums_%1"_s.arg(first) + suffix(dark));
    }

    void invitations_data() { palettes_data(); }
    void invitations() {
        QFETCH(bool, dark);
        TimelineRig rig;
        // Varies only the id, the end time and the state. The id also ends up in the card's object
        // name, by which a single card can be found.
        const auto invite = [](const std::string &id, const std::string &expiresAt,
                               const std::string &state) {
            return content("gazebo_invitation",
                           Json{{"invitationId", id},
                                {"gazeboId", "gz-" + id},
                                {"gazeboTitle", "Переговорная"},
                                {"inviter", {{"userId", "u2"}, {"displayName", "Bob"}}},
                                {"expiresAt", expiresAt},
                                {"state", state},
                                {"invitationVersion", 1}},
                           "Приглашение в беседку");
        };
        rig.messages->postContent(rigChat, rig.bob,
                                  invite("live", "2099-01-01T00:00:00Z", "active"));
        // The end time has passed while the state still says active. The invitation must keep its
        // card and not drop out of the list.
        rig.messages->postContent(rigChat, rig.bob,
                                  invite("old", "2020-01-01T00:00:00Z", "active"));
        rig.messages->postContent(rigChat, rig.me,
                                  invite("mine", "2099-01-01T00:00:00Z", "active"));
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        QVERIFY2(ui.open(&store, 4, {560, 640}), qPrintable(ui.scene->errors()));
        QQuickItem *root = ui.root();
        QTRY_COMPARE(shown(root, u"gazebo-invitation-card"_s).size(), 3);
        QVERIFY(one(root, u"gazebo-invitation-old"_s));
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"content_invitations"_s + suffix(dark));
    }

    void liveEmoji_data() { palettes_data(); }
    void liveEmoji() {
        QFETCH(bool, dark);
        TimelineRig rig;
        rig.messages->post(rigChat, rig.bob, u"👍"_s);
        rig.messages->post(rigChat, rig.me, u"🦔"_s);
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        QVERIFY2(ui.open(&store, 3, {560, 400}), qPrintable(ui.scene->errors()));
        QQuickItem *root = ui.root();
        QTRY_COMPARE(shown(root, u"live-emoji"_s).size(), 2);
        // The thumbs-up has an animation: loaded from history it rests on
        // its last frame; the hedgehog has none and stays a glyph.
        QQuickItem *animated = nullptr;
        QTRY_VERIFY((animated = one(root, u"live-emoji-player"_s)) != nullptr);
        // value(0) gives null for an item without children, which the next line reports, where
        // first() would assert.
        QQuickItem *player = animated->childItems().value(0);
        QVERIFY(player);
        QTRY_COMPARE(player->property("status").toInt(), 2 /* Ready */);
        QVERIFY(!player->property("playing").toBool());
        // Only the hedgehog is drawn as text: the glyph of the animated one must not show beneath
        // its animation.
        QCOMPARE(textsOf(root, u"message-text"_s), QStringList{u"🦔"_s});
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"content_live_emoji"_s + suffix(dark));
        // A click replays it.
        click(ui.scene->window(), animated);
        // Playback may start a little after the click, so the state is polled.
        QTRY_VERIFY(player->property("playing").toBool());
    }

    void replyPreview_data() { palettes_data(); }
    void replyPreview() {
        QFETCH(bool, dark);
        ViewRig ui(dark);
        const QByteArray qml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Messages
Rectangle {
    property int cancels: 0
    color: Theme.colors.chatBackground
    Column {
        width: parent.width
        ReplyPreview {
            objectName: "own"
            width: parent.width
            author: "Вы"
            text: "Соберу релиз к вечеру, если проверки пройдут"
            onCancel: cancels += 1
        }
        ReplyPreview {
            objectName: "unknown"
            width: parent.width
            text: "Сообщение автора, которого нет в справочнике"
        }
    }
}
)";
        // Shown without a conversation, so nothing is posted and no timeline is needed.
        ui.scene = std::make_unique<QmlScene>(*ui.engine, qml, QSize{480, 160});
        QVERIFY2(ui.scene->root(), qPrintable(ui.scene->errors()));
        QQuickItem *root = ui.root();
        QCOMPARE(textsOf(ui.scene->find(u"own"_s), u"reply-preview-author"_s),
                 QStringList{u"Вы"_s});
        // With no author given, the heading falls back to a general wording and does not stay
        // empty.
        QCOMPARE(textsOf(ui.scene->find(u"unknown"_s), u"reply-preview-author"_s),
                 QStringList{u"Ответ на сообщение"_s});
        QQuickItem *cancel = one(ui.scene->find(u"own"_s), u"reply-preview-cancel"_s);
        QVERIFY(cancel);
        QCOMPARE(cancel->property("tooltip").toString(), u"Отменить ответ"_s);
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(), u"content_reply_preview"_s + suffix(dark));
        click(ui.scene->window(), cancel);
        // The counter is a property of the loaded QML root, so it is read from scene->root() and
        // not from the window's content item that ui.root() returns.
        QTRY_COMPARE(ui.scene->root()->property("cancels").toInt(), 1);
        Q_UNUSED(root);
    }
};

QTEST_MAIN(TestMessageContentView)
#include "test_message_content_view.moc"
