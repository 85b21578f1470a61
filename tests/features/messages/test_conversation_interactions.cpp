// The conversation driven with the mouse as a person does: presses at an
// item's centre go through every layer the transcript puts above it.
#include "../attachments/picture_fixture.h"
#include "core/ui/attachments_scope.h"
#include "core/ui/root_pages.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/messages/presentation/conversation_view_state.h"
#include "features/messages/presentation/transcript_model.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "timeline_rig.h"

#include <QFont>
#include <QFontInfo>
#include <QQuickItem>
#include <QSGRendererInterface>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// The view as the shell holds it: under the layer that root pages (the
// photo viewer, the player) are pushed on.
const QByteArray viewQml = R"(
import QtQuick
import Velmorix.Ui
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
    RootPagesLayer { anchors.fill: parent }
}
)";

// Holds a themed engine and one scene built on it. The palette is set in the constructor, before
// any QML loads. Tests of the whole conversation call open(); the title sheet, menu and emoji
// tests assign scene themselves, and for them view and state stay null.
class ViewRig {
public:
    explicit ViewRig(bool dark) { screen.setUpScreen(dark); }

    // Returns false when the QML gives no root object or the transcript does not reach
    // expectedRows within ten seconds. The callers pass one more than the number of messages they
    // post: three posts wait for 4 rows, fifteen for 16.
    bool open(TimelineStore *store, int expectedRows, QSize size = {560, 900},
              const QByteArray &qml = viewQml) {
        scene = std::make_unique<QmlScene>(*engine, qml, size);
        // The scene stays assigned on this early return, because the callers print scene->errors()
        // when open() fails.
        if (!scene->root())
            return false;
        view = scene->find(u"conversation-view"_s);
        // The store is handed over once the view exists, and the transcript fills some time later,
        // hence the wait on its count instead of a direct comparison.
        view->setProperty("timeline", QVariant::fromValue(store));
        state = view->property("state").value<ConversationViewState *>();
        return QTest::qWaitFor([&] { return state->transcript()->count() == expectedRows; }, 10000);
    }

    [[nodiscard]] QQuickItem *root() const { return scene->window()->contentItem(); }
    [[nodiscard]] QQuickWindow *window() const { return scene->window(); }

    // The order of these members matters. engine is a reference into screen, so screen has to be
    // constructed first, and scene comes after both so that it is destroyed while the engine is
    // still alive.
    test::ScreenFixture screen;
    std::unique_ptr<QQmlEngine> &engine = screen.m_engine;
    std::unique_ptr<QmlScene> scene;
    QQuickItem *view = nullptr;
    ConversationViewState *state = nullptr;
};

// Visible here means that the item and all its ancestors are visible with an opacity above zero. A
// child at opacity 1 inside a parent at opacity 0 is therefore not shown, while one at 0.01 is.
// Clipping and window bounds are not looked at, so an item scrolled out of sight can still count.
// Null gives false.
bool isShown(QQuickItem *item) {
    for (QQuickItem *it = item; it; it = it->parentItem()) {
        if (!it->isVisible() || it->opacity() <= 0)
            return false;
    }
    return item != nullptr;
}

// Walks the item tree depth first, a parent before its children, and goes on below a match, so
// nested items of the same name are found too. A null item adds nothing, which lets callers pass
// the result of a lookup that failed.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out) {
    if (!item)
        return;
    if (item->objectName() == name && isShown(item))
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

QList<QQuickItem *> shown(QQuickItem *root, const QString &name) {
    QList<QQuickItem *> out;
    collect(root, name, out);
    return out;
}

// Gives the first match in tree order, which is not necessarily the topmost on screen, or null
// when there is none. A null root also gives null, so one(rowOf(id), name) can be polled before
// the row exists.
QQuickItem *one(QQuickItem *root, const QString &name) {
    const auto all = shown(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

// Whatever its opacity.
QQuickItem *named(QQuickItem *item, const QString &name) {
    // Needed for the picked disc of a selection mark: in an unpicked row its opacity is near zero,
    // so one() could miss it while its opacity is exactly what the test wants to read.
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = named(child, name))
            return found;
    return nullptr;
}

// Scene coordinates match those of the window, which is what QTest's mouse functions expect.
QPoint centreOf(QQuickItem *item) {
    return item->mapToScene({item->width() / 2, item->height() / 2}).toPoint();
}

// The click is sent to the window and not to the item, so an item lying above the target and
// taking the press would make the test fail, as it would stop a person.
void click(QQuickWindow *window, QQuickItem *item) {
    QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(item));
}

// Builds the data part of an attachment message. The id doubles as the file name and as the last
// part of the URL, so "sea.png" points at /files/sea.png on the rig's backend, the path a test has
// to route if the file is to be fetched. byteSize is a fixed figure unrelated to the bytes served.
Json attachment(const std::string &id, const std::string &mime, const QUrl &base,
                Json extra = Json::object()) {
    Json data{{"attachmentId", id},
              {"fileName", id},
              {"mimeType", mime},
              {"url", toStd(base.resolved(QUrl(u"/files/"_s + fromStd(id))).toString())},
              {"byteSize", 245000}};
    // The extra fields are merged last, so they add keys such as width and height and would
    // replace a default of the same name.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        data[it.key()] = it.value();
    return data;
}

// Wraps the data in the envelope that postContent() takes: a type, a version, the data and a plain
// text fallback.
Json content(const std::string &type, Json data, const std::string &fallback) {
    return Json{{"type", type}, {"version", 1}, {"data", std::move(data)}, {"fallback", fallback}};
}

// Keeps the screenshots of the two palettes apart, since each test runs once for each and would
// otherwise reuse the same name.
QString suffix(bool dark) {
    return dark ? u"_dark"_s : u"_light"_s;
}

// The downloader and saver the shell hands to attachments, over the rig's
// backend.
class AttachmentServices {
public:
    // The scope gets plain pointers to downloader and saver. It is therefore created in the body,
    // when both are constructed, and deleted in the destructor's body, before they are destroyed.
    AttachmentServices(TimelineRig &rig, QQmlEngine &engine)
        : downloader(rig.client.get(), rig.backend.baseUrl()) {
        scope = new AttachmentsScope(
            &downloader, &saver, nullptr, [] { return std::optional<QString>(u"tok"_s); },
            rig.backend.baseUrl(), &engine);
    }
    ~AttachmentServices() { delete scope; }

    AttachmentDownloader downloader;
    RecordingSaver saver;
    AttachmentsScope *scope = nullptr;
};

} // namespace

class TestConversationInteractions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The one table of palettes. The other _data slots call it, so Qt Test runs each of their
    // tests twice, with dark true and then false.
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    // A picture opens the photo viewer, a file row saves the file and a
    // video opens the player, each on a plain left click at its centre.
    void attachmentsAnswerClicks_data() { palettes_data(); }
    // No route is registered for clip.mp4, as the last part only asks that the player page opens,
    // not that anything plays.
    void attachmentsAnswerClicks() {
        QFETCH(bool, dark);
        TimelineRig rig;
        const QUrl base = rig.backend.baseUrl();
        const QColor sea(0x3a, 0x8a, 0xe0);
        rig.backend.route(
            "GET", u"/files/sea.png"_s,
            FakeResponse::raw(200, png(480, 320, sea), {{"Content-Type", "image/png"}}));
        rig.backend.route(
            "GET", u"/files/plan.pdf"_s,
            FakeResponse::raw(200, "%PDF-1.4 plan", {{"Content-Type", "application/pdf"}}));
        rig.messages->postContent(
            rigChat, rig.bob,
            content("image",
                    attachment("sea.png", "image/png", base, Json{{"width", 480}, {"height", 320}}),
                    "Фото"));
        rig.messages->postContent(
            rigChat, rig.bob,
            content("file", attachment("plan.pdf", "application/pdf", base), "Файл"));
        rig.messages->postContent(rigChat, rig.me,
                                  content("video",
                                          attachment("clip.mp4", "video/mp4", base,
                                                     Json{{"width", 640}, {"height", 360}}),
                                          "Видео"));
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        // The services are made after the engine but before open(), so the attachments scope is
        // already in place when the scene loads. Being declared after ui, they are also destroyed
        // before the engine.
        AttachmentServices services(rig, *ui.engine);
        QVERIFY2(ui.open(&store, 4, {560, 1000}), qPrintable(ui.scene->errors()));
        QQuickItem *root = ui.root();
        RootPages *pages = RootPages::of(ui.engine.get());
        QVERIFY(pages);

        QQuickItem *picture = nullptr;
        // The assignment sits inside the macro so that each poll looks the item up again and the
        // last result is kept for the click below. The extra parentheses mark it as intended.
        QTRY_VERIFY((picture = one(root, u"attachment-picture-image"_s)));
        QVERIFY(test::waitSettled(*ui.window()));
        saveScreenshot(*ui.window(), u"interactions_attachments"_s + suffix(dark));

        // The picture: the viewer opens over the chat and downloads the file.
        click(ui.window(), picture);
        // The checks go from page to item to phase: a page is pushed, the viewer is shown in it,
        // and its state then has to reach phase 1.
        QTRY_COMPARE(pages->count(), 1);
        QTRY_VERIFY(one(root, u"photo-viewer"_s));
        QTRY_VERIFY(one(root, u"photo-viewer"_s)
                        ->property("state")
                        .value<QObject *>()
                        ->property("phase")
                        .toInt() == 1 /* Shown */);
        QVERIFY(test::waitSettled(*ui.window()));
        saveScreenshot(*ui.window(), u"interactions_photo_viewer"_s + suffix(dark));
        QTest::keyClick(ui.window(), Qt::Key_Escape);
        // The viewer has to be gone before the next click, otherwise it would still lie over the
        // file row and receive the press.
        QTRY_COMPARE(pages->count(), 0);

        // The file row: the file is downloaded and handed to the saver.
        QQuickItem *file = one(root, u"attachment-file-row"_s);
        QVERIFY(file);
        QVERIFY(test::waitSettled(*ui.window()));
        click(ui.window(), file);
        // Saving follows a download, so the count is polled. Name and bytes are compared
        // afterwards with what the route served.
        QTRY_COMPARE(services.saver.saved.size(), 1);
        QCOMPARE(services.saver.saved.first().fileName, u"plan.pdf"_s);
        QCOMPARE(services.saver.saved.first().bytes, QByteArray("%PDF-1.4 plan"));

        // The video: its player opens.
        QQuickItem *video = one(root, u"video-tile-mark"_s);
        QVERIFY(video);
        click(ui.window(), video);
        QTRY_COMPARE(pages->count(), 1);
        QTRY_VERIFY(one(root, u"video-player"_s));
        // Popped directly on the page stack, where the photo viewer above was closed with the
        // Escape key.
        pages->pop();
        QTRY_COMPARE(pages->count(), 0);
    }

    // Selecting: each row shows its circle (checked when picked) in a 34 px
    // column, a click anywhere on a row toggles it, and the bubbles' own
    // hover actions and buttons rest.
    void selectionMarksRows_data() { palettes_data(); }
    void selectionMarksRows() {
        QFETCH(bool, dark);
        TimelineRig rig;
        rig.messages->post(rigChat, rig.bob, u"Кто соберёт релиз?"_s);
        rig.messages->post(rigChat, rig.me, u"Я соберу сегодня."_s);
        rig.messages->post(rigChat, rig.me, u"И напишу заметки к релизу."_s);
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        QVERIFY2(ui.open(&store, 4, {560, 640}), qPrintable(ui.scene->errors()));
        QQuickItem *root = ui.root();
        // A copy of the list, in the order of posting: index 0 is Bob's message, 1 and 2 are own
        // ones. The ids taken from it name the rows in the checks below.
        const std::vector<Message> messages = store.messages();
        const auto rowOf = [&](const QString &id) { return one(root, u"message-row-"_s + id); };
        QTRY_VERIFY(rowOf(messages[2].id));
        QVERIFY(shown(root, u"selection-mark"_s).isEmpty());
        QQuickItem *surfaceBefore = one(rowOf(messages[0].id), u"message-bubble-surface"_s);
        // The left edge is taken before selection starts, as the later check is relative: the
        // bubble must end up exactly 34 px to the right of this value.
        const qreal leftBefore = surfaceBefore->mapToScene({0, 0}).x();

        ui.state->startSelection(messages[1].id);
        // All three messages get a mark although only one is picked; the picked state shows in the
        // opacity of the inner disc alone.
        QTRY_COMPARE(shown(root, u"selection-mark"_s).size(), 3);
        // Picked: the accent disc; the others: only the ring.
        QTRY_VERIFY(named(rowOf(messages[1].id), u"selection-mark-picked"_s)->opacity() > 0.99);
        // The thresholds 0.99 and 0.01 are polled, so a disc that fades in or out has time to
        // settle.
        QTRY_VERIFY(named(rowOf(messages[0].id), u"selection-mark-picked"_s)->opacity() < 0.01);
        // The content moved aside for the column.
        QTRY_COMPARE(
            one(rowOf(messages[0].id), u"message-bubble-surface"_s)->mapToScene({0, 0}).x(),
            leftBefore + 34);
        // The bubbles take no pointer input while selecting.
        QVERIFY(!one(rowOf(messages[0].id), u"message-bubble"_s)->isEnabled());
        QVERIFY(one(root, u"conversation-selection-bar"_s));
        QVERIFY(test::waitSettled(*ui.window()));
        saveScreenshot(*ui.window(), u"interactions_selection"_s + suffix(dark));

        // A click on the text of another row picks it; a click in the gap
        // beside a row's bubble toggles it too.
        QQuickItem *text = one(rowOf(messages[2].id), u"message-text"_s);
        click(ui.window(), text);
        QTRY_COMPARE(ui.state->selection()->count(), 2);
        QVERIFY(ui.state->selection()->isSelected(messages[2].id));
        // Bob's bubble stands at the left, so a point 20 px from the right edge of his row falls
        // in the gap beside it. The click brings the count from 2 to 3.
        QQuickItem *bobRow = rowOf(messages[0].id);
        QTest::mouseClick(
            ui.window(), Qt::LeftButton, {},
            bobRow->mapToScene({bobRow->width() - 20, bobRow->height() / 2}).toPoint());
        QTRY_COMPARE(ui.state->selection()->count(), 3);
        // Hovering a bubble shows none of its actions.
        QTest::mouseMove(ui.window(), centreOf(text));
        // That something does not appear cannot be polled for, so the test gives the hover actions
        // 250 ms to show up before it looks for them.
        QTest::qWait(250);
        QVERIFY(shown(root, u"message-actions"_s).isEmpty());
        QVERIFY(test::waitSettled(*ui.window()));
        saveScreenshot(*ui.window(), u"interactions_selection_three"_s + suffix(dark));
        // The second click on the same text unpicks the row, which takes the count from 3 back to
        // 2 and shows that a click toggles.
        click(ui.window(), text);
        QTRY_COMPARE(ui.state->selection()->count(), 2);
        QVERIFY(!ui.state->selection()->isSelected(messages[2].id));

        // Leaving selection mode gives the bubbles their input back.
        ui.state->selection()->exit();
        QTRY_VERIFY(shown(root, u"selection-mark"_s).isEmpty());
        QVERIFY(one(rowOf(messages[0].id), u"message-bubble"_s)->isEnabled());
    }

    // One-line texts: the time and the delivery mark never lie over the
    // last word; where they share the last line they sit after it.
    void metadataClearsTheText_data() { palettes_data(); }
    void metadataClearsTheText() {
        QFETCH(bool, dark);
        TimelineRig rig;
        const QStringList topics{u"сборка готова, тесты зелёные."_s,
                                 u"дизайн экрана поиска согласован."_s,
                                 u"заметки к релизу в общей папке."_s,
                                 u"нашли ошибку в сборке, чиним."_s, u"дизайн иконок обновлён."_s};
        // Odd numbers are Bob's and even ones own, so both kinds of bubble are covered. The five
        // topics repeat: message 6 takes topic (6 - 1) % 5 = 0, the same as message 1. With the
        // short text posted after the loop there are fifteen messages.
        for (int i = 1; i <= 14; ++i)
            rig.messages->post(rigChat, i % 2 ? rig.bob : rig.me,
                               u"Релиз %1: "_s.arg(i) + topics[(i - 1) % 5]);
        rig.messages->post(rigChat, rig.bob, u"Ок"_s);
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        QVERIFY2(ui.open(&store, 16, {560, 1000}), qPrintable(ui.scene->errors()));
        QQuickItem *root = ui.root();
        QTRY_VERIFY(shown(root, u"message-text"_s).size() >= 8);
        QVERIFY(test::waitSettled(*ui.window()));
        saveScreenshot(*ui.window(), u"interactions_one_line_texts"_s + suffix(dark));
        int checked = 0;
        for (QQuickItem *text : shown(root, u"message-text"_s)) {
            // Searched below the text's parent, so the metadata found belongs to the same message
            // and not to a neighbour.
            QQuickItem *meta = one(text->parentItem(), u"message-meta"_s);
            QVERIFY(meta);
            QRectF last;
            // The rectangle at position length is that of the cursor after the last character, so
            // its top right corner marks where the text ends on its last line.
            QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, last),
                                      Q_ARG(int, text->property("length").toInt()));
            const QPointF lineEnd = text->mapToScene(last.topRight());
            const QRectF metaBox =
                meta->mapRectToScene(QRectF(0, 0, meta->width(), meta->height()));
            const QString what = text->property("text").toString();
            // The single-line texts stay on one line.
            QVERIFY2(text->property("lineCount").toInt() == 1, qPrintable(what));
            // Metadata that starts above the bottom of the last line shares that line and has to
            // begin at least 4 px after the text. With a line from y 100 to 120, metadata at y 105
            // is checked, while metadata at y 121 lies below and may start at any x.
            if (metaBox.top() < lineEnd.y() + last.height())
                QVERIFY2(metaBox.left() >= lineEnd.x() + 4, qPrintable(what));
            // The metadata stays inside its bubble.
            QQuickItem *surface = text;
            // Climbs from the text to the bubble that holds it; ending at null means the text is
            // in no bubble, and the check after the loop fails.
            while (surface && surface->objectName() != u"message-bubble-surface"_s)
                surface = surface->parentItem();
            QVERIFY(surface);
            const QRectF box =
                surface->mapRectToScene(QRectF(0, 0, surface->width(), surface->height()));
            // The half pixel allows for fractional positions in the layout.
            QVERIFY2(metaBox.right() <= box.right() + 0.5, qPrintable(what));
            ++checked;
        }
        // Guards against a loop that found few or no texts and so passed without testing much.
        QVERIFY(checked >= 8);
    }

    // A run of messages by one person in a group shows one 28 px avatar,
    // at the foot of the run; own messages have none.
    void groupRunsEndInTheirAvatar_data() { palettes_data(); }
    void groupRunsEndInTheirAvatar() {
        QFETCH(bool, dark);
        TimelineRig rig;
        rig.messages->post(rigChat, rig.bob, u"Собрал релиз."_s);
        rig.messages->post(rigChat, rig.bob, u"Тесты зелёные."_s);
        // The answer to the post is kept for its id, by which the last row of the run is found
        // below.
        const Json last = rig.messages->post(rigChat, rig.bob, u"Выкладываю вечером."_s);
        rig.messages->post(rigChat, rig.me, u"Отлично, спасибо!"_s);
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        QVERIFY2(ui.open(&store, 5, {560, 640}), qPrintable(ui.scene->errors()));
        QQuickItem *root = ui.root();
        // Four messages are loaded, three of them Bob's, yet there is exactly one avatar in the
        // whole view.
        QTRY_COMPARE(shown(root, u"message-avatar"_s).size(), 1);
        QQuickItem *avatar = one(root, u"message-avatar"_s);
        QCOMPARE(avatar->width(), 28.0);
        QQuickItem *row = one(root, u"message-row-"_s + fromStd(last.value("id", "")));
        QVERIFY(row);
        // Compares the pointers: the single avatar found in the view has to be the one inside the
        // last row of the run.
        QVERIFY(one(row, u"message-avatar"_s) == avatar);
        // The bubble stands 34 px in, beside the avatar column.
        QQuickItem *surface = one(row, u"message-bubble-surface"_s);
        // Measured between the left edges of bubble and row: the 28 px avatar leaves 6 px of the
        // 34.
        QCOMPARE(surface->mapToScene({0, 0}).x() - row->mapToScene({0, 0}).x(), 34.0);
        QVERIFY(test::waitSettled(*ui.window()));
        saveScreenshot(*ui.window(), u"interactions_group_avatars"_s + suffix(dark));
    }

    // Under and beside the composer nothing of the transcript shows: the
    // rows fade out towards the bottom edge.
    void nothingShowsUnderTheComposer_data() { palettes_data(); }
    void nothingShowsUnderTheComposer() {
        QFETCH(bool, dark);
        TimelineRig rig;
        rig.messages->post(rigChat, rig.bob, u"Что в релизе?"_s);
        QString notes;
        for (int i = 1; i <= 12; ++i)
            notes += u"Пункт %1 заметок к релизу\n"_s.arg(i);
        // Trimming drops the final line break, which would add an empty line under the twelve
        // points.
        rig.messages->post(rigChat, rig.me, notes.trimmed());
        auto &store = rig.makeStore(false);
        ViewRig ui(dark);
        QVERIFY2(ui.open(&store, 3, {560, 700}), qPrintable(ui.scene->errors()));
        // Asked only after open(), when the window is up and its renderer can tell which graphics
        // API is in use.
        if (ui.window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software)
            QSKIP("the software renderer draws no shader effects: run under a GL display");
        QQuickItem *root = ui.root();
        const QString lastId = store.messages().back().id;
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = one(root, u"message-row-"_s + lastId)));
        QQuickItem *surface = one(row, u"message-bubble-surface"_s);
        QQuickItem *timeline = ui.scene->find(u"message-timeline"_s);
        QQuickItem *bottom = one(root, u"conversation-bottom"_s);
        QVERIFY(surface && timeline && bottom);
        QTest::qWait(200);
        // The own bubble's fill, beside its text.
        const QPointF fillPoint =
            surface->mapToScene({surface->width() - 5, surface->height() / 2});
        // The reference colour is read from a picture taken before scrolling, 5 px inside the
        // right edge of the bubble at half its height.
        const QColor fill = pixelAt(
            saveScreenshot(*ui.window(), u"interactions_fade_before"_s + suffix(dark)), fillPoint);
        // Scrolled so that the long bubble reaches under the composer and
        // down to the window's edge.
        timeline->setProperty("contentY",
                              timeline->property("contentY").toReal() - bottom->height() - 40);
        QVERIFY(test::waitSettled(*ui.window()));
        const QImage shot =
            saveScreenshot(*ui.window(), u"interactions_fade_under_composer"_s + suffix(dark));
        // The timeline scrolls only vertically, so the same x still crosses the bubble's plain
        // fill in the second picture.
        const qreal x = fillPoint.x();
        // Without this the colour check could pass for the wrong reason: the bubble must really
        // extend past the window's bottom edge for its fill to be missing there.
        QVERIFY(surface->mapToScene({0, surface->height()}).y() > ui.window()->height());
        // Samples the six lowest pixel rows: in a window 700 px high, y runs from 699 down to 694.
        // None may have exactly the bubble's own colour.
        for (qreal y = ui.window()->height() - 1; y > ui.window()->height() - 7; --y)
            QVERIFY2(pixelAt(shot, {x, y}) != fill, qPrintable(QString::number(y)));
    }

    // The thread title sheet over the detail pane: Escape dismisses it and
    // the ask answers nothing.
    void titleSheetClosesOnEscape() {
        ViewRig ui(false);
        const QByteArray qml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages
Rectangle {
    property var answers: []
    color: Theme.colors.background
    function askRename() {
        ask.askThreadRename("План релиза", title => {
            answers = answers.concat([title === undefined ? "<none>" : title])
        })
    }
    DetailPane {
        anchors.fill: parent
        ThreadTitleAsk { id: ask; anchors.fill: parent }
    }
}
)";
        ui.scene = std::make_unique<QmlScene>(*ui.engine, qml, QSize{560, 480});
        QVERIFY2(ui.scene->root(), qPrintable(ui.scene->errors()));
        const auto askRename = [&] { QMetaObject::invokeMethod(ui.scene->root(), "askRename"); };
        askRename();
        QQuickItem *field = nullptr;
        // Waits for focus as well as for the field, because the key events below go to whichever
        // item has the focus.
        QTRY_VERIFY((field = one(ui.root(), u"rename-thread-title"_s)) && field->hasActiveFocus());
        QVERIFY(one(ui.root(), u"pane-modal-sheet"_s));
        QVERIFY(test::waitSettled(*ui.window()));
        saveScreenshot(*ui.window(), u"interactions_title_sheet"_s);
        QTest::keyClick(ui.window(), Qt::Key_Escape);
        QTRY_VERIFY(!one(ui.root(), u"rename-thread-title"_s));
        // The list has exactly one entry, so the dismissal reached the callback once and not zero
        // or two times.
        QCOMPARE(ui.scene->root()->property("answers").toStringList(), QStringList{u"<none>"_s});
        // A new ask after the dismissal opens again and answers its title.
        askRename();
        QTRY_VERIFY((field = one(ui.root(), u"rename-thread-title"_s)) && field->hasActiveFocus());
        field->setProperty("text", u"План Б"_s);
        QTest::keyClick(ui.window(), Qt::Key_Return);
        // Comparing the whole list also shows that the first ask was not answered again by the
        // second.
        QTRY_COMPARE(ui.scene->root()->property("answers").toStringList(),
                     (QStringList{u"<none>"_s, u"План Б"_s}));
    }

    // Every entry of the desktop menu is as wide as the menu, so the hover
    // fill spans the whole entry whatever its label.
    void desktopMenuEntriesSpanTheMenu_data() { palettes_data(); }
    void desktopMenuEntriesSpanTheMenu() {
        QFETCH(bool, dark);
        ViewRig ui(dark);
        const QByteArray qml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
Rectangle {
    property alias menu: menu
    color: Theme.colors.background
    DesktopActionMenu {
        id: menu
        items: [
            { iconCodePoint: 0xE259, label: "Закрепить" },
            { iconCodePoint: 0xE05A, label: "Отключить уведомления в этом чате надолго" },
            { iconCodePoint: 0xE041, label: "В архив" },
            { iconCodePoint: 0xE18E, label: "Удалить чат", destructive: true }
        ]
    }
}
)";
        ui.scene = std::make_unique<QmlScene>(*ui.engine, qml, QSize{560, 400});
        QVERIFY2(ui.scene->root(), qPrintable(ui.scene->errors()));
        QObject *menu = ui.scene->root()->property("menu").value<QObject *>();
        // The arguments go as QVariant because that is how functions written in QML without type
        // annotations take their parameters from C++.
        QMetaObject::invokeMethod(menu, "showAt", Q_ARG(QVariant, QPointF(40, 40)),
                                  Q_ARG(QVariant, false));
        QList<QQuickItem *> entries;
        QTRY_COMPARE((entries = shown(ui.root(), u"desktop-action-item"_s)).size(), 4);
        // The second entry has the longest label, so its width serves as the reference for the
        // others. The lower bound keeps entries that are equal but far too narrow from passing.
        const qreal widest = entries[1]->width();
        QVERIFY(widest > 180);
        for (QQuickItem *entry : entries)
            QCOMPARE(entry->width(), widest);
        // The pointer at the far right of a short entry still lights it.
        QQuickItem *archive = entries[2];
        // The pointer is first parked near the window's far corner, away from the entries, so that
        // the next move really enters the short entry.
        QTest::mouseMove(ui.window(), {500, 380});
        QTest::qWait(50);
        QTest::mouseMove(
            ui.window(),
            archive->mapToScene({archive->width() - 6, archive->height() / 2}).toPoint());
        // An entry at rest is told from a lit one by the alpha of its colour; any value above zero
        // counts as the hover fill.
        QTRY_VERIFY(archive->property("color").value<QColor>().alpha() > 0);
        QVERIFY(test::waitSettled(*ui.window()));
        saveScreenshot(*ui.window(), u"interactions_desktop_menu"_s + suffix(dark));
    }

    // Emoji of reactions and texts draw in colour from the emoji font, while
    // letters and digits stay in the interface font.
    void emojiDrawInColour() {
        ViewRig ui(false);
        const QByteArray qml = R"(
import QtQuick
import Velmorix.Messages
Rectangle {
    color: "white"
    Row {
        x: 10; y: 10
        spacing: 12
        Text { objectName: "emoji"; text: "🔥"; font.pixelSize: 64 }
        ReactionChip { emoji: "🎉"; count: 3 }
        Text { objectName: "digits"; text: "12:05"; font.pixelSize: 32 }
    }
}
)";
        ui.scene = std::make_unique<QmlScene>(*ui.engine, qml, QSize{360, 100});
        QVERIFY2(ui.scene->root(), qPrintable(ui.scene->errors()));
        QVERIFY(test::waitSettled(*ui.window()));
        const QImage shot = saveScreenshot(*ui.window(), u"interactions_emoji"_s);
        QQuickItem *emoji = ui.scene->find(u"emoji"_s);
        // Limits the count to the large emoji's own box, so that the reaction chip beside it adds
        // nothing.
        const QRect box = emoji->mapRectToScene({0, 0, emoji->width(), emoji->height()}).toRect();
        int coloured = 0;
        for (int y = box.top(); y < box.bottom(); ++y)
            for (int x = box.left(); x < box.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Saturation and value run from 0 to 255. Black, white and the greys between them
                // have a saturation of 0, so a glyph drawn in one dark colour on the white ground
                // counts no pixels, and only a coloured one gets past 200.
                if (c.hsvSaturation() > 120 && c.value() > 120)
                    ++coloured;
            }
        QVERIFY2(coloured > 200, qPrintable(QString::number(coloured)));
        // The interface font comes first: digits are not the emoji font's.
        QQuickItem *digits = ui.scene->find(u"digits"_s);
        // Two separate checks: families() is what the item asks for, while QFontInfo reports the
        // family that was actually matched. Either could name the emoji font without the other.
        const QFont font = digits->property("font").value<QFont>();
        QVERIFY(!font.families().isEmpty());
        QVERIFY(font.families().first() != u"Noto Color Emoji"_s);
        QCOMPARE(QFontInfo(font).family() == u"Noto Color Emoji"_s, false);
    }
};

// The test class is declared in a .cpp with Q_OBJECT, so moc's output has to be included after it;
// without that include its meta-object code would be missing at link time.
QTEST_MAIN(TestConversationInteractions)
#include "test_conversation_interactions.moc"
