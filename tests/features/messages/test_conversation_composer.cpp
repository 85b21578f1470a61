/*
 * Drives the conversation view's composer with key, mouse and drag events and checks the outcome
 * in the draft, in the QML items and in the messages the fake backend has stored. Each test builds
 * its own ComposerRig, which posts one message before the view exists, so the stored count starts
 * at 1 and a successful send makes it 2. Text goes from the window into the shared draft, from
 * there through the view and the timeline store to the backend. Sends finish asynchronously, so
 * results are polled, and the rig waits for pending sends before it tears the scene down.
 */
#include "core/ui/root_pages.h"
#include "fakes/fake_uploads_backend.h"
#include "features/attachments/data/attachment_upload_store.h"
#include "features/attachments/data/uploads_api.h"
#include "features/messages/data/draft_text.h"
#include "features/messages/presentation/conversation_view_state.h"
#include "features/messages/presentation/mention_draft.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "timeline_rig.h"

#include <QFile>
#include <QMimeData>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// The host around the view. Its three action functions append to the root's drafts list, which a
// test reads back to learn which calls came and in what order. The list is replaced through concat
// rather than changed in place, so the property is assigned a new value on each call.
const QByteArray viewQml = R"(
import QtQuick
import Velmorix.Messages
Item {
    property var drafts: []
    QtObject {
        id: hostActions
        function sending(clientId, text, replyToId) { drafts = drafts.concat(["sending " + text]) }
        function sent(clientId) { drafts = drafts.concat(["sent"]) }
        function sendFailed(clientId) { drafts = drafts.concat(["failed"]) }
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

// The view of the rig's chat with a composer text, and an upload store on
// the same loopback server when asked.
class ComposerRig {
public:
    // Members are initialised in the order they are declared, so rig and files are ready when
    // uploadsBackend and api use them. The steps in the body are ordered too: the screen, the
    // first message, the outbox, the store, the optional uploads, and last the scene that receives
    // them.
    ComposerRig(bool dark, bool withUploads, bool durable = false)
        : uploadsBackend(
              rig.backend,
              [this](const RecordedRequest &r) -> std::optional<QString> {
                  // A request counts as the rig's own user only when its bearer token equals the
                  // current one. rig.token is read anew for each request, so a changed or cleared
                  // token takes effect at once; with no token, nobody is recognised.
                  if (rig.token && r.header("Authorization") ==
                                       std::optional<QByteArray>("Bearer " + rig.token->toUtf8()))
                      return rig.me;
                  return std::nullopt;
              },
              files.filePath(u"storage"_s))
        , api(rig.backend.baseUrl(), rig.client.get()) {
        uploadsBackend.setScanPolls(0);
        screen.setUpScreen(dark);
        // The baseline message from the other member, which is why later checks expect 1 stored
        // message for "nothing sent" and 2 after a send.
        rig.messages->post(rigChat, rig.bob, u"Соберёмся в четверг?"_s);
        if (durable)
            rig.startOutbox(std::chrono::milliseconds(50));
        // Borrowed: makeStore hands out a reference, and this class never deletes the store.
        store = &rig.makeStore(false);
        if (withUploads) {
            AttachmentUploadStore::Environment environment;
            // Waits requested through this hook end at once, so they cost the tests no real time.
            environment.delay = [](Micros) -> QCoro::Task<void> { co_return; };
            // Nothing to give back here: the picked files lie in the temporary directory and go
            // away with it.
            environment.release = [](const QString &) {};
            uploads = std::make_unique<AttachmentUploadStore>(
                &api, rigChat, nullptr, [] {}, [this] { return rig.token; }, environment);
        }
        scene = std::make_unique<QmlScene>(*engine, viewQml, QSize{560, 640});
        view = scene->find(u"conversation-view"_s);
        // The store is already set at this point, so the destructor can still run. Tests check
        // view first and print the scene's errors when it is null.
        if (!view)
            return;
        // The view gets plain pointers to objects the rig owns, so the draft, the uploads and the
        // store have to outlive the scene. Without uploads the second property is a null object.
        view->setProperty("composer", QVariant::fromValue<QObject *>(&draft));
        view->setProperty("uploads", QVariant::fromValue<QObject *>(uploads.get()));
        view->setProperty("timeline", QVariant::fromValue(store));
    }
    // Waits at most five seconds for pending sends, then destroys the scene while the objects its
    // properties point to still exist, and only then disposes of the uploads. Disposing first
    // would leave live QML bound to a disposed store.
    ~ComposerRig() {
        runUntil([this] { return settled(); }, std::chrono::seconds(5));
        scene.reset();
        if (uploads)
            uploads->dispose();
    }

    // Searches afresh on each call and gives null when no such item exists yet. Tests therefore
    // call it again inside the polling macros instead of keeping a pointer to something the view
    // may replace.
    [[nodiscard]] QQuickItem *item(const QString &name) const {
        return find(scene->window()->contentItem(), name);
    }
    // Depth-first over the visual children, starting with the item itself; the first match wins.
    // With repeated names, as in a list of staged files, that is the earliest one in child order.
    static QQuickItem *find(QQuickItem *item, const QString &name) {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = find(child, name))
                return found;
        return nullptr;
    }
    // Every send the view started has its answer.
    [[nodiscard]] bool settled() const {
        // Only pending holds this back: a failed message counts as answered, and so does an empty
        // timeline.
        for (const Message &message : store->messages())
            if (message.delivery == MessageDelivery::pending)
                return false;
        return true;
    }
    // Read from the backend's events, not from the timeline store, so a message that is merely
    // shown as pending is not counted.
    [[nodiscard]] QList<Json> stored() const {
        QList<Json> list;
        for (const Json &event : rig.messages->events(rigChat))
            if (event.value("type", std::string()) == "message.created")
                list << event["data"]["message"];
        return list;
    }
    QString writeFile(const QString &name, const QByteArray &bytes) {
        const QString path = files.filePath(name);
        // The file is closed when it goes out of scope on return, so the bytes are written out
        // before the caller uses the path.
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(bytes);
        return path;
    }
    // Sends the events straight to the window. sendEvent delivers synchronously, so the mime data
    // and the events can live on the stack. Any type other than enter and leave is sent as a drop;
    // a leave ignores the urls.
    void drag(QEvent::Type type, const QList<QUrl> &urls) {
        QMimeData mime;
        mime.setUrls(urls);
        // The middle of the 560 by 640 scene made in the constructor; the view fills the scene, so
        // the point lies over it.
        const QPoint centre(280, 320);
        QWindow *window = scene->window();
        // The enter is followed by a move at the same point, the sequence a real drag produces.
        if (type == QEvent::DragEnter) {
            QDragEnterEvent event(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &event);
            QDragMoveEvent move(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &move);
        } else if (type == QEvent::DragLeave) {
            QDragLeaveEvent event;
            QCoreApplication::sendEvent(window, &event);
        } else {
            QDropEvent event(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &event);
        }
    }

    // Declared first and so destroyed last: the backends, the api and the stores below depend on
    // it. Moving members around changes both the construction and the destruction order.
    TimelineRig rig;
    QTemporaryDir files;
    FakeUploadsBackend uploadsBackend;
    UploadsApi api;
    test::ScreenFixture screen;
    // A reference to the fixture's own pointer, not a copy, so it shows whatever engine the
    // fixture currently holds.
    std::unique_ptr<QQmlEngine> &engine = screen.m_engine;
    TimelineStore *store = nullptr;
    // Null unless the rig was built with uploads; a test that reads it has to ask for them.
    std::unique_ptr<AttachmentUploadStore> uploads;
    DraftText draft;
    std::unique_ptr<QmlScene> scene;
    // Found inside the scene and valid only as long as it; null when the view could not be found.
    QQuickItem *view = nullptr;
};

// Takes null, so the result of a failed lookup can be passed directly. Visibility includes the
// parents', but opacity is the item's own: a faded parent goes unnoticed.
bool isShown(QQuickItem *item) {
    return item && item->isVisible() && item->opacity() > 0;
}

// The chat's members as the chat list pages them.
QCoro::Task<ChatMemberPage> rosterPage() {
    // The order matters to the keyboard test, which checks rows by index. Two names start with
    // "Бор" and one with "Ве", so the first query leaves a choice and the second a single match.
    ChatMemberPage page;
    for (const auto &[id, name] :
         {std::pair{u"u-boris"_s, u"Борис Петров"_s}, std::pair{u"u-borislava"_s, u"Борислава"_s},
          std::pair{u"u-vera"_s, u"Вера"_s}}) {
        ChatMember member;
        member.userId = id;
        member.displayName = name;
        page.items.push_back(member);
    }
    co_return page;
}

} // namespace

// Slots run as tests, and a slot named after a test with "_data" appended supplies its rows. The
// tests with such a slot run once per palette; the others fix the palette in the rig's first
// argument.
class TestConversationComposer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Shared by the other data slots, which just call it. Qt Test does not run slots ending in
    // "_data" as tests, so this one is never taken for a test itself.
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    // Typing by keyboard: Shift+Enter breaks the line, Enter sends and
    // empties the field; the host hears of the send.
    void typingAndEnter_data() { palettes_data(); }
    void typingAndEnter() {
        QFETCH(bool, dark);
        ComposerRig ui(dark, true);
        QVERIFY2(ui.view, qPrintable(ui.scene->errors()));
        QQuickItem *field = nullptr;
        // The assignment sits inside the polled condition so that the lookup is repeated until the
        // field exists and is shown.
        QTRY_VERIFY((field = ui.item(u"composer-field"_s)) && isShown(field));
        QVERIFY(isShown(ui.item(u"message-composer-surface"_s)));
        QVERIFY(isShown(ui.item(u"composer-attach"_s)));
        QTRY_VERIFY(field->hasActiveFocus());
        QQuickItem *send = ui.item(u"composer-send"_s);
        QCOMPARE(send->property("active").toBool(), false);

        typeText(ui.scene->window(), u"Привет"_s);
        QCOMPARE(ui.draft.text(), u"Привет"_s);
        QTest::keyClick(ui.scene->window(), Qt::Key_Return, Qt::ShiftModifier);
        typeText(ui.scene->window(), u"команда"_s);
        QCOMPARE(ui.draft.text(), u"Привет\nкоманда"_s);
        // Still the baseline message alone: Shift+Enter did not send.
        QVERIFY(ui.stored().size() == 1);
        QCOMPARE(send->property("active").toBool(), true);
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(),
                       u"composer_typing_"_s + (dark ? u"dark"_s : u"light"_s));

        QTest::keyClick(ui.scene->window(), Qt::Key_Return);
        QTRY_COMPARE(ui.draft.text(), QString());
        QCOMPARE(field->property("text").toString(), QString());
        QTRY_COMPARE(ui.stored().size(), 2);
        // The line break typed with Shift+Enter has to reach the backend unchanged.
        QCOMPARE(ui.stored().last()["content"]["data"]["text"].get<std::string>(),
                 "Привет\nкоманда");
        // Compares the whole list, so it also proves that the host heard of the send once, in this
        // order, and of no failure.
        QTRY_COMPARE(ui.scene->root()->property("drafts").toStringList(),
                     (QStringList{u"sending Привет\nкоманда"_s, u"sent"_s}));
        QVERIFY(field->hasActiveFocus());

        // Blanks alone send nothing.
        typeText(ui.scene->window(), u"   "_s);
        QTest::keyClick(ui.scene->window(), Qt::Key_Return);
        // There is no event to wait for when nothing should happen, so a fixed pause gives a
        // mistaken send time to reach the backend.
        QTest::qWait(50);
        QCOMPARE(ui.stored().size(), 2);

        // The field grows to six lines, then scrolls; long lines wrap.
        QQuickItem *scroll = ui.item(u"composer-field-scroll"_s);
        // Taken while the field holds one line of blanks, as the base for the growth check below.
        const double oneLine = scroll->height();
        typeText(ui.scene->window(), u"Длинная строка, которая не помещается в ширину поля и "
                                     u"переносится на следующую строку"_s);
        QTRY_VERIFY(scroll->height() > oneLine);
        // Eight breaks after the long line make at least nine lines, well past the limit of six.
        for (int line = 0; line < 8; ++line) {
            QTest::keyClick(ui.scene->window(), Qt::Key_Return, Qt::ShiftModifier);
            typeText(ui.scene->window(), u"строка "_s + QString::number(line));
        }
        QTest::qWait(50);
        const double lineHeight = scroll->property("lineHeight").toDouble();
        // Six lines plus 8 pixels: with a line height of 20 the field would stop at 128. The
        // content must be taller than that, which shows that the rest scrolls.
        QCOMPARE(scroll->height(), 6 * lineHeight + 8);
        QVERIFY(scroll->property("contentHeight").toDouble() > scroll->height());
        saveScreenshot(*ui.scene->window(),
                       u"composer_six_lines_"_s + (dark ? u"dark"_s : u"light"_s));
    }

    // The focused field's cursor is the composer's own caret: it follows the
    // text, blinks after an edit, then stays lit and the window draws no more
    // frames; the field's own cursor, whose blinking never stops while it has
    // the focus, stays off. The caret goes with the focus.
    void caretCalmsDown() {
        ComposerRig ui(true, false);
        QVERIFY2(ui.view, qPrintable(ui.scene->errors()));
        QQuickItem *field = nullptr;
        QTRY_VERIFY((field = ui.item(u"composer-field"_s)) && field->hasActiveFocus());
        QQuickItem *caret = nullptr;
        QTRY_VERIFY((caret = ui.item(u"composer-caret"_s)) && isShown(caret));
        QTRY_VERIFY(!field->property("cursorVisible").toBool());
        // Not a visual item, so the rig's item lookup would not find it; findChild walks the
        // QObject children instead.
        auto *calm = caret->findChild<QObject *>(u"composer-caret-calm"_s);
        QVERIFY(calm);
        // Set before typing. The period must be long enough for at least one blink to be seen and
        // short enough to run out within the five seconds allowed below.
        calm->setProperty("interval", 1500);

        typeText(ui.scene->window(), u"Привет"_s);
        // First waits until the text has moved the cursor off the start; otherwise the comparison
        // after it could pass with both still at their initial position.
        QTRY_VERIFY(field->property("cursorRectangle").toRectF().x() > 10);
        QTRY_COMPARE(caret->x(), field->property("cursorRectangle").toRectF().x());
        int hidden = 0;
        QObject::connect(caret, &QQuickItem::opacityChanged, caret, [&] {
            // Counts only the moments of full transparency, so one complete blink is enough for
            // the check below.
            if (caret->opacity() == 0)
                ++hidden;
        });
        QTRY_VERIFY(hidden > 0);

        QTRY_VERIFY_WITH_TIMEOUT(!calm->property("running").toBool(), 5000);
        QVERIFY(isShown(caret));
        // Counting starts once the calm timer has stopped. A caret that kept blinking would change
        // its opacity and make the window draw, so even one frame in the next 1.5 seconds fails
        // the test.
        int frames = 0;
        QObject::connect(ui.scene->window(), &QQuickWindow::frameSwapped, caret, [&] { ++frames; });
        QTest::qWait(1500);
        QCOMPARE(frames, 0);
        QVERIFY(isShown(caret));
        saveScreenshot(*ui.scene->window(), u"composer_caret_lit"_s);

        field->setFocus(false);
        QTRY_VERIFY(!caret->isVisible());
    }

    // Files hovering over the chat show the overlay; letting go sends them
    // with the composer text as the caption.
    void dropZone_data() { palettes_data(); }
    void dropZone() {
        QFETCH(bool, dark);
        ComposerRig ui(dark, true);
        QVERIFY2(ui.view, qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.item(u"composer-field"_s)));
        const QUrl file = QUrl::fromLocalFile(ui.writeFile(u"plan.pdf"_s, "plan"));
        QQuickItem *overlay = ui.item(u"conversation-drop-zone"_s);
        QVERIFY(overlay && !overlay->isVisible());

        ui.drag(QEvent::DragEnter, {file});
        QTRY_VERIFY(overlay->isVisible());
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(),
                       u"composer_drop_zone_"_s + (dark ? u"dark"_s : u"light"_s));
        ui.drag(QEvent::DragLeave, {});
        QTRY_VERIFY(!overlay->isVisible());
        // A drag that leaves without a drop must not have started an upload.
        QVERIFY(ui.uploads->uploads().isEmpty());

        // Set on the draft directly, since this test is about the drop and not about typing.
        ui.draft.setText(u"план на неделю"_s);
        ui.drag(QEvent::DragEnter, {file});
        ui.drag(QEvent::Drop, {file});
        QTRY_VERIFY(!overlay->isVisible());
        // One new message, not two: the file and the text travel together, the text as the
        // caption, and the draft is emptied.
        QTRY_COMPARE(ui.stored().size(), 2);
        QCOMPARE(ui.stored().last()["content"]["data"]["caption"]["text"].get<std::string>(),
                 "план на неделю");
        QCOMPARE(ui.draft.text(), QString());
    }

    // Files given to the chat that no send took yet (picked while the
    // person moved to another chat) show above the field, where they can be
    // taken back; the next send takes those that are left.
    void stagedFilesShowBeforeTheSend_data() { palettes_data(); }
    void stagedFilesShowBeforeTheSend() {
        QFETCH(bool, dark);
        ComposerRig ui(dark, true);
        QVERIFY2(ui.view, qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.item(u"composer-field"_s)));
        QVERIFY(!isShown(ui.item(u"composer-staged"_s)));
        // Writes a real file for the store to read; size 4 matches the four bytes of "plan".
        const auto picked = [&ui](const QString &name) {
            PickedFile file;
            file.name = name;
            file.size = 4;
            file.mimeType = u"application/pdf"_s;
            file.locator = ui.writeFile(name, "plan");
            return file;
        };
        // Handed to the upload store directly, past the view, so no send is started and both files
        // stay staged.
        QVERIFY(ui.uploads->takeOrLetGo({picked(u"план.pdf"_s), picked(u"смета.pdf"_s)}));
        QTRY_VERIFY(isShown(ui.item(u"composer-staged"_s)));
        // Both staged files may carry this name; the lookup returns the first, the file picked
        // first. The remove button below is found the same way and so belongs to that file.
        QCOMPARE(ui.item(u"composer-staged-name"_s)->property("text").toString(), u"план.pdf"_s);
        QVERIFY(test::waitSettled(*ui.scene->window()));
        saveScreenshot(*ui.scene->window(),
                       u"composer_staged_files_"_s + (dark ? u"dark"_s : u"light"_s));

        // The first is taken back; the other goes out with the text.
        QQuickItem *remove = ui.item(u"composer-staged-remove"_s);
        // Clicks take window coordinates, so the centre of the button is mapped from its own
        // coordinates first.
        QTest::mouseClick(
            ui.scene->window(), Qt::LeftButton, {},
            remove->mapToScene({remove->width() / 2, remove->height() / 2}).toPoint());
        QTRY_COMPARE(ui.uploads->uploads().size(), 1);
        QCOMPARE(ui.uploads->uploads().first().file.name, u"смета.pdf"_s);
        ui.draft.setText(u"смета"_s);
        QQuickItem *send = ui.item(u"composer-send"_s);
        QTest::mouseClick(ui.scene->window(), Qt::LeftButton, {},
                          send->mapToScene({send->width() / 2, send->height() / 2}).toPoint());
        QTRY_COMPARE(ui.stored().size(), 2);
        QCOMPARE(ui.stored().last()["content"]["data"]["caption"]["text"].get<std::string>(),
                 "смета");
        QTRY_VERIFY(!isShown(ui.item(u"composer-staged"_s)));
    }

    // "@" opens the panel over the chat's members; the arrows move the
    // highlight with wrap-around, Enter and Tab pick, and Enter sends once
    // the panel is closed.
    void mentionsByKeyboard_data() { palettes_data(); }
    void mentionsByKeyboard() {
        QFETCH(bool, dark);
        ComposerRig ui(dark, false);
        QVERIFY2(ui.view, qPrintable(ui.scene->errors()));
        // Declared after the rig and so destroyed before it, while the draft it points to still
        // exists.
        MentionDraft mentions(&ui.draft);
        ui.view->setProperty("mentions", QVariant::fromValue<QObject *>(&mentions));
        auto *state = ui.view->property("state").value<ConversationViewState *>();
        // Installed before "@" is typed, so the panel is filled from the fixed roster. The
        // argument is ignored: each call returns the same page.
        state->composerWiring()->mentions()->setLoadMembers(
            [](std::optional<QString>) { return rosterPage(); });
        QTRY_VERIFY(isShown(ui.item(u"composer-field"_s)));
        QQuickWindow *window = ui.scene->window();

        typeText(window, u"@"_s);
        QQuickItem *panel = nullptr;
        QTRY_VERIFY((panel = ui.item(u"mention-panel"_s)) && isShown(panel));
        ComposerMentions *panelState = state->composerWiring()->mentions();
        // With three members the rows are 0 to 2: Up from 0 wraps to 2, and Down from 2 wraps back
        // to 0.
        QCOMPARE(panelState->highlighted(), 0);
        QTest::keyClick(window, Qt::Key_Up);
        QCOMPARE(panelState->highlighted(), 2);
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(panelState->highlighted(), 0);
        typeText(window, u"Бор"_s);
        // The query leaves Борис at 0 and Борислава at 1, with the highlight on the first; one
        // Down selects Борислава.
        QCOMPARE(panelState->highlighted(), 0);
        QTest::keyClick(window, Qt::Key_Down);
        QCOMPARE(panelState->highlighted(), 1);
        QVERIFY(test::waitSettled(*window));
        saveScreenshot(*window, u"composer_mentions_"_s + (dark ? u"dark"_s : u"light"_s));
        QTest::keyClick(window, Qt::Key_Return);
        // Picking replaces the typed "@Бор" by the full name and adds a blank, so typing can go on
        // at once.
        QTRY_COMPARE(ui.draft.text(), u"@Борислава "_s);
        QTRY_VERIFY(!isShown(ui.item(u"mention-panel"_s)));
        typeText(window, u"и @Ве"_s);
        QTRY_VERIFY(isShown(ui.item(u"mention-panel"_s)));
        QTest::keyClick(window, Qt::Key_Tab);
        QTRY_COMPARE(ui.draft.text(), u"@Борислава и @Вера "_s);
        QCOMPARE(mentions.mentionCount(), 2);
        // The Enter that picked a member must not have sent the message as well.
        QCOMPARE(ui.stored().size(), 1);

        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(ui.stored().size(), 2);
        const Json sent = ui.stored().last()["content"]["data"];
        // The blank left after the last mention is gone: the draft ended in "@Вера ", the stored
        // text ends in "@Вера".
        QCOMPARE(sent["text"].get<std::string>(), "@Борислава и @Вера");
        QCOMPARE(sent["annotations"]["mentions"].size(), std::size_t(2));
        // Mentions are stored in the order of the text, so index 1 is the second one.
        QCOMPARE(sent["annotations"]["mentions"][1]["userId"].get<std::string>(), "u-vera");
        QCOMPARE(mentions.mentionCount(), 0);
        // Waits here because the rig's own wait in its destructor comes only after mentions has
        // been destroyed.
        QTRY_VERIFY(ui.settled());
    }

    // The first link gets a strip after the pause; closing it sends the
    // message without its preview.
    void linkPreviewStrip_data() { palettes_data(); }
    void linkPreviewStrip() {
        QFETCH(bool, dark);
        ComposerRig ui(dark, false);
        QVERIFY2(ui.view, qPrintable(ui.scene->errors()));
        // The page has to exist before its link is typed, or there would be no title to show in
        // the strip.
        ui.rig.messages->addPage(u"plan"_s, u"План релиза"_s, u"Что выходит в четверг"_s);
        QTRY_VERIFY(isShown(ui.item(u"composer-field"_s)));
        QQuickWindow *window = ui.scene->window();
        typeText(window, u"Смотри "_s + ui.rig.messages->pageUrl(u"plan"_s).toString());
        QQuickItem *strip = nullptr;
        QTRY_VERIFY((strip = ui.item(u"composer-link-preview"_s)) && isShown(strip));
        QTRY_COMPARE(ui.item(u"composer-link-preview-title"_s)->property("text").toString(),
                     u"План релиза"_s);
        QVERIFY(test::waitSettled(*window));
        saveScreenshot(*window, u"composer_link_preview_"_s + (dark ? u"dark"_s : u"light"_s));
        QQuickItem *close = ui.item(u"composer-link-preview-close"_s);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          close->mapToScene({close->width() / 2, close->height() / 2}).toPoint());
        QTRY_VERIFY(!isShown(ui.item(u"composer-link-preview"_s)));
        // Goes to the window right after the mouse click, so it also shows that closing the strip
        // leaves the keyboard with the field.
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(ui.stored().size(), 2);
        const Json annotations = ui.stored().last()["content"]["data"]["annotations"];
        // The default is false, so a missing flag fails the check just like a false one.
        QVERIFY(annotations.value("suppressLinkPreview", false));
        QVERIFY(!annotations.contains("linkPreview"));
        QTRY_VERIFY(ui.settled());
    }

    // Editing swaps the composer for the editor's and shows the banner;
    // Enter saves in place, Escape leaves.
    void editBanner_data() { palettes_data(); }
    void editBanner() {
        QFETCH(bool, dark);
        ComposerRig ui(dark, true);
        QVERIFY2(ui.view, qPrintable(ui.scene->errors()));
        // Posted as the rig's own user straight to the backend; the load that follows brings it
        // into the store before the edit looks it up by id.
        const QString own =
            fromStd(ui.rig.messages->post(rigChat, ui.rig.me, u"Встреча в среду"_s)["id"]);
        awaitTask(ui.store->load());
        auto *state = ui.view->property("state").value<ConversationViewState *>();
        QTRY_VERIFY(isShown(ui.item(u"composer-draft"_s)));
        // A draft that differs from the edited message, so the end of the edit can show that it
        // was kept apart.
        ui.draft.setText(u"черновик"_s);
        QQuickWindow *window = ui.scene->window();

        // The message menu's edit action reaches the view through this.
        QMetaObject::invokeMethod(ui.view, "_startEdit", Q_ARG(QVariant, own));
        QQuickItem *banner = nullptr;
        QTRY_VERIFY((banner = ui.item(u"message-edit-banner"_s)) && isShown(banner));
        QQuickItem *field = nullptr;
        // Both composers use this name for their field, so the wait is for the edited message's
        // text; otherwise the draft's field could be picked up.
        QTRY_VERIFY((field = ui.item(u"composer-field"_s)) &&
                    field->property("text").toString() == u"Встреча в среду"_s);
        QVERIFY(isShown(ui.item(u"composer-edit-"_s + own)));
        QVERIFY(!isShown(ui.item(u"composer-attach"_s)));
        QTRY_VERIFY(field->hasActiveFocus());
        // Moves the cursor to the very end, so the typed time is appended rather than inserted.
        QTest::keyClick(window, Qt::Key_End, Qt::ControlModifier);
        typeText(window, u" в 11:00"_s);
        QVERIFY(test::waitSettled(*window));
        saveScreenshot(*window, u"composer_edit_banner_"_s + (dark ? u"dark"_s : u"light"_s));
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(!isShown(ui.item(u"message-edit-banner"_s)));
        QCOMPARE(ui.store->messageById(own)->content.display(), u"Встреча в среду в 11:00"_s);
        // The draft came back untouched.
        QTRY_VERIFY(isShown(ui.item(u"composer-draft"_s)));
        QTRY_COMPARE(ui.item(u"composer-field"_s)->property("text").toString(), u"черновик"_s);

        // The second round starts the edit on the wiring directly and leaves it with Escape; the
        // text saved in the first round must remain.
        state->composerWiring()->editing()->startEdit(own);
        QTRY_VERIFY(isShown(ui.item(u"message-edit-banner"_s)));
        // Escape goes to whatever has the focus, so the key is pressed only once the field has it.
        QTRY_VERIFY(ui.item(u"composer-field"_s)->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!isShown(ui.item(u"message-edit-banner"_s)));
        QCOMPARE(ui.store->messageById(own)->content.display(), u"Встреча в среду в 11:00"_s);
    }

    // The attach button opens the menu; its snippet entry opens the snippet
    // dialog, whose snippet goes out.
    void attachMenuOffersTheSnippet() {
        // The third argument starts the outbox, so this snippet is sent with it running, unlike
        // the messages in the other tests.
        ComposerRig ui(false, true, true);
        QVERIFY2(ui.view, qPrintable(ui.scene->errors()));
        QQuickItem *attach = nullptr;
        QTRY_VERIFY((attach = ui.item(u"composer-attach"_s)) && isShown(attach));
        QQuickWindow *window = ui.scene->window();
        auto *state = ui.view->property("state").value<ConversationViewState *>();
        // Created before the click, since a spy records only signals emitted after it exists.
        QSignalSpy menuRequests(state->composerWiring(), &ComposerWiring::attachMenuRequested);
        // The offscreen window's first pointer event must be a move.
        QTest::mouseMove(window, attach->mapToScene({16, 16}).toPoint());
        QTest::mouseClick(window, Qt::LeftButton, {}, attach->mapToScene({16, 16}).toPoint());
        QTRY_COMPARE(menuRequests.count(), 1);
        QQuickItem *snippetEntry = nullptr;
        // The menu's entries live in the window's overlay.
        const std::function<QQuickItem *(QQuickItem *)> entry = [&](QQuickItem *item) {
            // The object name is not enough to tell the menu's entries apart, so the label's text
            // decides, and hidden labels are skipped.
            if (item->objectName() == u"desktop-action-label"_s &&
                item->property("text").toString() == u"Сниппет"_s && isShown(item))
                return item;
            for (QQuickItem *child : item->childItems())
                if (QQuickItem *found = entry(child))
                    return found;
            // The cast gives this return the same type as the others, which the lambda's deduced
            // return type requires.
            return static_cast<QQuickItem *>(nullptr);
        };
        // Starts one level above the content item when there is one, so that items beside the
        // content are searched too.
        QTRY_VERIFY((snippetEntry = entry(window->contentItem()->parentItem()
                                              ? window->contentItem()->parentItem()
                                              : window->contentItem())));
        QVERIFY(test::waitSettled(*window));
        saveScreenshot(*window, u"composer_attach_menu_light"_s);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          snippetEntry->mapToScene({4, snippetEntry->height() / 2}).toPoint());
        RootPages *pages = RootPages::of(ui.engine.get());
        // The page opens asynchronously; top() is used only once the count shows that it is there.
        QTRY_COMPARE(pages->count(), 1);
        QVERIFY(pages->top()->source().toString().endsWith(u"SnippetComposer.qml"_s));
        // Closes the dialog with a result, as if the form had been filled in; the composer then
        // sends the snippet from these three values.
        pages->top()->close(QVariantMap{{u"title"_s, u"deploy.sh"_s},
                                        {u"language"_s, u"bash"_s},
                                        {u"source"_s, u"echo hi\n"_s}});
        QTRY_COMPARE(ui.stored().size(), 2);
        const Json snippet = ui.stored().last()["content"];
        QCOMPARE(snippet["type"].get<std::string>(), "snippet");
        QCOMPARE(snippet["data"]["title"].get<std::string>(), "deploy.sh");
        QCOMPARE(snippet["data"]["language"].get<std::string>(), "bash");
    }

    // Without an upload store the view offers neither the attach button nor the drop overlay, and
    // dropping a file adds no message. The pauses give a wrong reaction time to show.
    void noUploadStoreNoDropTarget() {
        ComposerRig ui(false, false);
        QVERIFY2(ui.view, qPrintable(ui.scene->errors()));
        QTRY_VERIFY(isShown(ui.item(u"composer-field"_s)));
        QVERIFY(!isShown(ui.item(u"composer-attach"_s)));
        const QUrl file = QUrl::fromLocalFile(ui.writeFile(u"plan.pdf"_s, "plan"));
        ui.drag(QEvent::DragEnter, {file});
        QTest::qWait(50);
        QVERIFY(!ui.item(u"conversation-drop-zone"_s)->isVisible());
        ui.drag(QEvent::Drop, {file});
        QTest::qWait(100);
        QCOMPARE(ui.stored().size(), 1);
    }
};

// Supplies main() with the application object the window tests need. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestConversationComposer)
#include "test_conversation_composer.moc"
