/*
 * Tests the photo viewer in layers: plain functions for format and file name, PhotoViewerState on
 * its own in a fixed view, and whole pages opened over a root pages layer. Picture bytes are put
 * into the rig's fake backend by stored(), and viewers load them back by the returned path through
 * the downloader held by AttachmentsScope. Saved copies end up in a recording saver whose answer
 * the tests choose. Qt Test runs init and cleanup around every test function and data row, so each
 * starts with a new rig, downloader, holder and scope. Loading, zooming, saving and page changes
 * are awaited with runUntil.
 */
#include "core/ui/attachments_scope.h"
#include "core/ui/root_pages.h"
#include "features/attachments/data/attachment_downloader.h"
#include "features/attachments/presentation/photo_naming.h"
#include "features/attachments/presentation/photo_viewer_state.h"
#include "features/attachments/presentation/picture_state.h"
#include "picture_fixture.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"
#include "uploads_rig.h"

#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using test::png;
using test::RecordingSaver;

namespace {

// The text gives the page something to cover, so screenshots show whether the viewer hides what
// lies beneath it. RootPagesLayer is where the opened pages appear.
const QByteArray layerQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
Rectangle {
    color: Theme.colors.background
    Text { x: 20; y: 120; text: "Переписка под просмотром"; color: Theme.colors.textPrimary; font.pixelSize: 28 }
    RootPagesLayer { anchors.fill: parent }
}
)";

// Just a JPEG opening followed by filler: enough to recognise the format, but not a picture that
// can be decoded.
QByteArray jpegBytes() {
    return QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(20, 'x');
}
// The length is passed explicitly because the header contains zero bytes, at which the plain
// string constructor would stop: 4 for RIFF, 4 for the size, 4 for WEBP and 4 for "VP8 " make 16.
QByteArray webpBytes() {
    return QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16);
}

// Depth-first search by object name that also returns invisible items, so a caller that needs the
// item on screen has to check isVisible itself.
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

// Allows each channel to be off by at most 2: a red of 0xe0 (224) matches 222 to 226. Alpha is not
// compared.
bool nearColour(const QColor &actual, const QColor &expected) {
    return qAbs(actual.red() - expected.red()) <= 2 &&
           qAbs(actual.green() - expected.green()) <= 2 &&
           qAbs(actual.blue() - expected.blue()) <= 2;
}

} // namespace

// The photo viewer: naming a saved copy by the real format, loading,
// double-tap zoom, swipe and click-beside closing, saving, and the page on
// the root pages.
class TestPhotoViewer : public QObject {
    Q_OBJECT

    std::unique_ptr<test::UploadsRig> m_rig;
    // Holds a pointer to the rig's client, so it is declared after m_rig and has to be destroyed
    // before it.
    std::unique_ptr<AttachmentDownloader> m_downloader;
    // The scope gets the address of this object, so a test can change the answer or outcome at any
    // time after init, and assigning a fresh value keeps the pointer valid.
    RecordingSaver m_saver;
    // Read through a lambda whenever the scope asks for it; an empty value means signed out.
    std::optional<QString> m_token = u"tok"_s;
    // Parent of the scope and of the viewers created directly by the tests, so resetting it
    // deletes them together.
    std::unique_ptr<QObject> m_holder;
    AttachmentsScope *m_scope = nullptr;

    // Uploads the bytes and returns the relative download path; an id of "7" would give
    // /v1/attachments/7/download. The upload is always declared as p.png of type image/png,
    // whatever the bytes are.
    QString stored(const QByteArray &bytes) {
        const QString id = m_rig->uploads.addFile(u"u1"_s, u"p.png"_s, u"image/png"_s, bytes);
        return u"/v1/attachments/"_s + id + u"/download"_s;
    }
    // A viewer of a 200 × 100 picture in a 400 × 300 view, loaded.
    PhotoViewerState *shownViewer(const QByteArray &bytes = png(200, 100)) {
        auto *viewer = new PhotoViewerState(m_holder.get());
        viewer->setUrl(stored(bytes));
        viewer->setTitle(u"Анна"_s);
        viewer->setProperty("viewWidth", 400);
        viewer->setProperty("viewHeight", 300);
        // The properties are set before componentComplete, the order in which QML would do it, so
        // that loading starts with the address and view size known.
        viewer->componentComplete();
        // QVERIFY contains a plain return on failure, which does not compile in a function that
        // returns a pointer, hence the void lambda. The wait ends on any phase other than Loading,
        // so a viewer showing an error message is returned as well.
        [viewer] {
            QVERIFY(
                test::runUntil([viewer] { return viewer->phase() != PhotoViewerState::Loading; }));
        }();
        return viewer;
    }

private Q_SLOTS:
    void init() {
        m_rig = std::make_unique<test::UploadsRig>();
        m_downloader =
            std::make_unique<AttachmentDownloader>(&m_rig->client, m_rig->backend.baseUrl());
        m_holder = std::make_unique<QObject>();
        // Constructed last, since it takes the downloader, the saver and the holder as its parent.
        m_scope = new AttachmentsScope(
            m_downloader.get(), &m_saver, nullptr, [this] { return m_token; },
            m_rig->backend.baseUrl(), m_holder.get());
        m_saver = {};
        m_token = u"tok"_s;
    }
    // Tears down in reverse order of dependency: first the scope and viewers that use the
    // downloader, then the downloader that uses the rig's client, then the rig.
    void cleanup() {
        m_holder.reset();
        m_downloader.reset();
        m_rig.reset();
    }

    void formatSniffing() {
        QCOMPARE(pictureTypeOf(png(2, 2)), std::optional<QString>(u"image/png"_s));
        QCOMPARE(pictureTypeOf(jpegBytes()), std::optional<QString>(u"image/jpeg"_s));
        QCOMPARE(pictureTypeOf(webpBytes()), std::optional<QString>(u"image/webp"_s));
        // A RIFF container alone is not enough: WAVE files begin the same way, so the tag at
        // offset 8 has to be checked as well.
        QCOMPARE(pictureTypeOf(QByteArray("RIFF\0\0\0\0WAVE", 12)), std::nullopt);
        // Input shorter than a signature must give no type instead of a guess or a read past the
        // end.
        QCOMPARE(pictureTypeOf(QByteArray("\xFF\xD8", 2)), std::nullopt);
        QCOMPARE(pictureTypeOf(QByteArray()), std::nullopt);
    }

    void savedName_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("fileName"); // "-" for none
        QTest::addColumn<QString>("expected");
        // The real format decides the extension: PNG bytes named photo.jpg are saved as photo.png.
        // The next two rows show that an extension already fitting the format is kept as written,
        // including its case and the variant jpe.
        QTest::newRow("png named jpg") << png(2, 2) << u"t"_s << u"photo.jpg"_s << u"photo.png"_s;
        QTest::newRow("jpeg upper JPG") << jpegBytes() << u"t"_s << u"IMG.JPG"_s << u"IMG.JPG"_s;
        QTest::newRow("jpeg jpe") << jpegBytes() << u"t"_s << u"a.jpe"_s << u"a.jpe"_s;
        QTest::newRow("avatar by title")
            << png(2, 2) << u"Анна Петрова"_s << u"-"_s << u"Анна Петрова.png"_s;
        // A title is not a file name, so its ending is not treated as an extension: "x.webp" gets
        // a second .webp appended.
        QTest::newRow("title with extension")
            << webpBytes() << u"x.webp"_s << u"-"_s << u"x.webp.webp"_s;
        QTest::newRow("unknown keeps name")
            << QByteArray("GIF89a") << u"t"_s << u"anim.gif"_s << u"anim.gif"_s;
        QTest::newRow("unknown title") << QByteArray("GIF89a") << u"Кот"_s << u"-"_s << u"Кот"_s;
        // The leading dot does not start an extension here. It is dropped, so the copy is not a
        // hidden file, and the extension is added to what remains.
        QTest::newRow("leading dot only") << png(2, 2) << u"t"_s << u".hidden"_s << u"hidden.png"_s;
        QTest::newRow("no extension") << jpegBytes() << u"t"_s << u"scan"_s << u"scan.jpg"_s;
    }
    void savedName() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, title);
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        // A missing file name differs from an empty one: with nullopt the title is used instead.
        // The dash in the table stands for that case.
        const std::optional<QString> given =
            fileName == u"-"_s ? std::nullopt : std::optional<QString>(fileName);
        QCOMPARE(savedPictureName(bytes, title, given), expected);
    }

    void loadingFailures() {
        m_token.reset();
        PhotoViewerState signedOut(m_holder.get());
        signedOut.setUrl(u"/v1/x"_s);
        signedOut.componentComplete();
        // Without a token the failure is known at once, so the phase is checked without waiting,
        // and the backend must not have seen a single request.
        QCOMPARE(signedOut.phase(), PhotoViewerState::Message);
        QCOMPARE(signedOut.messageText(), u"Файл недоступен"_s);
        QCOMPARE(m_rig->backend.requests().size(), 0);
        m_token = u"tok"_s;
        PhotoViewerState *broken = shownViewer("not a picture");
        QCOMPARE(broken->phase(), PhotoViewerState::Message);
        QCOMPARE(broken->messageText(), u"Не удалось показать изображение"_s);
        QVERIFY(!broken->canSave() == false); // the bytes are there to save
    }

    void doubleTapZoomsAboutThePointAndBack() {
        PhotoViewerState *viewer = shownViewer();
        // A picture smaller than the view keeps its size and is centred: (400 - 200) / 2 = 100 and
        // (300 - 100) / 2 = 100.
        QCOMPARE(viewer->pictureRect(), QRectF(100, 100, 200, 100));
        // The picture's right edge.
        viewer->doubleTap(299, 150);
        QVERIFY(viewer->zoomRunning());
        QVERIFY(test::runUntil([viewer] { return !viewer->zoomRunning(); }));
        QCOMPARE(viewer->scale(), 2.5);
        // A point p is drawn at p × scale + translate. Keeping it in place at scale 2.5 needs
        // translate = p - 2.5p = -1.5p, so for x = 299 the shift is -448.5.
        QCOMPARE(viewer->translateX(), -1.5 * 299);
        QCOMPARE(viewer->translateY(), -1.5 * 150);
        QVERIFY(!viewer->fitted());
        // The tapped point stays where it was.
        QCOMPARE(viewer->translateX() + 2.5 * 299, 299.0);
        // When zoomed, a double tap returns to the fitted view wherever it lands, here at a point
        // far from the first one.
        viewer->doubleTap(10, 10);
        QVERIFY(test::runUntil([viewer] { return !viewer->zoomRunning(); }));
        QCOMPARE(viewer->scale(), 1.0);
        QCOMPARE(viewer->translateX(), 0.0);
        QVERIFY(viewer->fitted());
    }

    // Distance and speed each suffice to close. The limit for a slow drag lies above 100 and at or
    // below 120 px, while a short drag has to be faster than 700 px/s, so exactly 700 springs
    // back.
    void swipeDown_data() {
        QTest::addColumn<double>("distance");
        QTest::addColumn<double>("velocity");
        QTest::addColumn<bool>("closes");
        QTest::newRow("100 px slow stays") << 100.0 << 0.0 << false;
        QTest::newRow("120 px closes") << 120.0 << 0.0 << true;
        QTest::newRow("flick closes") << 30.0 << 800.0 << true;
        QTest::newRow("700 px/s exactly stays") << 30.0 << 700.0 << false;
    }
    void swipeDown() {
        QFETCH(double, distance);
        QFETCH(double, velocity);
        QFETCH(bool, closes);
        PhotoViewerState *viewer = shownViewer();
        QSignalSpy closed(viewer, &PhotoViewerState::closeRequested);
        viewer->dragBy(0, distance);
        QCOMPARE(viewer->dragOffset(), distance);
        viewer->dragEnd(velocity);
        // The request to close is expected synchronously from dragEnd. If the viewer stays open,
        // the offset has to return to zero so the picture is back in place.
        QCOMPARE(closed.size(), closes ? 1 : 0);
        if (!closes)
            QCOMPARE(viewer->dragOffset(), 0.0);
    }

    void swipeLimitsAndZoomedDrags() {
        PhotoViewerState *viewer = shownViewer();
        // Dragging up does not move the fitted picture: the offset stops at 0 and does not go
        // negative.
        viewer->dragBy(0, -50);
        QCOMPARE(viewer->dragOffset(), 0.0);
        viewer->dragBy(0, 240);
        // The expected value fits a fade over 400 px: 1 - 240 / 400 = 0.4.
        QCOMPARE(viewer->pictureOpacity(), 0.4);
        // Drags add up, so this would reach 240 + 500 = 740, but the offset is capped at 400.
        viewer->dragBy(0, 500);
        QCOMPARE(viewer->dragOffset(), 400.0);
        viewer->dragEnd(0);
        QSignalSpy closed(viewer, &PhotoViewerState::closeRequested);

        PhotoViewerState *zoomed = shownViewer();
        zoomed->doubleTap(200, 150);
        QVERIFY(test::runUntil([zoomed] { return !zoomed->zoomRunning(); }));
        // Zooming about the centre gives -1.5 × 150 = -225 vertically, so a drag of 150 moves it
        // to -75, which still leaves the view covered.
        const double y = zoomed->translateY();
        zoomed->dragBy(0, 150);
        QCOMPARE(zoomed->dragOffset(), 0.0);
        // The drag pans instead.
        QCOMPARE(zoomed->translateY(), y + 150);
    }

    // The fitted picture covers x from 100 to 300 and y from 100 to 200. A press at x = 300
    // already counts as beside, so the right edge is exclusive, and a pointer that moves 20 px
    // between press and release is not a click.
    void clickBesideThePictureCloses_data() {
        QTest::addColumn<QPointF>("down");
        QTest::addColumn<QPointF>("up");
        QTest::addColumn<bool>("closes");
        QTest::newRow("10 px beside") << QPointF(90, 150) << QPointF(90, 150) << true;
        QTest::newRow("at the right edge") << QPointF(300, 150) << QPointF(300, 150) << true;
        QTest::newRow("moved 20 px") << QPointF(90, 150) << QPointF(70, 150) << false;
        QTest::newRow("on the picture") << QPointF(200, 150) << QPointF(200, 150) << false;
    }
    void clickBesideThePictureCloses() {
        QFETCH(QPointF, down);
        QFETCH(QPointF, up);
        QFETCH(bool, closes);
        PhotoViewerState *viewer = shownViewer();
        QSignalSpy closed(viewer, &PhotoViewerState::closeRequested);
        viewer->pointerDown(down.x(), down.y());
        viewer->pointerUp(up.x(), up.y());
        // The close is held back for besideCloseMs so that a second press can still turn the click
        // into a double tap; nothing may be emitted on release. The extra 60 ms in the wait give
        // the timer some slack.
        QCOMPARE(closed.size(), 0);
        QTest::qWait(PhotoViewerState::besideCloseMs + 60);
        QCOMPARE(closed.size(), closes ? 1 : 0);
    }

    void secondPressCancelsThePendingClose() {
        PhotoViewerState *viewer = shownViewer();
        QSignalSpy closed(viewer, &PhotoViewerState::closeRequested);
        viewer->pointerDown(50, 50);
        viewer->pointerUp(50, 50);
        // The second press lands on the picture and is not released yet, so the press alone has to
        // cancel the pending close.
        viewer->pointerDown(200, 150);
        QTest::qWait(PhotoViewerState::besideCloseMs + 60);
        QCOMPARE(closed.size(), 0);
        // Zoomed, the box grows: a point beside the fitted box is on it.
        viewer->pointerUp(200, 150);
        viewer->doubleTap(200, 150);
        QVERIFY(test::runUntil([viewer] { return !viewer->zoomRunning(); }));
        // At 2.5 times about the centre the box spans x from 200 - 250 = -50 to 450, so x = 90,
        // which lies beside the fitted picture, is now on it and must not close the viewer.
        viewer->pointerDown(90, 150);
        viewer->pointerUp(90, 150);
        QTest::qWait(PhotoViewerState::besideCloseMs + 60);
        QCOMPARE(closed.size(), 0);
    }

    void saveNamesTheCopyAndShowsThePill() {
        m_saver.answer = u"/home/u/Загрузки/photo.png"_s;
        PhotoViewerState *viewer = shownViewer();
        viewer->setFileName(u"photo.jpg"_s);
        viewer->save({});
        QVERIFY(viewer->saving());
        QVERIFY(!viewer->canSave());
        // A second call while the first is still running must be ignored; the count of one saved
        // copy below proves it.
        viewer->save({});
        QVERIFY(test::runUntil([viewer] { return !viewer->saving(); }));
        QCOMPARE(m_saver.saved.size(), 1);
        QCOMPARE(m_saver.saved.first().fileName, u"photo.png"_s);
        QCOMPARE(m_saver.saved.first().mimeType, u"image/png"_s);
        QCOMPARE(viewer->pillText(), u"Фото сохранено: /home/u/Загрузки/photo.png"_s);

        // Without a path from the saver the save still counts as successful, and the message
        // simply leaves the location out.
        m_saver.answer.reset();
        viewer->save({});
        QVERIFY(test::runUntil([viewer] { return !viewer->saving(); }));
        QCOMPARE(viewer->pillText(), u"Фото сохранено"_s);

        m_saver.outcome = RecordingSaver::Outcome::SaveFails;
        viewer->save({});
        QVERIFY(test::runUntil([viewer] { return !viewer->saving(); }));
        QCOMPARE(viewer->pillText(), u"Не удалось сохранить файл"_s);
    }

    void galleryOrTheSingleViewer() {
        auto engine = test::makeQmlEngine();
        // The scope is parented to the engine while the scene runs and goes back to m_holder at
        // the end, since a parent deletes its children and the engine does not outlive this
        // function.
        m_scope->setParent(engine.get());
        test::QmlScene scene(*engine, layerQml, {640, 480});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        RootPages *pages = RootPages::of(engine.get());
        // Makes an attachment with its own uploaded picture. Both the upload and the scan status
        // are set to ready, so the file counts as available.
        auto picture = [this](const QString &id, QColor colour) {
            Attachment a;
            a.id = id;
            a.fileName = id + u".png"_s;
            a.mimeType = u"image/png"_s;
            a.downloadUrl = stored(png(320, 240, colour));
            a.status = UploadStatus::ready;
            a.scanStatus = ScanStatus::ready;
            return a;
        };
        const Attachment first = picture(u"g1"_s, Qt::darkCyan);
        const Attachment second = picture(u"g2"_s, QColor(0xe0, 0x8a, 0x3a));
        // Shares its bytes and address with the first picture and differs in id and type alone, so
        // the choice of the player has to come from the MIME type.
        Attachment video = first;
        video.id = u"v1"_s;
        video.mimeType = u"video/mp4"_s;

        // One picture, or one not in the list: the single viewer.
        QVERIFY(showPhotoGallery(scene.root(), {first}, first));
        QVERIFY(test::runUntil([&] { return findItem(scene.root(), u"photo-viewer"_s); }));
        QVERIFY(!findItem(scene.root(), u"photo-gallery"_s));
        pages->pop();
        // The list holds two pictures, but g3 is not among them, so there is no page to start on
        // and the single viewer is used.
        QVERIFY(showPhotoGallery(scene.root(), {first, second}, picture(u"g3"_s, Qt::red)));
        QVERIFY(!findItem(scene.root(), u"photo-gallery"_s));
        pages->pop();
        // A lone video opens the player.
        QVERIFY(showPhotoGallery(scene.root(), {video}, video));
        QVERIFY(test::runUntil([&] { return findItem(scene.root(), u"video-player"_s); }));
        pages->pop();
        QVERIFY(test::runUntil([&] { return pages->count() == 0; }));

        QVERIFY(showPhotoGallery(scene.root(), {first, second, video}, second));
        QQuickItem *pager = nullptr;
        // The pager is created after the call returns, so both its existence and its index are
        // polled. The second attachment was asked for, hence index 1.
        QVERIFY(test::runUntil([&] {
            pager = findItem(scene.root(), u"photo-gallery-pager"_s);
            return pager && pager->property("currentIndex").toInt() == 1;
        }));
        QVERIFY(test::runUntil([&] {
            // The picture is looked up inside the page of g2, so that one on a neighbouring page
            // cannot satisfy the check.
            QQuickItem *page = findItem(scene.root(), u"photo-gallery-page-g2"_s);
            QQuickItem *shown = page ? findItem(page, u"photo-viewer-picture"_s) : nullptr;
            return shown && shown->isVisible();
        }));
        // The page fades in: wait for it to settle, however busy the machine.
        // Scaling may move a channel by one.
        const QColor expected(0xe0, 0x8a, 0x3a);
        QVERIFY(test::runUntil([&] {
            const QImage shot = test::saveScreenshot(*scene.window(), u"photo_gallery"_s);
            // (320, 240) is the middle of the 640 × 480 window and lies well inside a centred
            // picture, away from edges blended by scaling.
            const QColor centre = test::pixelAt(shot, {320, 240});
            return nearColour(centre, expected);
        }));
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QCOMPARE(pages->count(), 0);
        m_scope->setParent(m_holder.get());
    }

    void viewerPageInBothPalettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void viewerPageInBothPalettes() {
        QFETCH(bool, dark);
        const QString suffix = dark ? u"_dark"_s : u"_light"_s;
        test::ScreenFixture screen;
        screen.setUpScreen(dark);
        auto &engine = screen.m_engine;
        m_scope->setParent(engine.get());
        test::QmlScene scene(*engine, layerQml, {640, 480});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));

        // Nothing for an empty address.
        QVERIFY(!showPhotoViewer(scene.root(), QString(), u"x"_s));
        QCOMPARE(RootPages::of(engine.get())->count(), 0);

        // A picture in a message opens the viewer on the full file.
        Attachment a;
        a.id = u"viewer-a"_s;
        a.fileName = u"Закат над заливом.png"_s;
        a.mimeType = u"image/png"_s;
        a.downloadUrl = stored(png(480, 320, QColor(0xe0, 0x8a, 0x3a)));
        a.status = UploadStatus::ready;
        a.scanStatus = ScanStatus::ready;
        // Parented to the scene root, so it belongs to the scene and is deleted along with it.
        auto *picture = new PictureState(scene.root());
        picture->setAttachment(QVariant::fromValue(a));
        picture->open();
        QCOMPARE(RootPages::of(engine.get())->count(), 1);
        QQuickItem *viewer = nullptr;
        // The viewer item can be found before its picture has loaded, so the wait goes on until
        // its state reports Shown.
        QVERIFY(test::runUntil([&] {
            viewer = findItem(scene.root(), u"photo-viewer"_s);
            return viewer &&
                   viewer->property("state").value<QObject *>()->property("phase").toInt() ==
                       PhotoViewerState::Shown;
        }));
        // Scaling may move a channel by one, and the fade may still be settling.
        QVERIFY(test::runUntil([&] {
            const QImage shot = test::saveScreenshot(*scene.window(), u"photo_viewer"_s + suffix);
            return nearColour(test::pixelAt(shot, {320, 240}), QColor(0xe0, 0x8a, 0x3a));
        }));

        auto *state =
            qobject_cast<PhotoViewerState *>(viewer->property("state").value<QObject *>());
        m_saver.answer = u"/home/u/Загрузки/Закат над заливом.png"_s;
        state->save({});
        QVERIFY(test::runUntil([state] { return !state->saving(); }));
        // Zooms about the centre of the window right after saving, so that one screenshot captures
        // both the zoomed picture and the save message.
        state->doubleTap(320, 240);
        QVERIFY(test::runUntil([state] { return !state->zoomRunning(); }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"photo_viewer_zoomed_saved"_s + suffix);

        // Escape closes it.
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QCOMPARE(RootPages::of(engine.get())->count(), 0);

        // A failed download shows its text.
        m_rig->backend.route("GET", u"/v1/gone"_s, test::FakeResponse::error(404, u"x"_s));
        showPhotoViewer(scene.root(), u"/v1/gone"_s, u"Старое фото"_s);
        QVERIFY(test::runUntil([&] {
            QQuickItem *message = findItem(scene.root(), u"photo-viewer-message"_s);
            return message && message->isVisible();
        }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"photo_viewer_failed"_s + suffix);
        // Leaves no page open before the scope is handed back to m_holder, while the engine and
        // the scene still exist.
        RootPages::of(engine.get())->pop();
        m_scope->setParent(m_holder.get());
    }
};

QTEST_MAIN(TestPhotoViewer)
#include "test_photo_viewer.moc"
