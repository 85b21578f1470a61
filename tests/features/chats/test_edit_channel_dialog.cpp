// The photo half of the group edit dialog over a scripted uploader: upload,
// removal and their order, the notice, a dialog closed mid-upload, and the
// dialog's answer reaching the group's PATCH.
#include "chat_list_rig.h"
#include "core/json.h"
#include "features/chats/data/group_store.h"
#include "features/chats/presentation/edit_channel_dialog_state.h"
#include "features/chats/presentation/group_info_screen_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>

#include <deque>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

// Checks the photo state of the group edit dialog, first alone and then inside the real QML
// screen. A ScriptedUploader stands behind an AvatarUploaderHandle and answers each pick from a
// queue; with hold set it waits for the signal of this gate, so a test decides what happens while
// an upload runs. The queue needs an outcome before a pick gets its answer. The last test takes
// the uploaded id through the dialog and the group store to the server and reads it back from the
// recorded PATCH requests.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

namespace {

// Answers each pick with the next scripted outcome once released.
class ScriptedUploader final : public AvatarUploader {
public:
    // An empty answer is a cancelled pick, and an answer with an error text is a refusal. The fail
    // flag stands apart from both: it makes the upload throw.
    struct Outcome {
        std::optional<AvatarUpload> answer;
        bool fail = false;
    };
    std::deque<Outcome> outcomes;
    bool hold = false;
    int calls = 0;
    Gate gate;

    // The call is counted before any waiting, so a test can see how many picks got through while
    // one is held. The outcome is taken after the release and removed before a possible throw, so
    // a failed pick does not leave its entry to the next one.
    QCoro::Task<std::optional<AvatarUpload>> pickAndUpload(Crop, Progress) override {
        ++calls;
        if (hold) {
            co_await qCoro(&gate, &Gate::opened);
        }
        Outcome outcome = outcomes.front();
        outcomes.pop_front();
        if (outcome.fail)
            throw std::runtime_error("storage down");
        co_return outcome.answer;
    }
    // Wakes the picks waiting at this moment. The hold flag stays set, so a later pick waits for
    // another release.
    void release() { Q_EMIT gate.opened(); }
};

// Sets the attachment id and nothing else, so an upload scripted this way brings no picture
// address.
AvatarUpload uploaded(const QString &id) {
    AvatarUpload upload;
    upload.attachmentId = id;
    return upload;
}
// A refusal is an ordinary answer carrying a message, not an exception, so its text can be shown
// as it is.
AvatarUpload refused(const QString &text) {
    AvatarUpload upload;
    upload.error = text;
    return upload;
}

// The alias lets the test reach the screen from the root item. The page layer and the toast host
// lie above it through their z values.
const QByteArray screenQml = R"(
import QtQuick
import Velmorix.Ui
import Velmorix.Chats
Item {
    property alias screen: info
    GroupInfoScreen { id: info; anchors.fill: parent }
    RootPagesLayer { anchors.fill: parent; z: 5 }
    AppToastHost { anchors.fill: parent; z: 6 }
}
)";

} // namespace

class TestEditChannelDialog : public QObject {
    Q_OBJECT

    std::shared_ptr<ScriptedUploader> m_uploader;
    // The dialog state is given this handle and not the uploader, so a test can drop the handle
    // while the shared uploader is still at work.
    std::unique_ptr<AvatarUploaderHandle> m_handle;

    void makeUploader() {
        m_uploader = std::make_shared<ScriptedUploader>();
        m_handle = std::make_unique<AvatarUploaderHandle>(m_uploader);
    }
    // The crop step hands the file back unchanged, so no crop page is needed. The handle is passed
    // as a plain pointer and stays owned by the test.
    std::unique_ptr<EditChannelDialogState> makeState() {
        auto state = std::make_unique<EditChannelDialogState>();
        state->setUploader(m_handle.get());
        state->setCrop(
            [](PickedFile file) -> QCoro::Task<std::optional<PickedFile>> { co_return file; });
        return state;
    }

private Q_SLOTS:
    void init() { makeUploader(); }

    void photoStates() {
        auto state = makeState();
        QVERIFY(state->offersPhoto());
        state->open(u"https://api.test/a.png"_s);
        QVERIFY(state->hasPhoto());
        QCOMPARE(state->photoLine(), u"PNG, JPEG или WebP, до 5 МБ"_s);

        // A cancelled pick changes nothing.
        m_uploader->outcomes = {{std::nullopt},
                                {refused(u"Файл больше 5 МБ"_s)},
                                {uploaded(u"att-1"_s)},
                                {uploaded(u"att-2"_s)}};
        state->pickPhoto();
        // The upload is a coroutine that may end in a later turn of the event loop, so its end is
        // polled for before anything is compared.
        QTRY_VERIFY(!state->uploading());
        QCOMPARE(state->shownPhotoUrl(), u"https://api.test/a.png"_s);
        // The uploader's own text becomes the notice.
        state->pickPhoto();
        QTRY_VERIFY(!state->uploading());
        QVERIFY(state->photoLineIsError());
        QCOMPARE(state->photoLine(), u"Файл больше 5 МБ"_s);
        // An upload replaces the shown photo; removing drops it again.
        state->pickPhoto();
        QTRY_VERIFY(!state->uploading());
        QCOMPARE(state->uploadedId(), u"att-1"_s);
        // The scripted upload has no address, so an empty value here proves that the old photo is
        // no longer shown.
        QVERIFY(state->shownPhotoUrl().isEmpty());
        QCOMPARE(state->photoLine(), u"Фото загружено — сохраните, чтобы применить"_s);
        state->removePhoto();
        QVERIFY(state->removed());
        QVERIFY(state->uploadedId().isEmpty());
        QVERIFY(!state->hasPhoto());
        // Uploading after a removal clears it.
        state->pickPhoto();
        QTRY_VERIFY(!state->uploading());
        QVERIFY(!state->removed());
        QCOMPARE(state->uploadedId(), u"att-2"_s);
    }

    void failuresAndClosing() {
        auto state = makeState();
        state->open({});
        QVERIFY(!state->hasPhoto());
        // The first outcome throws, and the notice must then be the general text, since an
        // exception brings no message meant for the user. The second is saved for the held pick.
        m_uploader->outcomes = {{std::nullopt, true}, {uploaded(u"late"_s)}};
        state->pickPhoto();
        QTRY_VERIFY(!state->uploading());
        QCOMPARE(state->photoLine(), u"Не удалось загрузить фото"_s);

        // A second press while one runs asks nothing; a dialog closed while
        // it runs takes no answer, and the next opening starts clean.
        m_uploader->hold = true;
        state->pickPhoto();
        state->pickPhoto();
        // One call came from the failed pick and one from the first of these two presses; the
        // second press never reached the uploader.
        QCOMPARE(m_uploader->calls, 2);
        state->close();
        state->open({});
        m_uploader->release();
        // Lets the released upload run to its end. Without this the checks below could pass merely
        // because the late answer had not arrived yet.
        test::drainEvents();
        QVERIFY(state->uploadedId().isEmpty());
        QVERIFY(!state->uploading());

        // The handle may go while an upload runs: the upload still ends.
        m_uploader->outcomes = {{uploaded(u"kept"_s)}};
        state->pickPhoto();
        std::weak_ptr<ScriptedUploader> alive = m_uploader;
        // The order matters: the handle goes while the pick is still held, and the release needs
        // m_uploader, so the test's own reference is dropped last.
        m_handle.reset();
        m_uploader->release();
        m_uploader.reset();
        QTRY_COMPARE(state->uploadedId(), u"kept"_s);
        // The running upload kept the uploader alive by itself; once it has ended, no reference
        // may remain.
        QVERIFY(alive.expired());
        QVERIFY(!state->offersPhoto());
    }

    // The dialog's picture reaches the group's PATCH; an untouched photo
    // sends neither id nor removal.
    void savedPictureReachesTheServer() {
        test::ScreenFixture screen;
        screen.setUpScreen();
        auto &engine = screen.m_engine;
        ChatsServer server;
        const QString ann = server.auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        const QString group = server.chats.createGroup(server.workspace, ann, u"Дизайн"_s, {});
        ChatListClient client(server, u"ann@x"_s);
        std::optional<QString> token = server.auth.issueSession(u"ann@x"_s);
        // The token is captured by reference, so it is declared before the store and outlives it.
        GroupStore store(
            client.api.get(), group, ann, [] {}, [] {}, client.realtime.get(),
            [&] { return token; });
        {
            // The scene has its own block so that the window and its items are gone before the
            // store they point to is disposed.
            QmlScene scene(*engine, screenQml, {480, 760});
            QVERIFY2(scene.root(), qPrintable(scene.errors()));
            QQuickItem *screen = scene.root()->property("screen").value<QQuickItem *>();
            screen->setProperty("avatarUploader", QVariant::fromValue<QObject *>(m_handle.get()));
            screen->setProperty("store", QVariant::fromValue(&store));
            auto *info = screen->property("groupState").value<GroupInfoScreenState *>();
            // The group has to be loaded before the dialog is looked up and filled.
            QTRY_COMPARE(info->body(), u"ready"_s);
            auto *dialog = screen->findChild<QObject *>(u"edit-channel-dialog"_s);
            QVERIFY(dialog);
            auto *photo = dialog->property("photo").value<EditChannelDialogState *>();
            // The dialog owns this state, so its crop step is replaced here just as makeState()
            // does for a state of its own.
            photo->setCrop(
                [](PickedFile file) -> QCoro::Task<std::optional<PickedFile>> { co_return file; });
            QMetaObject::invokeMethod(dialog, "showWith", Q_ARG(QVariant, u"Дизайн"_s),
                                      Q_ARG(QVariant, QString()), Q_ARG(QVariant, QString()));
            m_uploader->outcomes = {{uploaded(u"att-9"_s)}};
            photo->pickPhoto();
            QTRY_COMPARE(photo->uploadedId(), u"att-9"_s);
            QVERIFY(test::waitSettled(*scene.window()));
            saveScreenshot(*scene.window(), u"group_edit_photo_uploaded"_s);
            // Passes on the photo state's own answer: the id att-9 and no removal.
            info->saveEdit(u"Дизайн"_s, QString(), photo->uploadedId(), photo->removed());
            QTRY_COMPARE(server.backend.requestsTo("PATCH", u"/v1/chats/"_s + group).size(), 1);
            // The request can be recorded before its answer is processed, so the first save has to
            // end before the second begins.
            QTRY_VERIFY(!store.saving());
            // A changed name with an empty id and no removal is what an untouched photo looks like
            // to the store.
            info->saveEdit(u"Дизайн 2"_s, QString(), QString(), false);
            QTRY_COMPARE(server.backend.requestsTo("PATCH", u"/v1/chats/"_s + group).size(), 2);
            // The answer is still on its way when the request arrives, and a
            // save reloads the group after it: either cut off by the end of
            // the test leaves its coroutine unfreed.
            QTRY_VERIFY(!store.saving());
            QTRY_VERIFY(!store.reloading());
        }
        const auto patches = server.backend.requestsTo("PATCH", u"/v1/chats/"_s + group);
        // A missing key reads as an empty string and so fails this comparison. The second request
        // must lack the key altogether; an empty value would not do.
        QCOMPARE(patches.first().json().value("avatarAttachmentId", ""), "att-9");
        QVERIFY(!patches.last().json().contains("avatarAttachmentId"));
        store.dispose();
        // After the disposal no exchange may still be running, as the server and client go away
        // with this function.
        QVERIFY(client.exchangesIdle());
    }
};

// Unlike a run without a GUI, this sets up the application object that the QML window needs.
QTEST_MAIN(TestEditChannelDialog)
#include "test_edit_channel_dialog.moc"
