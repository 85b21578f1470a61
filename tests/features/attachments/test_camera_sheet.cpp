/*
 * Tests the camera page without needing a camera. FakeCamera scripts how each facing opens and
 * hands out FakeStream objects, which record captures and stops, so a test can check what
 * CameraSheetState did to the hardware side. The state is driven by load, shoot, again, flip, use
 * and close, with settled() letting the asynchronous opening finish in between. cameraPage repeats
 * the main path through the QML page, and where the machine has no camera the real device class is
 * tried too.
 */
#include "core/ui/root_pages.h"
#include "features/attachments/data/attachment_sources.h"
#include "features/attachments/data/picked_bytes.h"
#include "features/attachments/presentation/camera_capture.h"
#include "features/attachments/presentation/camera_sheet_state.h"
#include "picture_fixture.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QCameraDevice>
#include <QCoroTimer>
#include <QFile>
#include <QMediaDevices>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Pages opened by takePhotograph appear in the RootPagesLayer of this scene.
const QByteArray layerQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
Rectangle {
    color: Theme.colors.background
    RootPagesLayer { anchors.fill: parent }
}
)";

// Stands in for a live camera. Its flags are public so that a test can break it or inspect it
// while the sheet is using it.
class FakeStream final : public CameraStream {
public:
    bool stopped = false;
    bool captureFails = false;
    int captures = 0;
    // There are no frames to show, so the sink is ignored.
    void setVideoSink(QVideoSink *) override {}
    QCoro::Task<QByteArray> capture() override {
        // Counted before the pause, so a second capture that overlaps the first would show up even
        // if neither had finished.
        ++captures;
        // The short sleep keeps the capture pending, which gives a second press of the shutter
        // something to collide with.
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // The exception surfaces where the capture is awaited, as a real failure to grab a frame
        // would.
        if (captureFails)
            throw std::runtime_error("no frame");
        co_return test::png(320, 240, QColor(0xd6, 0x5a, 0x45));
    }
    QCoro::Task<void> stop() override {
        stopped = true;
        co_return;
    }
};

// Answers each open from a script per facing; an open may be held until
// released.
class FakeCamera final : public CameraCapture {
public:
    // Affects just the hint that another camera exists. Whether a facing really opens is decided
    // by the refusals below.
    int cameras = 1;
    // Empty means that the facing opens. By default the front one does and the back one is
    // missing, as on a machine with a single camera.
    std::optional<CameraRefusal> frontRefusal;
    std::optional<CameraRefusal> backRefusal = CameraRefusal::missing;
    // While set, open() stays suspended until `released`, so a test can act in the middle of an
    // opening.
    bool hold = false;
    bool released = false;
    // Records attempts in order, including the refused ones, whereas `streams` grows on success
    // alone.
    QList<CameraFacing> opened;
    // Shared with the sheet, so `stopped` can still be read after the sheet has let go of a stream
    // or been destroyed.
    std::vector<std::shared_ptr<FakeStream>> streams;

    QCoro::Task<CameraSession> open(CameraFacing facing) override {
        opened << facing;
        // The facing is already logged at this point, but the refusal is read after the hold, so
        // it reflects the script at the time of release.
        while (hold && !released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        const auto refusal = facing == CameraFacing::front ? frontRefusal : backRefusal;
        // A refused session has no stream and reports no other camera.
        if (refusal)
            co_return CameraSession{nullptr, refusal, false};
        auto stream = std::make_shared<FakeStream>();
        streams.push_back(stream);
        co_return CameraSession{stream, std::nullopt, cameras > 1};
    }
};

// Depth-first search through the visual tree; null when the name is absent or the start is null.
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

// False means the wait ran out. Both flags are watched because the first opening and a later flip
// are tracked separately.
bool settled(CameraSheetState &sheet) {
    return test::runUntil([&sheet] { return !sheet.opening() && !sheet.switching(); });
}

} // namespace

// The camera page over a scripted camera, the machine's camera where there
// is none, and a photograph as a file.
class TestCameraSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusalTexts_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("refusal");
        QTest::newRow("not allowed") << u"NotAllowedError"_s << int(CameraRefusal::denied);
        QTest::newRow("permission")
            << u"Permission to use the camera"_s << int(CameraRefusal::denied);
        // The text matches both the denied and the missing wording, so this row fixes the order:
        // denied is decided first.
        QTest::newRow("denied wins") << u"Access denied: NotFound"_s << int(CameraRefusal::denied);
        QTest::newRow("not found") << u"NotFoundError"_s << int(CameraRefusal::missing);
        QTest::newRow("no device") << u"No device available"_s << int(CameraRefusal::missing);
        // A camera that cannot be read counts as missing, while the free text in the next row
        // matches neither group and falls back to failed.
        QTest::newRow("busy") << u"NotReadableError"_s << int(CameraRefusal::missing);
        QTest::newRow("other") << u"Camera is in use"_s << int(CameraRefusal::failed);
    }
    void refusalTexts() {
        QFETCH(QString, failure);
        QFETCH(int, refusal);
        QCOMPARE(int(cameraRefusalOf(failure)), refusal);
    }

    void aMachineWithoutCameraHasNone() {
        // The expected refusal holds only on a machine without video inputs, so elsewhere the test
        // is skipped and not failed.
        if (!QMediaDevices::videoInputs().isEmpty())
            QSKIP("this machine has a camera");
        DeviceCameraCapture camera;
        const CameraSession session = test::awaitTask(camera.open());
        QVERIFY(!session.stream);
        QCOMPARE(session.refusal, std::optional<CameraRefusal>(CameraRefusal::missing));
        QVERIFY(!session.hasAnother);
    }

    void oneCameraShootRetakeUse() {
        auto camera = std::make_shared<FakeCamera>();
        CameraSheetState sheet;
        sheet.setCamera(camera);
        // Before load() nothing has been opened, and the sheet already shows the spinner instead
        // of an empty preview.
        QCOMPARE(sheet.view(), CameraSheetState::Spinner);
        sheet.load();
        QVERIFY(settled(sheet));
        QCOMPARE(sheet.view(), CameraSheetState::Preview);
        QVERIFY(sheet.shutterShown());
        QVERIFY(!sheet.switchShown());
        // The front camera opens first, and its picture is mirrored; the back one is not, as the
        // switching test shows.
        QVERIFY(sheet.mirrored());

        QSignalSpy finished(&sheet, &CameraSheetState::finished);
        // The second press comes while the first capture is still asleep and must be ignored, so
        // the stream counts one capture.
        sheet.shoot();
        sheet.shoot();
        QVERIFY(test::runUntil([&] { return sheet.hasPhoto(); }));
        QCOMPARE(camera->streams.front()->captures, 1);
        QCOMPARE(sheet.view(), CameraSheetState::Shot);
        QVERIFY(!sheet.shutterShown());
        // Retaking drops the photo but keeps the stream, which is why the camera has still been
        // opened just once.
        sheet.again();
        QCOMPARE(sheet.view(), CameraSheetState::Preview);
        QCOMPARE(camera->opened.size(), 1);
        sheet.shoot();
        QVERIFY(test::runUntil([&] { return sheet.hasPhoto(); }));
        sheet.use();
        // The result is sent from within use(), so no wait is needed. Stopping the stream is a
        // task of its own and is waited for below.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!QImage::fromData(finished.first().first().toByteArray()).isNull());
        QVERIFY(test::runUntil([&] { return camera->streams.front()->stopped; }));
    }

    void aFailedCaptureKeepsThePreview() {
        auto camera = std::make_shared<FakeCamera>();
        CameraSheetState sheet;
        sheet.setCamera(camera);
        sheet.load();
        QVERIFY(settled(sheet));
        // The stream exists only after the opening, so the failure is scripted here and not before
        // load().
        camera->streams.front()->captureFails = true;
        sheet.shoot();
        // No photo will come, so the end of the capture is the thing to wait for. The sheet must
        // leave the capturing state after an exception, or the shutter would stay dead.
        QVERIFY(test::runUntil([&] { return !sheet.capturing(); }));
        QVERIFY(!sheet.hasPhoto());
        QCOMPARE(sheet.view(), CameraSheetState::Preview);
        QVERIFY(sheet.shutterShown());
    }

    void refusedPages_data() {
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("text");
        QTest::newRow("denied") << int(CameraRefusal::denied)
                                << u"Нет доступа к камере. Разрешите его в настройках телефона и "
                                   u"попробуйте снова."_s;
        QTest::newRow("missing") << int(CameraRefusal::missing) << u"Камеру не нашли."_s;
        QTest::newRow("failed") << int(CameraRefusal::failed)
                                << u"Не удалось включить камеру. Попробуйте ещё раз."_s;
    }
    void refusedPages() {
        QFETCH(int, refusal);
        QFETCH(QString, text);
        auto camera = std::make_shared<FakeCamera>();
        // Only the front facing is scripted, because the sheet opens that one first and its
        // refusal is what gets shown.
        camera->frontRefusal = CameraRefusal(refusal);
        CameraSheetState sheet;
        sheet.setCamera(camera);
        sheet.load();
        QVERIFY(settled(sheet));
        QCOMPARE(sheet.view(), CameraSheetState::Refusal);
        QCOMPARE(sheet.refusalText(), text);
        QVERIFY(!sheet.shutterShown());
        QVERIFY(!sheet.switchShown());
    }

    void switching() {
        auto camera = std::make_shared<FakeCamera>();
        camera->cameras = 2;
        // The back camera is missing by default, so a switch can succeed only after this is
        // cleared.
        camera->backRefusal.reset();
        CameraSheetState sheet;
        sheet.setCamera(camera);
        sheet.load();
        QVERIFY(settled(sheet));
        QVERIFY(sheet.switchShown());
        // The tooltip names the camera that a press would switch to, not the one in use, so it
        // changes with each successful flip.
        QCOMPARE(sheet.switchTooltip(), u"Задняя камера"_s);
        sheet.flip();
        QVERIFY(settled(sheet));
        QCOMPARE(sheet.facing(), CameraFacing::back);
        QCOMPARE(sheet.switchTooltip(), u"Передняя камера"_s);
        QVERIFY(!sheet.mirrored());
        // The earlier stream has to be released on a switch, or two cameras would stay on at once.
        QVERIFY(camera->streams.front()->stopped);

        // The other camera fails: back to the one in use.
        camera->frontRefusal = CameraRefusal::failed;
        camera->backRefusal.reset();
        // Front is tried and refuses, so the sheet opens back again and ends where it started,
        // with a preview and no refusal.
        sheet.flip();
        QVERIFY(settled(sheet));
        QCOMPARE(sheet.facing(), CameraFacing::back);
        QCOMPARE(sheet.view(), CameraSheetState::Preview);
        // In order: the load, the first flip, the refused flip and the return. The fourth entry
        // shows that returning means a fresh open, not reuse of the old stream.
        QCOMPARE(camera->opened, (QList<CameraFacing>{CameraFacing::front, CameraFacing::back,
                                                      CameraFacing::front, CameraFacing::back}));

        // Both fail: the refusal shows.
        camera->backRefusal = CameraRefusal::denied;
        // Front still refuses from the step before, and now the way back is refused as well. The
        // sheet shows the reason of the last attempt, denied, and not the earlier failed.
        sheet.flip();
        QVERIFY(settled(sheet));
        QCOMPARE(sheet.view(), CameraSheetState::Refusal);
        QCOMPARE(sheet.refusal(), std::optional<CameraRefusal>(CameraRefusal::denied));
        // Three streams were handed out: front, back and back reopened. With the refusal on screen
        // none of them may keep running.
        for (const auto &stream : camera->streams)
            QVERIFY(stream->stopped);
    }

    void closingWhileOpeningLeavesNoStream() {
        auto camera = std::make_shared<FakeCamera>();
        camera->hold = true;
        // Held by pointer so that the sheet can be destroyed while its opening is still suspended.
        auto sheet = std::make_unique<CameraSheetState>();
        sheet->setCamera(camera);
        sheet->load();
        QSignalSpy finished(sheet.get(), &CameraSheetState::finished);
        // Closing answers at once with an invalid value and does not wait for the camera.
        sheet->close();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!finished.first().first().isValid());
        // From here on the pending open has no sheet to return to. Once released it still produces
        // a stream, and that stream has to be stopped or the camera would stay on with nobody
        // using it.
        sheet.reset();
        camera->released = true;
        QVERIFY(test::runUntil([&] { return !camera->streams.empty(); }));
        QVERIFY(test::runUntil([&] { return camera->streams.front()->stopped; }));
    }

    void photographsBecomeFiles() {
        QTemporaryDir dir;
        PickedBytes stash(dir.path());
        // Empty bytes give no file, so a caller has to check the result before using it.
        QVERIFY(!photographToFile(stash, QByteArray(), u"avatar.png"_s));
        const auto file = photographToFile(stash, test::png(30, 20), u"avatar.png"_s);
        QVERIFY(file);
        QCOMPARE(file->name, u"avatar.png"_s);
        QCOMPARE(file->mimeType, u"image/png"_s);
        // The dimensions are those of the encoded picture, 30 by 20, and the size is compared with
        // the file on disk.
        QCOMPARE(file->width, std::optional<std::int64_t>(30));
        QCOMPARE(file->height, std::optional<std::int64_t>(20));
        QCOMPARE(QFile(file->locator).size(), file->size);
    }

    void cameraPage_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void cameraPage() {
        QFETCH(bool, dark);
        const QString suffix = dark ? u"_dark"_s : u"_light"_s;
        test::ScreenFixture screen;
        screen.setUpScreen(dark);
        auto &engine = screen.m_engine;
        test::QmlScene scene(*engine, layerQml, {480, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        RootPages *pages = RootPages::of(engine.get());

        // Two cameras: live, then a shot, then sent.
        auto camera = std::make_shared<FakeCamera>();
        camera->cameras = 2;
        // Outer optional: the page has closed. Inner optional: it brought a photograph. Resetting
        // the outer one makes the next wait start afresh.
        std::optional<std::optional<QByteArray>> answer;
        // The running coroutine uses the capture stored in this lambda, so the lambda must outlive
        // it.
        auto taking = [&answer](QCoro::Task<std::optional<QByteArray>> task) -> QCoro::Task<void> {
            answer = co_await std::move(task);
        };
        auto run = taking(takePhotograph(scene.root(), camera));
        CameraSheetState *sheet = nullptr;
        // The page and its state appear only once the layer has built them, so the search is
        // repeated until the preview is live.
        QVERIFY(test::runUntil([&] {
            QQuickItem *page = findItem(scene.root(), u"camera-sheet"_s);
            sheet =
                page ? qobject_cast<CameraSheetState *>(page->property("state").value<QObject *>())
                     : nullptr;
            return sheet && sheet->view() == CameraSheetState::Preview;
        }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"camera_live"_s + suffix);
        QQuickItem *shutter = findItem(scene.root(), u"camera-shutter"_s);
        QVERIFY(shutter && shutter->isVisible());
        QVERIFY(findItem(scene.root(), u"camera-flip"_s)->isVisible());
        // Clicks need window coordinates, hence the mapping from a point inside the button.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          shutter->mapToScene({36, 36}).toPoint());
        // The fake capture takes a moment, so the photo is awaited before the page is checked for
        // its next buttons.
        QVERIFY(test::runUntil([&] { return !sheet->photo().isNull(); }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"camera_shot"_s + suffix);
        QQuickItem *use = findItem(scene.root(), u"camera-use"_s);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          use->mapToScene({use->width() / 2, 22}).toPoint());
        QVERIFY(test::runUntil([&] { return answer.has_value(); }));
        QVERIFY(answer->has_value());
        QCOMPARE(pages->count(), 0);

        // The machine's camera where there is none: the text and the close
        // button only.
        if (QMediaDevices::videoInputs().isEmpty()) {
            answer.reset();
            // Without a camera argument the page uses the machine's own, which is missing in this
            // branch.
            auto none = taking(takePhotograph(scene.root()));
            QVERIFY(test::runUntil([&] {
                QQuickItem *refusal = findItem(scene.root(), u"camera-refusal"_s);
                return refusal && refusal->isVisible();
            }));
            // The shutter and the switch stay in the tree and are merely hidden, so they are found
            // and checked for visibility, not for absence.
            QVERIFY(!findItem(scene.root(), u"camera-shutter"_s)->isVisible());
            QVERIFY(!findItem(scene.root(), u"camera-flip"_s)->isVisible());
            QVERIFY(test::waitSettled(*scene.window()));
            test::saveScreenshot(*scene.window(), u"camera_missing"_s + suffix);
            QQuickItem *close = findItem(scene.root(), u"camera-close"_s);
            QTest::mouseClick(
                scene.window(), Qt::LeftButton, {},
                close->mapToScene({close->width() / 2, close->height() / 2}).toPoint());
            QVERIFY(test::runUntil([&] { return answer.has_value(); }));
            // Closing a refused page counts as an answer without a photograph, so the awaiting
            // caller is not left hanging.
            QVERIFY(!answer->has_value());
        }
    }
};

QTEST_MAIN(TestCameraSheet)
#include "test_camera_sheet.moc"
