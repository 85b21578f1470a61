/*
 * Runs video playback against a loopback backend, from choosing a file extension to the tile, the
 * player page and its error view. init() builds a new rig, downloader and scope for each test, and
 * video() stores bytes in the fake backend and returns the attachment that points at them. Loading
 * and playback are asynchronous, so tests wait with runUntil() before they compare state.
 * Temporary file paths are read before a source or screen is closed, because the source is gone
 * afterwards and the path is needed to prove the file was deleted.
 */
#include "core/ui/attachments_scope.h"
#include "core/ui/root_pages.h"
#include "fakes/mjpeg_avi.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/presentation/media_shapes.h"
#include "features/attachments/presentation/video_attachment_state.h"
#include "features/attachments/presentation/video_player_screen_state.h"
#include "features/attachments/presentation/video_player_source.h"
#include "picture_fixture.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "uploads_rig.h"

#include <QFileInfo>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// The scene for screens(). C++ fills root.tiles after loading, and each entry becomes one tile's
// modelData. RootPagesLayer is declared last because QML siblings stack in declaration order, so a
// pushed page covers the tiles.
const QByteArray layerQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments
Rectangle {
    id: root
    color: Theme.colors.background
    property var tiles: []
    Flow {
        x: 16; y: 16; width: parent.width - 32
        spacing: 12
        Repeater {
            model: root.tiles
            VideoAttachmentView {
                required property var modelData
                attachment: modelData
                windowWidth: 900
                availableWidth: 260
            }
        }
    }
    RootPagesLayer { anchors.fill: parent }
}
)";

// A time limit that has already run out: the coroutine completes without suspending, so a start()
// that is given it has no time to succeed.
QCoro::Task<void> at_once() {
    co_return;
}

// Searches depth first through childItems(), the visual tree, so it also reaches items made by a
// Repeater. Where several tiles use the same object name, the first in tree order is returned. A
// null item gives null, which lets polling lambdas call it before the scene is complete.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

// Video: the temporary file's extension, the source on a real player, the
// player screen over the fake backend, and the tile.
class TestVideoPlayer : public QObject {
    Q_OBJECT
    std::unique_ptr<test::UploadsRig> m_rig;
    // Holds a pointer to the rig's client, so it has to be destroyed before m_rig.
    std::unique_ptr<AttachmentDownloader> m_downloader;
    test::RecordingSaver m_saver;
    // The session token, read through the scope's lambda whenever the scope asks for it. Resetting
    // it signs the user out without rebuilding the scope.
    std::optional<QString> m_token = u"tok"_s;
    std::unique_ptr<QObject> m_holder;
    // Owned by its QObject parent, which is m_holder except while screens() lends it to the QML
    // engine.
    AttachmentsScope *m_scope = nullptr;
    // Lives as long as the test object, not one test, so the folder is shared by successive tests.
    QTemporaryDir m_dir;

    // Stores the bytes as account u1 and returns an attachment that is fully uploaded and scanned.
    // Duration and size are fixed at 2000 ms and 160x120 whatever the bytes are, so unreadable
    // content still looks like a normal video until it is played.
    Attachment video(const QByteArray &bytes, const QString &name = u"clip.avi"_s) {
        Attachment a;
        a.id = m_rig->uploads.addFile(u"u1"_s, name, u"video/x-msvideo"_s, bytes);
        a.fileName = name;
        a.mimeType = u"video/x-msvideo"_s;
        a.byteSize = bytes.size();
        // Built from the id the fake backend gave out, so an id of "x" is downloaded from
        // /v1/attachments/x/download.
        a.downloadUrl = u"/v1/attachments/"_s + a.id + u"/download"_s;
        a.status = UploadStatus::ready;
        a.scanStatus = ScanStatus::ready;
        a.durationMs = 2000;
        a.width = 160;
        a.height = 120;
        return a;
    }
    QString folder() { return m_dir.filePath(u"videos"_s); }

private Q_SLOTS:
    void init() {
        m_rig = std::make_unique<test::UploadsRig>();
        m_downloader =
            std::make_unique<AttachmentDownloader>(&m_rig->client, m_rig->backend.baseUrl());
        m_holder = std::make_unique<QObject>();
        // The token lambda captures this and not a copy of the value, so later changes to m_token
        // take effect on this scope.
        m_scope = new AttachmentsScope(
            m_downloader.get(), &m_saver, nullptr, [this] { return m_token; },
            m_rig->backend.baseUrl(), m_holder.get());
        // A test that stopped while signed out would otherwise leave the next one without a
        // session.
        m_token = u"tok"_s;
        QDir().mkpath(folder());
    }
    void cleanup() {
        // Reverse of the order in init(): the holder deletes the screens and the scope, which
        // points at the downloader, and the downloader points at the rig's client.
        m_holder.reset();
        m_downloader.reset();
        m_rig.reset();
    }

    void extensions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("safe");
        // The length is explicit because the data begins with zero bytes, where a plain C string
        // would end. The literal is split after \x18 because the "f" of "ftyp" would otherwise be
        // read as another hex digit of the escape.
        const QByteArray ftyp("\0\0\0\x18"
                              "ftypqt  ",
                              12);
        const QByteArray ebml("\x1A\x45\xDF\xA3\x01", 5);
        // Content outranks both the name and the declared type: a.mov sent as video/quicktime
        // still becomes .mp4.
        QTest::newRow("ftyp wins")
            << u"a.mov"_s << u"video/quicktime"_s << ftyp << u".mp4"_s << u".mp4"_s;
        QTest::newRow("ebml") << u"a.bin"_s << u"video/x-matroska"_s << ebml << u".webm"_s
                              << u".webm"_s;
        // The bytes settle nothing here, so the type decides. Spaces, letter case and parameters
        // must not matter: " Video/QuickTime ; codecs=x" counts as video/quicktime and gives .mov.
        QTest::newRow("type with parameters") << u"a"_s << u" Video/QuickTime ; codecs=x"_s
                                              << QByteArray("xxxx") << u".mov"_s << u".mov"_s;
        // With an unknown type and no bytes, the name's own extension is used and its letter case
        // is kept.
        QTest::newRow("name") << u"clip.M4V"_s << u"video/x-unknown"_s << QByteArray() << u".M4V"_s
                              << u".M4V"_s;
        // With no extension in the name either, the subtype becomes the extension.
        // safeVideoExtension() then turns it down and returns an empty string.
        QTest::newRow("subtype") << u"movie"_s << u"video/x-custom"_s << QByteArray()
                                 << u".x-custom"_s << QString();
        QTest::newRow("nothing") << u"movie"_s << QString() << QByteArray() << QString()
                                 << QString();
        // What follows the last dot is "/b", which must not end up in a file name, so the subtype
        // is taken instead.
        QTest::newRow("a path in the name") << u"x.a/../b"_s << u"video/unknown-thing"_s
                                            << QByteArray() << u".unknown-thing"_s << QString();
        // extensionFor() passes the 11 letters through unchanged; the length is limited only in
        // safeVideoExtension().
        QTest::newRow("too long") << u"x.abcdefghijk"_s << QString() << QByteArray()
                                  << u".abcdefghijk"_s << QString();
    }
    void extensions() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, extension);
        QFETCH(QString, safe);
        QCOMPARE(extensionFor(name, mime, bytes), extension);
        QCOMPARE(safeVideoExtension(extensionFor(name, mime, bytes)), safe);
    }

    void aSourcePlaysItsPrivateFile() {
        // The name has no extension, so the .avi checked below has to come from the type or the
        // bytes.
        auto source = VideoPlayerSource::fromBytes(test::mjpegAvi(), u"clip"_s,
                                                   u"video/x-msvideo"_s, folder());
        const QString path = source->path();
        QVERIFY(path.endsWith(u".avi"_s));
        QVERIFY(QFileInfo(path).fileName().startsWith(u"velmorix-video-"_s));
        // Removes the owner's read and write bits and expects nothing to remain, so any group,
        // other or execute permission fails. The User flags are masked too because Qt reports the
        // current user's access separately from the owner's.
        QCOMPARE(QFileInfo(path).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
        QSignalSpy progress(source.get(), &VideoPlayerSource::progress);
        // start() finishes with the video loaded but paused, having reported progress at least
        // once.
        test::awaitTask(source->start());
        QVERIFY(!source->isPlaying());
        QVERIFY(progress.count() >= 1);
        // Argument 1 of progress is the duration in milliseconds; argument 0 is the position.
        QVERIFY(progress.last().at(1).toLongLong() >= 1000);
        source->toggle();
        // The player changes state asynchronously, so the result of a toggle is awaited.
        QVERIFY(test::runUntil([&] { return source->isPlaying(); }));
        source->toggle();
        QVERIFY(test::runUntil([&] { return !source->isPlaying(); }));
        source->dispose();
        QVERIFY(!QFileInfo::exists(path));
        // A toggle that arrives after dispose() must do nothing.
        source->toggle();
        QVERIFY(!source->isPlaying());
    }

    void startFailures() {
        auto late =
            VideoPlayerSource::fromBytes(test::mjpegAvi(), u"clip.avi"_s, QString(), folder());
        try {
            // The optional argument of start() supplies the time limit. This one has expired at
            // once, so even a readable video must fail with the timeout message.
            test::awaitTask(late->start([] { return at_once(); }));
            QFAIL("started after its limit");
        } catch (const VideoPlaybackException &e) {
            QCOMPARE(e.message(), u"Проигрывание не началось"_s);
        }
        late->dispose();

        // The content is no video, but the name still yields an extension, so the file gets
        // written and the failure surfaces in start().
        auto broken =
            VideoPlayerSource::fromBytes(QByteArray(4000, 'z'), u"clip.avi"_s, QString(), folder());
        try {
            test::awaitTask(broken->start());
            QFAIL("a broken file started");
        } catch (const VideoPlaybackException &e) {
            QVERIFY(!e.message().isEmpty());
            QVERIFY(e.toString().startsWith(u"VideoPlaybackException: "_s));
        }
        const QString path = broken->path();
        // There is no dispose() call here: destroying the source must delete the file as well,
        // even after a failed start.
        broken.reset();
        QVERIFY(!QFileInfo::exists(path));
    }

    void theScreenLoadsPausedAndCleansUp() {
        auto *screen = new VideoPlayerScreenState(m_holder.get());
        screen->setAttachment(QVariant::fromValue(video(test::mjpegAvi())));
        screen->load();
        // Waits for any phase other than Loading, so a failed load shows up at once in the
        // comparison below and not as a timeout.
        QVERIFY(test::runUntil(
            [screen] { return screen->phase() != VideoPlayerScreenState::Loading; }));
        QCOMPARE(screen->phase(), VideoPlayerScreenState::Ready);
        QVERIFY(screen->source());
        QVERIFY(!screen->source()->isPlaying());
        QVERIFY(screen->scrubberVisible());
        QCOMPARE(screen->totalMs(), 2000);
        // 2000 ms is shown as minutes and two-digit seconds, hence 0:02.
        QCOMPARE(screen->totalText(), u"0:02"_s);
        // A position past the end keeps the slider at its end; no duration
        // hides the scrubber.
        Q_EMIT screen->source()->progress(5000, 2000);
        QCOMPARE(screen->positionMs(), 2000);
        Q_EMIT screen->source()->progress(0, 0);
        QVERIFY(!screen->scrubberVisible());
        const QString path = screen->source()->path();
        QVERIFY(QFileInfo::exists(path));
        QSignalSpy closing(screen, &VideoPlayerScreenState::closeRequested);
        screen->close();
        // Nothing is awaited after close(): the signal, the release of the source and the deletion
        // of the file all happen within the call.
        QCOMPARE(closing.count(), 1);
        QVERIFY(!screen->source());
        QVERIFY(!QFileInfo::exists(path));
    }

    // Both screens use the same downloader, so the second gets its bytes without another request.
    // Each still writes a temporary file of its own, which is why closing one cannot take the file
    // from another.
    void twoPlayersShareOneDownload() {
        const Attachment clip = video(test::mjpegAvi());
        QStringList paths;
        for (int i = 0; i < 2; ++i) {
            auto *screen = new VideoPlayerScreenState(m_holder.get());
            screen->setAttachment(QVariant::fromValue(clip));
            screen->load();
            QVERIFY(test::runUntil(
                [screen] { return screen->phase() != VideoPlayerScreenState::Loading; }));
            QCOMPARE(screen->phase(), VideoPlayerScreenState::Ready);
            paths << screen->source()->path();
            // Closed before the second screen loads, which shows that the downloaded bytes outlive
            // the screen that first asked for them.
            screen->close();
            QVERIFY(!QFileInfo::exists(paths.last()));
        }
        QVERIFY(paths.first() != paths.last());
        QCOMPARE(m_rig->requestsTo("GET", u"/v1/attachments/"_s + clip.id + u"/download"_s), 1);
    }

    void screenFailures() {
        // A missing file on the server.
        Attachment gone = video(test::mjpegAvi());
        // Only the address changes. The attachment still claims to be ready, so the failure
        // appears at download time.
        gone.downloadUrl = u"/v1/attachments/nothing/download"_s;
        m_rig->backend.route("GET", u"/v1/attachments/nothing/download"_s,
                             test::FakeResponse::error(404, u"x"_s));
        auto *missing = new VideoPlayerScreenState(m_holder.get());
        missing->setAttachment(QVariant::fromValue(gone));
        missing->load();
        QVERIFY(test::runUntil(
            [missing] { return missing->phase() == VideoPlayerScreenState::Failed; }));
        QCOMPARE(missing->errorTitle(), u"Файл недоступен"_s);
        QVERIFY(!missing->errorDetail().isEmpty());

        // No session.
        m_token.reset();
        auto *signedOut = new VideoPlayerScreenState(m_holder.get());
        // The file does exist on the server, so the absent token is the only cause. The user sees
        // the same title as for a missing file.
        signedOut->setAttachment(QVariant::fromValue(video(test::mjpegAvi())));
        signedOut->load();
        QVERIFY(test::runUntil(
            [signedOut] { return signedOut->phase() == VideoPlayerScreenState::Failed; }));
        QCOMPARE(signedOut->errorTitle(), u"Файл недоступен"_s);
        m_token = u"tok"_s;

        // Bytes no player reads.
        auto *broken = new VideoPlayerScreenState(m_holder.get());
        // These bytes download correctly and fail in the player, so the title speaks of playback
        // and not of an unavailable file.
        broken->setAttachment(QVariant::fromValue(video(QByteArray(5000, 'q'))));
        broken->load();
        QVERIFY(
            test::runUntil([broken] { return broken->phase() == VideoPlayerScreenState::Failed; }));
        QCOMPARE(broken->errorTitle(), u"Не удалось воспроизвести видео"_s);

        // Closed while it loads: nothing is left behind.
        auto *early = new VideoPlayerScreenState(m_holder.get());
        early->setAttachment(QVariant::fromValue(video(test::mjpegAvi())));
        early->load();
        early->close();
        // Gives the interrupted load time to finish. If it ignored the close, a source or a
        // temporary file would appear during this wait.
        QTest::qWait(300);
        QVERIFY(!early->source());
        // Falls back to the test's folder when videoFolder() has no value. The pattern matches the
        // prefix of every player file, so leftovers from the failed screens above would be counted
        // too.
        QCOMPARE(QDir(VideoPlayerSource::videoFolder().value_or(folder()))
                     .entryList({u"velmorix-video-*"_s}, QDir::Files)
                     .size(),
                 0);
    }

    void tileStates() {
        Attachment ready = video(test::mjpegAvi());
        VideoAttachmentState tile;
        tile.setProperty("windowWidth", 900);
        tile.setAttachment(QVariant::fromValue(ready));
        QCOMPARE(tile.mark(), VideoAttachmentState::Play);
        QVERIFY(tile.tappable());
        QCOMPARE(tile.accessibleName(), u"Воспроизвести видео"_s);
        // The duration comes first in the caption, followed by a dot and the rest of the text.
        QVERIFY(tile.caption().startsWith(u"0:02 · "_s));
        QCOMPARE(tile.boxWidth() / tile.boxHeight(), 160.0 / 120.0);

        Attachment refused = ready;
        // The upload status stays ready, so this shows that a failed scan alone blocks playback.
        refused.scanStatus = ScanStatus::failed;
        tile.setAttachment(QVariant::fromValue(refused));
        QCOMPARE(tile.mark(), VideoAttachmentState::Refused);
        QVERIFY(!tile.tappable());
        QCOMPARE(tile.accessibleName(), u"Видео не прошло проверку безопасности"_s);

        Attachment sending = ready;
        // A pending scan is presented as a video still being sent, even though its upload status
        // is ready.
        sending.scanStatus = ScanStatus::pending;
        sending.durationMs.reset();
        sending.width.reset();
        sending.height.reset();
        tile.setAttachment(QVariant::fromValue(sending));
        QCOMPARE(tile.mark(), VideoAttachmentState::Waiting);
        QCOMPARE(tile.accessibleName(), u"Видео отправляется"_s);
        // The dot separates the duration from the rest, so without a duration it must disappear as
        // well.
        QVERIFY(!tile.caption().contains(u'·'));
        // With no known size the tile falls back to 16:9, about 1.78, within a tolerance of 0.01.
        QVERIFY(qAbs(tile.boxWidth() / tile.boxHeight() - 16.0 / 9) < 0.01);
    }

    void screens_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void screens() {
        QFETCH(bool, dark);
        const QString suffix = dark ? u"_dark"_s : u"_light"_s;
        test::ScreenFixture screen;
        screen.setUpScreen(dark);
        auto &engine = screen.m_engine;
        // Places the scope under the engine that runs this scene. It goes back to m_holder at the
        // end so that cleanup() deletes it before the downloader.
        m_scope->setParent(engine.get());
        test::QmlScene scene(*engine, layerQml, {640, 480});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));

        // Three tiles: ready with a preview, still sending, refused.
        Attachment ready = video(test::mjpegAvi(), u"Прогулка.avi"_s);
        // The preview is a separate uploaded picture with its own id. At 320x180 its proportions
        // differ from the 160x120 stated for the video.
        ready.previewUrl = u"/v1/attachments/"_s +
                           m_rig->uploads.addFile(u"u1"_s, u"p.png"_s, u"image/png"_s,
                                                  test::png(320, 180, QColor(0x3a, 0x9e, 0x6b))) +
                           u"/download"_s;
        ready.previewStatus = PreviewStatus::ready;
        Attachment sending = video(test::mjpegAvi());
        sending.scanStatus = ScanStatus::pending;
        Attachment refused = video(test::mjpegAvi());
        refused.scanStatus = ScanStatus::failed;
        scene.root()->setProperty("tiles", QVariantList{QVariant::fromValue(ready),
                                                        QVariant::fromValue(sending),
                                                        QVariant::fromValue(refused)});
        // Looks the item up again on each poll because it may not exist yet. Only the ready tile
        // was given a preview.
        QVERIFY(test::runUntil([&] {
            QQuickItem *preview = findItem(scene.root(), u"video-tile-preview"_s);
            return preview && preview->isVisible();
        }));
        // Once the preview has been shown, a shape must be on record under the attachment's id.
        QVERIFY(MediaShapes::of(ready.id));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"video_tiles"_s + suffix);

        // A tap on the ready tile opens the player, paused on its picture.
        RootPages *pages = RootPages::of(engine.get());
        // The ready tile is first in the list, so the first match in the tree is its tap area.
        QQuickItem *tap = findItem(scene.root(), u"video-tile-tap"_s);
        QVERIFY(tap);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, tap->mapToScene({20, 20}).toPoint());
        // The page is pushed while the click is handled, so no wait is needed.
        QCOMPARE(pages->count(), 1);
        VideoPlayerScreenState *player = nullptr;
        // The page exposes its state object as a property. Until both exist, player stays null and
        // polling goes on.
        QVERIFY(test::runUntil([&] {
            QQuickItem *page = findItem(scene.root(), u"video-player"_s);
            player = page ? qobject_cast<VideoPlayerScreenState *>(
                                page->property("state").value<QObject *>())
                          : nullptr;
            return player && player->phase() == VideoPlayerScreenState::Ready;
        }));
        QVERIFY(test::runUntil([&] {
            QQuickItem *scrubber = findItem(scene.root(), u"video-player-scrubber"_s);
            return scrubber && scrubber->isVisible();
        }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"video_player"_s + suffix);
        // The picture reaches the page's video output.
        QVERIFY(player->source()->videoSink());
        player->toggle();
        QVERIFY(test::runUntil([&] { return player->positionMs() > 0; }));
        // A moving position does not prove a picture, so a valid frame must also arrive in the
        // sink.
        QVERIFY(
            test::runUntil([&] { return player->source()->videoSink()->videoFrame().isValid(); }));
        test::saveScreenshot(*scene.window(), u"video_player_playing"_s + suffix);
        const QString path = player->source()->path();
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QVERIFY(test::runUntil([&] { return pages->count() == 0; }));
        QVERIFY(!QFileInfo::exists(path));

        // The error view.
        Attachment gone = ready;
        // Keeps the id of the video that has just played, so the earlier download must not be
        // reused for the new address.
        gone.downloadUrl = u"/v1/attachments/gone/download"_s;
        m_rig->backend.route("GET", u"/v1/attachments/gone/download"_s,
                             test::FakeResponse::error(404, u"x"_s));
        showVideoPlayer(scene.root(), gone);
        QVERIFY(test::runUntil([&] {
            QQuickItem *error = findItem(scene.root(), u"video-player-error"_s);
            return error && error->isVisible();
        }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"video_player_failed"_s + suffix);
        pages->pop();
        m_scope->setParent(m_holder.get());
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included by hand after
// it.
QTEST_MAIN(TestVideoPlayer)
#include "test_video_player.moc"
