// The chat attachment pane over a real catalogue, downloader and the chats
// fake: grid columns by width, thumbnails, entries whose files are gone,
// saving files, the pane without an attachments scope, and its look.
#include "chat_list_rig.h"
#include "core/net/workspace_scoped_client.h"
#include "core/ui/attachments_scope.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/data/attachment_saver.h"
#include "features/chats/data/chat_attachment_store.h"
#include "features/chats/presentation/chat_attachment_pane_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QSettings>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Two panes share one store and split the window: at the 700 by 800 that open() asks for, each
// gets 700 by 400. The aliases let C++ reach a pane by property name, and the stores are assigned
// from there after loading. The rectangle paints the theme's background, so the screenshots show
// the palette behind the panes.
const QByteArray paneQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Chats
Item {
    property alias media: media
    Rectangle { anchors.fill: parent; color: Theme.colors.background }
    property alias files: files
    property var shown: []
    ChatAttachmentPane { id: media; width: parent.width; height: parent.height / 2; category: "media" }
    ChatAttachmentPane {
        id: files
        y: parent.height / 2
        width: parent.width
        height: parent.height / 2
        category: "files"
        showInChatAction: function(id) { shown.push(id); }
    }
}
)";

// Everything that must be distinct is derived from the id: "red" gives the message "m-red" and the
// link "/v1/attachments/red/download". That link is what the download route in init() matches, so
// the id also decides how a download is answered. The size is the one columnsByWidth() expects to
// read as "1,5 МБ".
Json entry(const QString &id, const QString &mime, const QString &name) {
    Json json{{"attachmentId", toStd(id)},
              {"messageId", toStd(u"m-"_s + id)},
              {"fileName", toStd(name)},
              {"mimeType", toStd(mime)},
              {"byteSize", 1536000},
              {"downloadUrl", toStd(u"/v1/attachments/"_s + id + u"/download"_s)},
              {"messageCreatedAt", "2026-03-05T10:00:00Z"},
              {"displayName", "Анна"}};
    // Only a video carries a length; 125000 ms is 2 minutes 5 seconds. For images and files the
    // key is absent rather than zero.
    if (mime.startsWith(u"video/"_s))
        json["durationMs"] = 125000;
    return json;
}

// Encodes a solid 64 by 64 image in memory. The buffer writes straight into the byte array, so the
// returned bytes are a complete PNG that an image decoder accepts.
QByteArray png(QColor colour) {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Records the names of saved files and writes nothing to disk. The bytes, the rectangle and the
// last string are ignored, so these tests check that a save was asked for and under which name,
// not its contents.
class ListSaver final : public AttachmentSaver {
public:
    QStringList saved;
    bool fails = false;
    QCoro::Task<std::optional<QString>> save(QByteArray, QString fileName, std::optional<QRectF>,
                                             QString) override {
        // The body is a coroutine, so this exception is stored in the task and reaches whoever
        // awaits it. It comes before the name is recorded: a failed save leaves the list
        // untouched, which failedSaveSaysSoAndRetries() relies on when it counts one entry after
        // the retry.
        if (fails)
            throw AttachmentSaveException(u"disk full"_s);
        saved << fileName;
        co_return std::nullopt;
    }
};

// Searches the visual tree depth first and returns the first visible item with that object name,
// or null. A hidden item does not match. List rows can appear some time after the data, so callers
// that cannot be sure of a row repeat the search inside QTRY_VERIFY.
QQuickItem *findIn(QQuickItem *item, const QString &name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name))
            return found;
    return nullptr;
}

} // namespace

// Each test function, and each data row, gets its own server, clients and store from init() and
// loses them in cleanup(). The engine, the theme controller and the settings are inherited from
// the screen fixture.
class TestChatAttachmentPane : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    std::unique_ptr<ChatListClient> m_client;
    // Carries the downloads apart from the chat client, so a test can wait for the download
    // traffic alone to fall idle.
    std::unique_ptr<WorkspaceScopedClient> m_http;
    std::unique_ptr<AttachmentDownloader> m_downloader;
    std::unique_ptr<ChatAttachmentStore> m_store;
    // Held by value, so unlike the pointers it lives through all the tests and init() has to clear
    // it.
    ListSaver m_saver;
    QString group;

    // Tests that need thumbnails or saving call this before open(). The scope gets raw pointers to
    // the downloader and the saver, so both must outlive its use. The session callback issues a
    // session each time it is called instead of keeping one.
    void installScope() {
        new AttachmentsScope(
            m_downloader.get(), &m_saver, nullptr,
            [this] { return std::optional<QString>(m_server->auth.issueSession(u"ann@x"_s)); },
            m_server->backend.baseUrl(), m_engine.get());
    }
    std::unique_ptr<QmlScene> open() {
        auto scene = std::make_unique<QmlScene>(*m_engine, paneQml, QSize(700, 800));
        // A scene whose QML failed to load has no root. It is handed back all the same, so that
        // the caller's QVERIFY2 can print the scene's errors instead of the loop below using a
        // null pointer.
        if (!scene->root())
            return scene;
        for (const char *name : {"media", "files"})
            scene->root()->property(name).value<QQuickItem *>()->setProperty(
                "store", QVariant::fromValue(m_store.get()));
        return scene;
    }
    // Goes from the root's alias to the pane and from there to its state object. Neither step
    // checks for null, so call it only after the scene's root has been verified.
    ChatAttachmentPaneState *paneOf(QmlScene &scene, const char *name) {
        return scene.root()
            ->property(name)
            .value<QQuickItem *>()
            ->property("paneState")
            .value<ChatAttachmentPaneState *>();
    }
    // Sends a real mouse click to the middle of the item in window coordinates: an item of 200 by
    // 40 at (10, 100) is clicked at (110, 120). A missing item records a failure and leaves this
    // helper, but the calling test function runs on.
    void click(QmlScene &scene, const QString &name) {
        QQuickItem *item = findIn(scene.window()->contentItem(), name);
        QVERIFY2(item, qPrintable(name));
        const QPointF centre = item->mapToScene({item->width() / 2, item->height() / 2});
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
    }

private Q_SLOTS:
    // The order follows the dependencies: the server comes first because the clients need its
    // address, the account before the group it creates, and the store last because it takes the
    // chat client's API and realtime objects.
    void init() {
        setUpScreen();
        m_server = std::make_unique<ChatsServer>();
        const QString ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        group = m_server->chats.createGroup(m_server->workspace, ann, u"Группа"_s, {});
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        m_http = std::make_unique<WorkspaceScopedClient>(m_server->backend.baseUrl(),
                                                         [] { return std::nullopt; });
        m_downloader =
            std::make_unique<AttachmentDownloader>(m_http.get(), m_server->backend.baseUrl());
        m_saver.saved.clear();
        m_saver.fails = false;
        // The category in the query picks the list: four entries for "media", two for any other
        // value. The null cursor makes each list a single page.
        m_server->backend.route(
            "GET", u"/v1/chats/{id}/attachments"_s, [](const RecordedRequest &r) {
                Json items = Json::array();
                if (r.query.queryItemValue(u"category"_s) == u"media") {
                    items.push_back(entry(u"red"_s, u"image/png"_s, u"red.png"_s));
                    items.push_back(entry(u"clip"_s, u"video/mp4"_s, u"clip.mp4"_s));
                    items.push_back(entry(u"hidden"_s, u"image/png"_s, u"hidden.png"_s));
                    items.push_back(entry(u"green"_s, u"image/png"_s, u"green.png"_s));
                } else {
                    items.push_back(entry(u"doc"_s, u"application/pdf"_s, u"Отчёт.pdf"_s));
                    items.push_back(entry(u"lost"_s, u"application/zip"_s, u"Архив.zip"_s));
                }
                return FakeResponse::json(200, Json{{"items", items}, {"nextCursor", nullptr}});
            });
        // The id alone decides the outcome: "hidden" is refused with 403, "lost" is missing with
        // 404, and any other id gets a PNG. That includes "doc", which is declared as a PDF;
        // nothing here looks at its bytes.
        m_server->backend.route(
            "GET", u"/v1/attachments/{id}/download"_s, [](const RecordedRequest &r) {
                const QString id = r.params.value(u"id"_s);
                if (id == u"hidden")
                    return FakeResponse::error(403, u"forbidden"_s);
                if (id == u"lost")
                    return FakeResponse::error(404, u"attachment_not_found"_s);
                return FakeResponse::raw(200, png(id == u"red" ? Qt::red : Qt::darkGreen),
                                         {{"content-type", "image/png"}});
            });
        m_store = std::make_unique<ChatAttachmentStore>(
            group, m_client->api.get(), [] {}, [] {}, m_client->realtime.get(),
            [this] { return std::optional<QString>(m_server->auth.issueSession(u"ann@x"_s)); });
    }
    // The store is disposed first, then both clients must fall idle, so no exchange is under way
    // when the objects go. The resets run from users to what they use: the downloader before its
    // HTTP client, and the server after both clients.
    void cleanup() {
        m_store->dispose();
        QVERIFY(m_client->exchangesIdle());
        QVERIFY(test::waitExchangesIdle(*m_http));
        m_engine.reset();
        m_store.reset();
        m_downloader.reset();
        m_http.reset();
        m_client.reset();
        m_server.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // The table fits one column for each full 140 of width, kept between 2 and 8: 419 gives 2, 420
    // gives 3, 1119 gives 7, and 1400 would give 10 but stays at 8. Zero width, as before the
    // first layout, still gives 2.
    void columnsByWidth() {
        const QList<QPair<double, int>> cases = {{0, 2},   {300, 2},  {419, 2},  {420, 3},
                                                 {700, 5}, {1119, 7}, {1400, 8}, {5000, 8}};
        for (const auto &[width, columns] : cases)
            QCOMPARE(mediaColumns(width), columns);
        ChatAttachmentEntry entry;
        entry.byteSize = 1536000;
        entry.displayName = u"Анна"_s;
        entry.messageCreatedAt = *parseIso8601(u"2026-03-05T10:00:00Z");
        // The zone is passed in, so the expected date does not depend on the machine's settings.
        // An entry without a sender loses that part together with its separator.
        QCOMPARE(fileSubtitle(entry, QTimeZone::utc()), u"1,5 МБ · Анна · 05.03.2026"_s);
        entry.displayName.reset();
        QCOMPARE(fileSubtitle(entry, QTimeZone::utc()), u"1,5 МБ · 05.03.2026"_s);
    }

    void goneFilesLeaveTheCatalogue_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void goneFilesLeaveTheCatalogue() {
        QFETCH(bool, dark);
        usePalette(dark);
        installScope();
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        ChatAttachmentPaneState *media = paneOf(*scene, "media");
        ChatAttachmentPaneState *files = paneOf(*scene, "files");
        QTRY_COMPARE(files->body(), u"list"_s);
        // The 403 thumbnail drops its entry from the catalogue.
        QTRY_VERIFY(!media->entry(u"hidden"_s));
        // Only the refused entry may go; its neighbour with a working thumbnail has to stay.
        QVERIFY(media->entry(u"red"_s));
        QVERIFY(test::waitSettled(*scene->window()));
        saveScreenshot(*scene->window(),
                       u"chat_attachment_pane"_s + (dark ? u"_dark"_s : u"_light"_s));
        // Saving a file: through the downloader to the saver.
        click(*scene, u"attachments-file-doc"_s);
        // The whole list is compared, so a second save from the single click would fail the test
        // as well.
        QTRY_COMPARE(m_saver.saved, QStringList{u"Отчёт.pdf"_s});
        // A 404 file leaves the catalogue; the media tab keeps the rest.
        click(*scene, u"attachments-file-lost"_s);
        QTRY_VERIFY(!files->entry(u"lost"_s));
        QVERIFY(media->entry(u"green"_s));
        // Two files were listed and the missing one is gone, which leaves "doc".
        QCOMPARE(files->entries()->rowCount(), 1);
    }

    void failedSaveSaysSoAndRetries() {
        installScope();
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        ChatAttachmentPaneState *files = paneOf(*scene, "files");
        QTRY_COMPARE(files->body(), u"list"_s);
        // click() looks for its item once, so the row has to exist before it is called.
        QTRY_VERIFY(findIn(scene->window()->contentItem(), u"attachments-file-doc"_s));
        m_saver.fails = true;
        click(*scene, u"attachments-file-doc"_s);
        // The failure replaces the row's usual line of size, sender and date. The item is looked
        // up again on each poll.
        QTRY_COMPARE(findIn(scene->window()->contentItem(), u"attachments-file-subtitle-doc"_s)
                         ->property("text")
                         .toString(),
                     u"Не удалось сохранить файл"_s);
        m_saver.fails = false;
        click(*scene, u"attachments-file-doc"_s);
        QTRY_COMPARE(m_saver.saved.size(), 1);
    }

    void withoutAScopeNothingSaves() {
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        ChatAttachmentPaneState *files = paneOf(*scene, "files");
        QTRY_COMPARE(files->body(), u"list"_s);
        QTRY_VERIFY(findIn(scene->window()->contentItem(), u"attachments-file-doc"_s));
        click(*scene, u"attachments-file-doc"_s);
        // Lets any download the click might have started finish first; checking the saver at once
        // could pass merely because the answer had not arrived.
        QVERIFY(test::waitExchangesIdle(*m_http));
        QVERIFY(m_saver.saved.isEmpty());
        // No thumbnail is asked for, so nothing is dropped either.
        QVERIFY(paneOf(*scene, "media")->entry(u"hidden"_s));
    }
};

QTEST_MAIN(TestChatAttachmentPane)
#include "test_chat_attachment_pane.moc"
