#include "features/attachments/data/attachment_upload_store.h"
#include "features/attachments/data/uploads_api.h"
#include "features/home/data/draft_text.h"
#include "features/messages/presentation/conversation_view_state.h"
#include "qml_test_engine.h"
#include "support/fake_uploads_backend.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "timeline_rig.h"

#include <QFile>
#include <QMimeData>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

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
    ComposerRig(bool dark, bool withUploads)
        : uploadsBackend(
              rig.backend,
              [this](const RecordedRequest &r) -> std::optional<QString> {
                  if (rig.token && r.header("Authorization") ==
                                       std::optional<QByteArray>("Bearer " + rig.token->toUtf8()))
                      return rig.me;
                  return std::nullopt;
              },
              files.filePath(u"storage"_s))
        , api(rig.backend.baseUrl(), rig.client.get()) {
        uploadsBackend.setScanPolls(0);
        settings = std::make_unique<QSettings>(files.filePath(u"p.ini"_s), QSettings::IniFormat);
        controller = std::make_unique<ThemeController>(settings.get(), nullptr);
        controller->select(dark ? ThemeMode::Dark : ThemeMode::Light);
        engine = makeQmlEngine();
        Theme::of(engine.get())->setController(controller.get());
        rig.messages->post(rigChat, rig.bob, u"Соберёмся в четверг?"_s);
        store = &rig.makeStore(false);
        if (withUploads) {
            AttachmentUploadStore::Environment environment;
            environment.delay = [](Micros) -> QCoro::Task<void> { co_return; };
            environment.release = [](const QString &) {};
            uploads = std::make_unique<AttachmentUploadStore>(
                &api, rigChat, nullptr, [] {}, [this] { return rig.token; }, environment);
        }
        scene = std::make_unique<QmlScene>(*engine, viewQml, QSize{560, 640});
        view = scene->find(u"conversation-view"_s);
        if (!view)
            return;
        view->setProperty("composer", QVariant::fromValue<QObject *>(&draft));
        view->setProperty("uploads", QVariant::fromValue<QObject *>(uploads.get()));
        view->setProperty("timeline", QVariant::fromValue(store));
    }
    ~ComposerRig() {
        scene.reset();
        if (uploads)
            uploads->dispose();
    }

    [[nodiscard]] QQuickItem *item(const QString &name) const {
        return find(scene->window()->contentItem(), name);
    }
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
    [[nodiscard]] QList<Json> stored() const {
        QList<Json> list;
        for (const Json &event : rig.messages->events(rigChat))
            if (event.value("type", std::string()) == "message.created")
                list << event["data"]["message"];
        return list;
    }
    QString writeFile(const QString &name, const QByteArray &bytes) {
        const QString path = files.filePath(name);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(bytes);
        return path;
    }
    void drag(QEvent::Type type, const QList<QUrl> &urls) {
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint centre(280, 320);
        QWindow *window = scene->window();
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

    TimelineRig rig;
    QTemporaryDir files;
    FakeUploadsBackend uploadsBackend;
    UploadsApi api;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<ThemeController> controller;
    std::unique_ptr<QQmlEngine> engine;
    TimelineStore *store = nullptr;
    std::unique_ptr<AttachmentUploadStore> uploads;
    DraftText draft;
    std::unique_ptr<QmlScene> scene;
    QQuickItem *view = nullptr;
};

bool isShown(QQuickItem *item) {
    return item && item->isVisible() && item->opacity() > 0;
}

} // namespace

class TestConversationComposer : public QObject {
    Q_OBJECT
private Q_SLOTS:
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
        QVERIFY(ui.stored().size() == 1);
        QCOMPARE(send->property("active").toBool(), true);
        QTest::qWait(50);
        saveScreenshot(*ui.scene->window(),
                       u"composer_typing_"_s + (dark ? u"dark"_s : u"light"_s));

        QTest::keyClick(ui.scene->window(), Qt::Key_Return);
        QTRY_COMPARE(ui.draft.text(), QString());
        QCOMPARE(field->property("text").toString(), QString());
        QTRY_COMPARE(ui.stored().size(), 2);
        QCOMPARE(ui.stored().last()["content"]["data"]["text"].get<std::string>(),
                 "Привет\nкоманда");
        QTRY_COMPARE(ui.scene->root()->property("drafts").toStringList(),
                     (QStringList{u"sending Привет\nкоманда"_s, u"sent"_s}));
        QVERIFY(field->hasActiveFocus());

        // Blanks alone send nothing.
        typeText(ui.scene->window(), u"   "_s);
        QTest::keyClick(ui.scene->window(), Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(ui.stored().size(), 2);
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
        QTest::qWait(50);
        saveScreenshot(*ui.scene->window(),
                       u"composer_drop_zone_"_s + (dark ? u"dark"_s : u"light"_s));
        ui.drag(QEvent::DragLeave, {});
        QTRY_VERIFY(!overlay->isVisible());
        QVERIFY(ui.uploads->uploads().isEmpty());

        ui.draft.setText(u"план на неделю"_s);
        ui.drag(QEvent::DragEnter, {file});
        ui.drag(QEvent::Drop, {file});
        QTRY_VERIFY(!overlay->isVisible());
        QTRY_COMPARE(ui.stored().size(), 2);
        QCOMPARE(ui.stored().last()["content"]["data"]["caption"]["text"].get<std::string>(),
                 "план на неделю");
        QCOMPARE(ui.draft.text(), QString());
    }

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

QTEST_MAIN(TestConversationComposer)
#include "test_conversation_composer.moc"
