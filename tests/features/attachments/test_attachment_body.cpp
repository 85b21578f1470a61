/*
 * Checks how an attachment in a message becomes a picture, a video, a file row or a refusal, with
 * real downloads from a fake backend. Each test starts with a new backend, downloader and scope;
 * make() builds a state object beside the scope, and the test then runs the event loop until the
 * state settles. Results are judged by phase, text, size and the number of requests made. The two
 * screen tests load QML instead, and lend the scope to the QML engine for as long as the scene
 * lives.
 */
#include "core/ui/attachments_scope.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/data/attachment_saver.h"
#include "features/attachments/presentation/attachment_body_state.h"
#include "features/attachments/presentation/cover_image.h"
#include "features/attachments/presentation/file_row_state.h"
#include "features/attachments/presentation/media_shapes.h"
#include "features/attachments/presentation/picture_state.h"
#include "picture_fixture.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "uploads_rig.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::FakeResponse;
using test::png;
using test::RecordingSaver;

namespace {

// A finished upload of 1536 bytes. `ready` decides only the scan: false leaves it pending, which
// keeps the attachment from being downloaded. Tests change further fields on the copy they get.
Attachment record(QString id, QString mimeType, QString url, bool ready = true) {
    Attachment a;
    a.id = std::move(id);
    a.fileName = u"photo.png"_s;
    a.mimeType = std::move(mimeType);
    a.byteSize = 1536;
    a.downloadUrl = std::move(url);
    a.status = UploadStatus::ready;
    a.scanStatus = ready ? ScanStatus::ready : ScanStatus::pending;
    return a;
}

// Every look of the body, incoming on the left and own (on the accent
// bubble) on the right.
const QByteArray bodiesQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Attachments
Rectangle {
    color: Theme.colors.background
    property var shown
    property var loading
    property var refusedPicture
    property var optimistic
    property var file
    property var refusedFile
    property var uploadingFile
    property var sendingFile
    property var orphanFile
    Row {
        x: 12; y: 12
        spacing: 16
        Column {
            spacing: 12
            AttachmentBody { objectName: "body-shown"; attachment: shown }
            AttachmentBody { attachment: loading }
            AttachmentBody { attachment: refusedPicture }
        }
        Column {
            spacing: 12
            AttachmentBody { objectName: "body-optimistic"; attachment: optimistic; isMine: true }
            Rectangle {
                width: 420; height: fileBody.height + 20; radius: 16
                color: Theme.colors.bubbleIncoming
                AttachmentBody { id: fileBody; objectName: "body-file"; x: 10; y: 10; attachment: file }
            }
            Rectangle {
                width: 420; height: mineColumn.height + 20; radius: 16
                color: Theme.colors.bubbleOutgoing
                Column {
                    id: mineColumn
                    x: 10; y: 10
                    spacing: 12
                    AttachmentBody { attachment: file; isMine: true }
                    AttachmentBody { attachment: uploadingFile; isMine: true }
                    AttachmentBody { objectName: "body-sending"; attachment: sendingFile; isMine: true }
                    AttachmentBody { attachment: refusedFile; isMine: true }
                }
            }
            Rectangle {
                width: 420; height: theirs.height + 20; radius: 16
                color: Theme.colors.bubbleIncoming
                Column {
                    id: theirs
                    x: 10; y: 10
                    spacing: 12
                    AttachmentBody { attachment: uploadingFile }
                    AttachmentBody { attachment: refusedFile }
                }
            }
        }
    }
}
)";

} // namespace

// What a message shows of an attachment: the choice by type and state, the
// picture's download, measuring and box, the file row's save, and the
// screens in both palettes.
class TestAttachmentBody : public QObject {
    Q_OBJECT

    std::unique_ptr<test::UploadsRig> m_rig;
    // Holds a pointer to the rig's client, so it is made after the rig and destroyed before it.
    std::unique_ptr<AttachmentDownloader> m_downloader;
    // The one helper that is not rebuilt for each test, which is why init() resets it.
    RecordingSaver m_saver;
    // The scope reads this through a lambda when it needs a token, so a test can sign out after
    // the scope was built by resetting it.
    std::optional<QString> m_token = u"tok"_s;
    // Parent of the scope and of the states from make(). Destroying it deletes them all.
    std::unique_ptr<QObject> m_holder;
    // Owned by its parent, not by this pointer. It is valid from init() to cleanup().
    AttachmentsScope *m_scope = nullptr;

    // Puts a file on the fake backend and returns its download address without the host, which the
    // scope's base address supplies. The type is image/png whatever the bytes are, so a broken
    // picture can be stored too.
    QString stored(const QByteArray &bytes, const QString &name = u"photo.png"_s) {
        const QString id = m_rig->uploads.addFile(u"u1"_s, name, u"image/png"_s, bytes);
        return u"/v1/attachments/"_s + id + u"/download"_s;
    }
    // A state below the scope, complete as QML would leave it.
    template<typename State> State *make(const Attachment &attachment, double windowWidth = 500) {
        // The attachment and, for pictures, the window width are set before componentComplete(),
        // in the order QML would use. Other states have no window width, and the argument is then
        // ignored.
        auto *state = new State(m_holder.get());
        state->setAttachment(QVariant::fromValue(attachment));
        if constexpr (std::is_same_v<State, PictureState>)
            state->setWindowWidth(windowWidth);
        state->componentComplete();
        return state;
    }
    // A stored file's download ends in a GET under /storage/, so this counts how often the bytes
    // themselves were fetched.
    int storageRequests() const { return m_rig->requestsTo("GET", u"/storage/"_s); }

private Q_SLOTS:
    // Runs before each test and each data row. The scope takes pointers to the downloader and the
    // saver, so it comes last. The saver's `answer` and `later` are not reset, as no test here
    // changes them; one that does has to put them back.
    void init() {
        m_rig = std::make_unique<test::UploadsRig>();
        m_downloader =
            std::make_unique<AttachmentDownloader>(&m_rig->client, m_rig->backend.baseUrl());
        m_holder = std::make_unique<QObject>();
        m_scope = new AttachmentsScope(
            m_downloader.get(), &m_saver, nullptr, [this] { return m_token; },
            m_rig->backend.baseUrl(), m_holder.get());
        m_saver.saved.clear();
        m_saver.outcome = RecordingSaver::Outcome::Ok;
        m_token = u"tok"_s;
    }
    void cleanup() {
        // Users go before what they use: the scope and the states first, then the downloader, then
        // the rig with its client.
        m_holder.reset();
        m_downloader.reset();
        m_rig.reset();
    }

    // The store is static and outlives a test, so entries of earlier tests may be in it. Filling
    // it to capacity pushes them out and leaves exactly shape-0 to shape-255.
    void mediaShapesKeepThe256MostRecent() {
        for (int i = 0; i < MediaShapes::capacity; ++i)
            MediaShapes::remember(u"shape-"_s + QString::number(i), QSizeF(i + 1, 1));
        // A lookup makes the oldest the newest.
        QCOMPARE(MediaShapes::of(u"shape-0"_s), std::optional<QSizeF>(QSizeF(1, 1)));
        // One entry over capacity. The lookup above made shape-0 the newest, so shape-1 is now the
        // oldest and is the one dropped.
        MediaShapes::remember(u"shape-256"_s, QSizeF(257, 1));
        QCOMPARE(MediaShapes::size(), MediaShapes::capacity);
        QVERIFY(MediaShapes::of(u"shape-0"_s));
        QVERIFY(!MediaShapes::of(u"shape-1"_s));
        QVERIFY(MediaShapes::of(u"shape-2"_s));
        // Remembering again replaces and refreshes.
        MediaShapes::remember(u"shape-2"_s, QSizeF(9, 9));
        QCOMPARE(MediaShapes::of(u"shape-2"_s), std::optional<QSizeF>(QSizeF(9, 9)));
        QCOMPARE(MediaShapes::size(), MediaShapes::capacity);
    }

    // The two callbacks add different amounts, 1 and 10, so the final sum tells who reported: 1
    // means that the good picture did so once and the bad one not at all.
    void measurementRemembersOnlyDecodedPictures() {
        int reported = 0;
        auto *good = new MediaMeasurement(
            u"m-good"_s, png(30, 60), [&reported] { ++reported; }, m_holder.get());
        auto *bad = new MediaMeasurement(
            u"m-bad"_s, "garbage", [&reported] { reported += 10; }, m_holder.get());
        // The failed one must be done as well, otherwise its missing report could just mean that
        // it is still working.
        QVERIFY(test::runUntil([&] { return good->isDone() && bad->isDone(); }));
        QCOMPARE(reported, 1);
        QCOMPARE(MediaShapes::of(u"m-good"_s), std::optional<QSizeF>(QSizeF(30, 60)));
        QVERIFY(!MediaShapes::of(u"m-bad"_s));
    }

    void kindByTypeThenState_data() {
        QTest::addColumn<QString>("mime");
        // Upload and scan are raw numbers that the test casts to the enums, so reordering the
        // enumerators would change what these rows check.
        QTest::addColumn<int>("upload");
        QTest::addColumn<int>("scan");
        QTest::addColumn<int>("kind");
        using K = AttachmentBodyState;
        // Type comes first: a failed upload or scan leaves pictures and videos what they are, and
        // the refusal is shown in their own place.
        QTest::newRow("picture refused") << u"image/png"_s << 2 << 0 << int(K::Picture);
        QTest::newRow("video refused") << u"video/mp4"_s << 1 << 2 << int(K::Video);
        // For other files the state decides. One failure is enough for Refused, even with the
        // other value ready (1 and 2, or 2 and 1); only 1 and 1 gives File, and the rest is still
        // Uploading.
        QTest::newRow("file scan failed") << u"application/pdf"_s << 1 << 2 << int(K::Refused);
        QTest::newRow("file upload failed") << u"text/plain"_s << 2 << 1 << int(K::Refused);
        QTest::newRow("file ready") << u"application/pdf"_s << 1 << 1 << int(K::File);
        QTest::newRow("file scanning") << u"application/pdf"_s << 1 << 0 << int(K::Uploading);
        QTest::newRow("file uploading") << u"application/pdf"_s << 0 << 0 << int(K::Uploading);
    }
    void kindByTypeThenState() {
        QFETCH(QString, mime);
        QFETCH(int, upload);
        QFETCH(int, scan);
        QFETCH(int, kind);
        Attachment a = record(u"a1"_s, mime, u"/x"_s);
        a.status = static_cast<UploadStatus>(upload);
        a.scanStatus = static_cast<ScanStatus>(scan);
        QCOMPARE(int(AttachmentBodyState::kindOf(a)), kind);
    }

    // Follows one attachment from pending to ready, as when the scan ends while the message is on
    // screen. The download starts at that change and not before it.
    void recordThatBecomesReadyDownloadsOnce() {
        const QString url = stored(png(40, 20));
        Attachment a = record(u"ready-once"_s, u"image/png"_s, url, false);
        auto *state = make<PictureState>(a);
        QCOMPARE(state->phase(), PictureState::Loading);
        QCOMPARE(state->downloadsStarted(), 0);
        a.scanStatus = ScanStatus::ready;
        state->setAttachment(QVariant::fromValue(a));
        QVERIFY(test::runUntil([&] { return state->phase() == PictureState::Shown; }));
        // Rebuilds and scope changes start nothing more.
        state->setAttachment(QVariant::fromValue(a));
        // Emitted by hand to imitate a change in the scope, at which the state looks at its
        // attachment again.
        Q_EMIT m_scope->dependentsChanged();
        QCOMPARE(state->downloadsStarted(), 1);
        // Counted at the backend too, in case a request were made that the state itself doesn't
        // count.
        QCOMPARE(storageRequests(), 1);
        QCOMPARE(state->image().size(), QSize(40, 20));
    }

    // Without this rule, a picture that can't be had would be asked for again at each rebuild of
    // the message.
    void failedDownloadIsNotRetriedUntilTheAddressChanges() {
        m_rig->backend.route("GET", u"/v1/gone"_s, FakeResponse::error(404, u"x"_s));
        Attachment a = record(u"gone"_s, u"image/png"_s, u"/v1/gone"_s);
        auto *state = make<PictureState>(a);
        QVERIFY(test::runUntil([&] { return state->phase() == PictureState::Fallback; }));
        QVERIFY(!state->fallbackText().isEmpty());
        // The failed download brings its own explanation, and the general text must not replace
        // it.
        QVERIFY(state->fallbackText() != u"Не удалось загрузить изображение"_s);
        Q_EMIT m_scope->dependentsChanged();
        state->setAttachment(QVariant::fromValue(a));
        QCOMPARE(state->downloadsStarted(), 1);
        // A new address is a new file to try, so the count goes to 2 and the earlier failure is
        // forgotten.
        a.downloadUrl = stored(png(10, 10));
        state->setAttachment(QVariant::fromValue(a));
        QCOMPARE(state->downloadsStarted(), 2);
        QVERIFY(test::runUntil([&] { return state->phase() == PictureState::Shown; }));
    }

    void failuresShowTheirTexts() {
        // Signed out: nothing is asked of the backend.
        m_token.reset();
        // The fallback is there right after make(), without a turn of the event loop, because no
        // token means no request to wait for.
        auto *unavailable = make<PictureState>(record(u"t1"_s, u"image/png"_s, u"/v1/x"_s));
        QCOMPARE(unavailable->phase(), PictureState::Fallback);
        QCOMPARE(unavailable->fallbackText(), u"Файл недоступен"_s);
        QCOMPARE(m_rig->backend.requests().size(), 0);

        m_token = u"tok"_s;
        // Here the download succeeds and the decoding fails, which has a text of its own.
        auto *broken = make<PictureState>(
            record(u"t2"_s, u"image/png"_s, stored("not a picture", u"broken.png"_s)));
        QVERIFY(test::runUntil([&] { return broken->phase() == PictureState::Fallback; }));
        QCOMPARE(broken->fallbackText(), u"Не удалось показать изображение"_s);

        Attachment refused = record(u"t3"_s, u"image/png"_s, u"/v1/x"_s);
        // The address is filled in and the upload is ready, so it is the failed scan alone that
        // stops the download.
        refused.scanStatus = ScanStatus::failed;
        auto *refusedState = make<PictureState>(refused);
        QCOMPARE(refusedState->fallbackText(), u"Изображение не прошло проверку безопасности"_s);
        QCOMPARE(refusedState->downloadsStarted(), 0);
    }

    // A small file can unpack into a huge image. Going over the reader's limit has to end like any
    // picture that can't be decoded.
    void picturesOverTheAllocationLimitAreNotDecoded() {
        // The limit is global to the process, so the old value is kept and put back for the tests
        // that follow. It binds readers only, and png() can still build the large picture.
        const int limit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(1); // MiB: a 1000 × 1000 picture needs about 4
        auto *big = make<PictureState>(record(u"big"_s, u"image/png"_s, stored(png(1000, 1000))));
        QVERIFY(test::runUntil([&] { return big->phase() == PictureState::Fallback; }));
        QImageReader::setAllocationLimit(limit);
        QCOMPARE(big->fallbackText(), u"Не удалось показать изображение"_s);
    }

    void localPreviewReadsRegularFilesOnly_data() {
        QTest::addColumn<QString>("path");
        // A device that never ends: reading it to the end would hang or use up the memory.
        QTest::newRow("device") << u"/dev/zero"_s;
        QTest::newRow("folder") << u"/tmp"_s;
        QTest::newRow("missing") << u"/nonexistent/picture.png"_s;
    }
    void localPreviewReadsRegularFilesOnly() {
        QFETCH(QString, path);
        CoverImage preview;
        preview.setLocalPath(path);
        // The state is waited for, since the path is not judged within setLocalPath().
        QVERIFY(test::runUntil([&] { return preview.status() == CoverImage::Failed; }));
        QVERIFY(preview.image().isNull());
    }

    // The box has limits of 420 wide and 560 high, both scaled by 0.55 for this 500 wide window,
    // which makes 231 and 308.
    void boxTakesTheMeasuredAspect() {
        Attachment a = record(u"measured"_s, u"image/png"_s, stored(png(100, 200)));
        // A preview said ready without an address: the full file is read.
        a.previewStatus = PreviewStatus::ready;
        a.previewUrl = QString();
        auto *state = make<PictureState>(a, 500);
        // Unknown dimensions on a narrow window: the full width at 1.5.
        QCOMPARE(state->boxWidth(), 420 * 0.55);
        // Until the size is known the box is 231 by 154, from the assumed ratio of 1.5.
        QCOMPARE(state->boxHeight(), 420 * 0.55 / 1.5);
        QVERIFY(test::runUntil([&] { return state->phase() == PictureState::Shown; }));
        // The picture is 100 by 200. At the full width of 231 it would be 462 high, over the limit
        // of 308, so the height is held at 308 and the width becomes 154.
        QCOMPARE(state->boxHeight(), 560 * 0.55);
        QCOMPARE(state->boxWidth(), 560 * 0.55 / 2);
        // Another message of the same attachment is drawn measured at once.
        auto *again = make<PictureState>(a, 500);
        // Compared without waiting: the size was remembered when the first state decoded the
        // picture.
        QCOMPARE(again->boxHeight(), 560 * 0.55);
        QVERIFY(m_downloader->cached(a.downloadUrl));
    }

    // The local path is what tells the sender's own upload from a pending one of somebody else:
    // with it the phase is Uploading, without it Loading. Neither asks the backend for anything.
    void optimisticPictureShowsTheLocalFile() {
        Attachment a = record(u"local"_s, u"image/png"_s, u"/v1/x"_s, false);
        a.localLocator = u"/tmp/picture.png"_s;
        auto *mine = make<PictureState>(a);
        QCOMPARE(mine->phase(), PictureState::Uploading);
        QCOMPARE(mine->localPath(), u"/tmp/picture.png"_s);
        a.localLocator.reset();
        auto *theirs = make<PictureState>(a);
        QCOMPARE(theirs->phase(), PictureState::Loading);
        QCOMPARE(m_rig->backend.requests().size(), 0);
    }

    // Saving takes a download and then the saver's timer, so the first save is sure to be running
    // when the second call comes. That call must be dropped, not queued, and one saved file at the
    // end proves it.
    void fileRowSavesOnceAtATime() {
        const QString url = stored("%PDF-1.4", u"report.pdf"_s);
        Attachment a = record(u"f1"_s, u"application/pdf"_s, url);
        a.fileName = u"report.pdf"_s;
        auto *row = make<FileRowState>(a);
        QCOMPARE(row->glyph(), QString(QChar(57522)));
        row->save(QRectF(10, 10, 300, 48));
        QVERIFY(row->saving());
        QVERIFY(!row->interactive());
        row->save(QRectF(10, 10, 300, 48));
        QVERIFY(test::runUntil([&] { return !row->saving(); }));
        QCOMPARE(m_saver.saved.size(), 1);
        QCOMPARE(m_saver.saved.first().fileName, u"report.pdf"_s);
        QCOMPARE(m_saver.saved.first().bytes, QByteArray("%PDF-1.4"));
        QVERIFY(row->errorText().isEmpty());
    }

    void fileRowFailures_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("downloadFails");
        QTest::newRow("download") << int(RecordingSaver::Outcome::Ok) << true;
        QTest::newRow("writing") << int(RecordingSaver::Outcome::SaveFails) << false;
        // An exception of a type the saver doesn't declare must still end the save with the usual
        // text, and not leave the row saving for good.
        QTest::newRow("unexpected") << int(RecordingSaver::Outcome::Unexpected) << false;
    }
    void fileRowFailures() {
        QFETCH(int, outcome);
        QFETCH(bool, downloadFails);
        m_saver.outcome = static_cast<RecordingSaver::Outcome>(outcome);
        m_rig->backend.route("GET", u"/v1/gone"_s, FakeResponse::error(404, u"x"_s));
        // Only the rows that reach the saver store a file. The failing one points to the address
        // that answers 404.
        Attachment a =
            record(u"f2"_s, u"application/pdf"_s, downloadFails ? u"/v1/gone"_s : stored("bytes"));
        auto *row = make<FileRowState>(a);
        row->save({});
        QVERIFY(test::runUntil([&] { return !row->saving(); }));
        if (downloadFails) {
            QVERIFY(!row->errorText().isEmpty());
            // A failed download explains itself, while both saver failures share the general text.
            QVERIFY(row->errorText() != u"Не удалось сохранить файл"_s);
        } else {
            QCOMPARE(row->errorText(), u"Не удалось сохранить файл"_s);
        }
        // The next attempt clears the text.
        m_saver.outcome = RecordingSaver::Outcome::Ok;
        // The old text goes as soon as the save begins, whatever its result: in the download row
        // this attempt fails again. The last wait lets it finish before cleanup() takes the
        // objects away.
        row->save({});
        QVERIFY(row->errorText().isEmpty());
        QVERIFY(test::runUntil([&] { return !row->saving(); }));
    }

    // One run for each palette, each with its own init() and cleanup().
    void bodiesInBothPalettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void bodiesInBothPalettes() {
        QFETCH(bool, dark);
        test::ScreenFixture screen;
        screen.setUpScreen(dark);
        auto &engine = screen.m_engine;
        // Bodies created by QML find the scope through their engine, so it has to hang below the
        // engine before the scene is loaded.
        m_scope->setParent(engine.get());

        // A real file, since the preview reads the sender's picture from disk. It is closed before
        // the scene is built so that all its bytes are there.
        const QString localPath = screen.m_dir.filePath(u"local.png"_s);
        QFile local(localPath);
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(png(300, 200, QColor(0xe0, 0x8a, 0x3a)));
        local.close();

        Attachment shown = record(u"screen-shown"_s, u"image/png"_s, stored(png(320, 180)));
        Attachment loading = record(u"screen-loading"_s, u"image/png"_s, u"/v1/x"_s, false);
        // Given dimensions fix the box from the start, so the layout doesn't depend on a picture
        // that never arrives.
        loading.width = 300;
        loading.height = 300;
        Attachment refusedPicture = record(u"screen-refused"_s, u"image/png"_s, u"/v1/x"_s);
        refusedPicture.scanStatus = ScanStatus::failed;
        refusedPicture.width = 400;
        refusedPicture.height = 200;
        Attachment optimistic = record(u"screen-local"_s, u"image/png"_s, u"/v1/x"_s, false);
        optimistic.localLocator = localPath;
        optimistic.width = 300;
        optimistic.height = 200;
        optimistic.uploadProgress = 0.4;
        Attachment file = record(u"screen-file"_s, u"application/pdf"_s, u"/v1/x"_s);
        file.fileName = u"Квартальный отчёт о продажах и планах на следующий год.pdf"_s;
        file.byteSize = 2'400'000;
        // Copied from `file`, so it keeps the type and size and differs only in what is set below.
        // The same holds for the copies after it.
        Attachment refusedFile = file;
        refusedFile.fileName = u"setup.exe"_s;
        refusedFile.scanStatus = ScanStatus::failed;
        Attachment uploadingFile = file;
        uploadingFile.fileName = u"notes.txt"_s;
        uploadingFile.byteSize = 1536;
        uploadingFile.scanStatus = ScanStatus::pending;
        Attachment sendingFile = uploadingFile;
        sendingFile.fileName = u"запись встречи.mp3"_s;
        sendingFile.mimeType = u"audio/mpeg"_s;
        // 99,000,000 bytes are 94.4 MB at 1,048,576 bytes each, and a quarter of that is 23.6.
        // These are the two numbers expected in the notice line, written with a decimal comma.
        sendingFile.byteSize = 99'000'000;
        sendingFile.uploadProgress = 0.25;

        test::QmlScene scene(*engine, bodiesQml, {800, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        const QList<QPair<const char *, Attachment>> values{{"shown", shown},
                                                            {"loading", loading},
                                                            {"refusedPicture", refusedPicture},
                                                            {"optimistic", optimistic},
                                                            {"file", file},
                                                            {"refusedFile", refusedFile},
                                                            {"uploadingFile", uploadingFile},
                                                            {"sendingFile", sendingFile}};
        // Set after loading, so the bodies begin without an attachment and must follow the change
        // of their property.
        for (const auto &[name, value] : values)
            scene.root()->setProperty(name, QVariant::fromValue(value));

        QQuickItem *picture = scene.find(u"attachment-picture-image"_s);
        QVERIFY(picture);
        // The picture comes over the fake backend, so it appears only some turns of the event loop
        // later.
        QVERIFY(test::runUntil([picture] { return picture->isVisible(); }));
        QVERIFY(scene.find(u"optimistic-attachment-loading"_s));
        QCOMPARE(scene.find(u"optimistic-attachment-loading"_s)->property("progress").toDouble(),
                 0.4);
        // A file on its way: the ring that fills and how much of it went.
        QQuickItem *sending = scene.find(u"body-sending"_s);
        QVERIFY(sending);
        QCOMPARE(sending->findChild<QQuickItem *>(u"attachment-notice-line"_s)
                     ->property("text")
                     .toString(),
                 u"23,6 МБ из 94,4 МБ"_s);
        QVERIFY(sending->findChild<QQuickItem *>(u"attachment-notice-progress"_s)->isVisible());
        QVERIFY(test::runUntil([&] {
            return scene.find(u"local-attachment-preview"_s)->property("status").toInt() == 2;
        }));
        QVERIFY(test::waitSettled(*scene.window()));
        // The palette is part of the name, which keeps the second run from overwriting the first
        // one's picture.
        const QImage shot = test::saveScreenshot(
            *scene.window(), u"attachment_bodies"_s + (dark ? u"_dark"_s : u"_light"_s));
        QVERIFY(!shot.isNull());
        // The shown picture fills its box from the top-left corner.
        QCOMPARE(test::pixelAt(shot, {30, 30}).rgb(), QColor(0x45, 0x8a, 0xd6).rgb());
        // Given back before the engine is destroyed at the end of the function, since the engine
        // would delete it as its child.
        m_scope->setParent(m_holder.get());
    }

    // A download that failed on the way (the server unavailable, a transfer
    // cut off or too slow) shows its failure with a retry button; the
    // button asks again and the picture shows. A file the server refused
    // for good offers none.
    void aFailedPictureOffersARetry() {
        test::ScreenFixture screen;
        screen.setUpScreen(false);
        auto &engine = screen.m_engine;
        m_scope->setParent(engine.get());
        const QByteArray picture = png(200, 120);
        // The first request gets 503 and the second the picture, so the picture can only appear if
        // the button really asks again.
        m_rig->backend.routeSequence(
            "GET", u"/v1/flaky"_s,
            {FakeResponse::error(503, u"unavailable"_s),
             FakeResponse::raw(200, picture, {{"Content-Type", "image/png"}})});
        m_rig->backend.route("GET", u"/v1/gone"_s, FakeResponse::error(404, u"x"_s));
        Attachment flaky = record(u"flaky"_s, u"image/png"_s, u"/v1/flaky"_s);
        // With known dimensions the box has its size while there is no picture to measure, which
        // leaves room for the button.
        flaky.width = 300;
        flaky.height = 180;
        Attachment gone = record(u"gone"_s, u"image/png"_s, u"/v1/gone"_s);
        gone.width = 300;
        gone.height = 180;
        const QByteArray qml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Attachments
Rectangle {
    color: Theme.colors.background
    property var flaky
    property var gone
    Column {
        x: 12; y: 12
        spacing: 12
        AttachmentBody { objectName: "body-flaky"; attachment: flaky }
        AttachmentBody { objectName: "body-gone"; attachment: gone }
    }
}
)";
        test::QmlScene scene(*engine, qml, {340, 420});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("flaky", QVariant::fromValue(flaky));
        scene.root()->setProperty("gone", QVariant::fromValue(gone));
        QQuickItem *flakyBody = scene.find(u"body-flaky"_s);
        QQuickItem *goneBody = scene.find(u"body-gone"_s);
        QVERIFY(flakyBody && goneBody);
        // An item that was never created and one that is hidden both count as not shown.
        // isVisible() also takes hidden parents into account.
        const auto shown = [](QQuickItem *body, const QString &name) {
            auto *item = body->findChild<QQuickItem *>(name);
            return item && item->isVisible();
        };
        // Both failures must have arrived first. Checked earlier, the missing button on the
        // refused picture would prove nothing.
        QVERIFY(test::runUntil([&] {
            return shown(flakyBody, u"attachment-picture-retry"_s) &&
                   shown(goneBody, u"attachment-picture-fallback"_s);
        }));
        QVERIFY(!shown(goneBody, u"attachment-picture-retry"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"attachment_picture_retry"_s);

        auto *retry = flakyBody->findChild<QQuickItem *>(u"attachment-picture-retry"_s);
        // The click takes window coordinates, so the middle of the button is converted from its
        // own.
        const QPointF centre = retry->mapToScene(QPointF(retry->width() / 2, retry->height() / 2));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
        QVERIFY(test::runUntil([&] { return shown(flakyBody, u"attachment-picture-image"_s); }));
        // A button left over the picture would offer a retry of something that has succeeded.
        QVERIFY(!shown(flakyBody, u"attachment-picture-retry"_s));
        m_scope->setParent(m_holder.get());
    }

    // Two ways of having nothing to download with: a scope whose token is gone, and no scope at
    // all.
    void fileRowWithoutTokenOrScope() {
        m_token.reset();
        Attachment a = record(u"f3"_s, u"application/pdf"_s, u"/v1/x"_s);
        auto *signedOut = make<FileRowState>(a);
        QCOMPARE(signedOut->glyph(), QString(QChar(57522)));
        signedOut->save({});
        // Checked without running the event loop: the save gives up at once, before it would count
        // as saving.
        QVERIFY(!signedOut->saving());
        QCOMPARE(m_rig->backend.requests().size(), 0);

        // Made without a parent, so there is no scope for it to find. It is set up in the same
        // order as in make(), and shows another glyph and takes no clicks.
        FileRowState orphan;
        orphan.setAttachment(QVariant::fromValue(a));
        orphan.componentComplete();
        QCOMPARE(orphan.glyph(), QString(QChar(57645)));
        QVERIFY(!orphan.interactive());
    }
};

// Supplies main() with the application object, whose event loop the downloads, the timers and the
// scenes run on.
QTEST_MAIN(TestAttachmentBody)
#include "test_attachment_body.moc"
