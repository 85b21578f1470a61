/*
 * Tests the avatar editor first as a bare state object and then as a page. Tests that need a
 * picture write it to a temporary folder and pass its path to loaded(), which returns once loading
 * has ended; gestures, apply and cancel are then called directly. editorPage instead opens the
 * editor over a QML scene, drives it with clicks and keys, and reads the outcome from the awaited
 * task.
 */
#include "core/ui/root_pages.h"
#include "features/attachments/presentation/avatar_editor_state.h"
#include "picture_fixture.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// RootPagesLayer is where opened pages appear. The text under it gives the screenshots something
// to show behind the editor.
const QByteArray layerQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
Rectangle {
    color: Theme.colors.background
    Text { x: 20; y: 120; text: "Профиль под редактором"; color: Theme.colors.textPrimary; font.pixelSize: 28 }
    RootPagesLayer { anchors.fill: parent }
}
)";

// Left half orange, right half blue, a white dot in the middle.
QByteArray halves(int width, int height) {
    // The colours reveal which part of the picture was framed. For 1024 by 768 the dot has radius
    // 76.8 around (512, 384), which is also the centre of the default crop.
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(0x2f, 0x6f, 0xd6));
    QPainter painter(&picture);
    painter.fillRect(0, 0, width / 2, height, QColor(0xe0, 0x8a, 0x3a));
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(width / 2.0, height / 2.0), height / 10.0, height / 10.0);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// Searches depth first through the visual tree and returns the first match, or null. A null start
// is accepted, so callers may pass the result of an earlier search.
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

// The avatar editor: loading, gestures over the crop geometry, apply, and
// the page that showAvatarEditor opens.
class TestAvatarEditor : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Writing to a name again replaces the file, which lets data rows share one name. The helper
    // returns a value, so it cannot use QVERIFY and aborts the run on failure.
    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write the fixture");
        return path;
    }
    // An editor of `path` on a 400-pixel stage, loaded or failed.
    std::unique_ptr<AvatarEditorState> loaded(const QString &path) {
        // Null means the load never left the Loading phase in time, so callers check the pointer
        // before the phase. The area of 448 by 500 gives a stage of 448 - 48 = 400.
        auto state = std::make_unique<AvatarEditorState>();
        state->setPath(path);
        state->setAreaWidth(448);
        state->setAreaHeight(500);
        state->load();
        AvatarEditorState *raw = state.get();
        if (!test::runUntil([raw] { return raw->phase() != AvatarEditorState::Loading; }))
            return nullptr;
        return state;
    }

private Q_SLOTS:
    void stageSideFollowsTheSpace_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("side");
        QTest::newRow("shorter side less margin") << 448.0 << 600.0 << 400.0;
        // 100 - 48 would leave 52, so the lower bound takes over; in the next row 900 - 48 = 852
        // is cut to the upper one.
        QTest::newRow("at least 120") << 900.0 << 100.0 << 120.0;
        QTest::newRow("at most 520") << 1400.0 << 900.0 << 520.0;
    }
    void stageSideFollowsTheSpace() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, side);
        AvatarEditorState state;
        state.setAreaWidth(width);
        state.setAreaHeight(height);
        QCOMPARE(state.stageSide(), side);
    }

    void gesturesStayInsideThePicture() {
        auto state = loaded(write(u"wide.png"_s, halves(1024, 768)));
        QVERIFY(state);
        QCOMPARE(state->phase(), AvatarEditorState::Ready);
        QCOMPARE(state->sourceRect(), QRectF(128, 0, 768, 768));

        // Scrolling down at zoom 1 keeps 1; three steps up give 1.331.
        state->wheel(120);
        QCOMPARE(state->zoom(), 1.0);
        // A negative delta enlarges by a factor of 1.1 per step, and 1.1 cubed is 1.331.
        for (int i = 0; i < 3; ++i)
            state->wheel(-120);
        QVERIFY(qAbs(state->zoom() - 1.331) < 1e-9);
        for (int i = 0; i < 3; ++i)
            state->wheel(120);
        // Multiplying and dividing by 1.1 leaves rounding errors, hence a tolerance instead of
        // equality.
        QVERIFY(qAbs(state->zoom() - 1.0) < 1e-9);

        // A drag beyond the slack stops at the picture's edge.
        state->beginGesture(200, 200);
        // The pointer has moved 100 to the right, already more than the 66.67 of slack; the next
        // update goes further and must change nothing. The 60 downwards is lost because the
        // picture exactly fills the stage height at zoom 1.
        state->updateGesture(1, 300, 260);
        state->updateGesture(1, 700, 260);
        QVERIFY(qAbs(state->pan().x() - 400.0 / 6 * 1) < 1e-6);
        QCOMPARE(state->pan().y(), 0.0);
        QCOMPARE(state->sourceRect().left(), 0.0);

        // Zooming in widens the slack, zooming out pulls the pan back in.
        state->beginGesture(200, 200);
        // The scale is relative to the zoom at the start of the gesture: 1 times 2 here, and 2
        // times 0.5 in the last gesture of this block.
        state->updateGesture(2, 200, 200);
        QCOMPARE(state->zoom(), 2.0);
        state->beginGesture(200, 200);
        state->updateGesture(1, 200, 0);
        // At zoom 2 the picture is 800 high on a stage of 400, which leaves 200 on either side.
        // The drag from 200 to 0 uses up exactly that.
        const double slackY = (768 * (400.0 / 768) * 2 - 400) / 2;
        QVERIFY(qAbs(state->pan().y() + slackY) < 1e-6);
        state->beginGesture(200, 200);
        state->updateGesture(0.5, 200, 200);
        QCOMPARE(state->zoom(), 1.0);
        QCOMPARE(state->pan().y(), 0.0);
        // Back at zoom 1 the horizontal pan sits at its full slack, while the vertical one has no
        // room left.
        QVERIFY(qAbs(state->pan().x() - 400.0 / 6) < 1e-6);

        // Never past a framed square of 128 picture pixels.
        state->beginGesture(200, 200);
        state->updateGesture(100, 200, 200);
        QCOMPARE(state->zoom(), 6.0);
    }

    void aSmallPictureCannotBeZoomed() {
        // The shorter side of 100 is already below the 128 pixels a framed square must keep, so
        // the zoom limit is 1.
        auto state = loaded(write(u"small.png"_s, test::png(200, 100)));
        QVERIFY(state);
        state->wheel(-120);
        QCOMPARE(state->zoom(), 1.0);
    }

    void unreadablePicturesFail_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The length of 17 counts the terminating zero of the literal: 8 signature bytes, 8 of
        // text and 1.
        QTest::newRow("damaged") << QByteArray("\x89PNG\r\n\x1a\n garbage", 17);
        // The explicit length is needed because the data begins with zero bytes, which would end a
        // C string. The literal is split so that the f of ftyp is not read as another hex digit of
        // the escape before it.
        QTest::newRow("video") << QByteArray("\0\0\0\x18"
                                             "ftypmp42\0\0\0\0",
                                             16);
        QTest::newRow("empty") << QByteArray();
    }
    void unreadablePicturesFail() {
        QFETCH(QByteArray, bytes);
        auto state = loaded(write(u"bad.bin"_s, bytes));
        QVERIFY(state);
        QCOMPARE(state->phase(), AvatarEditorState::Failed);
        QVERIFY(!state->canApply());
        // A failed editor can still be closed: apply stays silent, and cancel answers once with an
        // invalid value that stands for no picture.
        QSignalSpy finished(state.get(), &AvatarEditorState::finished);
        state->apply();
        QCOMPARE(finished.count(), 0);
        state->cancel();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!finished.first().first().isValid());
    }

    void aFolderIsNotRead() {
        // The path exists but is a directory. The load must end in Failed, since staying in
        // Loading would make loaded() return null.
        auto state = loaded(m_dir.path());
        QVERIFY(state);
        QCOMPARE(state->phase(), AvatarEditorState::Failed);
    }

    void applyRendersTheFramedSquare() {
        auto state = loaded(write(u"apply.png"_s, halves(1024, 768)));
        QVERIFY(state);
        QSignalSpy finished(state.get(), &AvatarEditorState::finished);
        state->apply();
        // Rendering goes on after apply returns. The state is busy at once, so the second call
        // below must not start another rendering.
        QVERIFY(state->busy());
        QVERIFY(!state->canApply());
        state->apply();
        // wait() counts only signals that arrive after it is called, so the result has to come
        // through the event loop and not from within apply().
        QVERIFY(finished.wait());
        QCOMPARE(finished.count(), 1);
        const QImage out = QImage::fromData(finished.first().first().toByteArray(), "PNG");
        QCOMPARE(out.size(), QSize(512, 512));
        // The square from x 128 to 896: orange left of the middle, blue right.
        QCOMPARE(QColor(out.pixel(20, 20)).rgb(), QColor(0xe0, 0x8a, 0x3a).rgb());
        // The 768 square shrinks to 512, or 1.5 picture pixels per output pixel. Column 490
        // therefore shows x = 128 + 735 = 863, in the blue half.
        QCOMPARE(QColor(out.pixel(490, 20)).rgb(), QColor(0x2f, 0x6f, 0xd6).rgb());
        QCOMPARE(QColor(out.pixel(256, 256)).rgb(), QColor(Qt::white).rgb());
        // A second result still queued from the repeated apply would arrive here and raise the
        // count.
        test::drainEvents();
        QCOMPARE(finished.count(), 1);
    }

    void renderingNothingAnswersNothing() {
        // A null image or an empty rectangle gives empty bytes, which a caller can test for
        // instead of handling an error.
        QVERIFY(AvatarEditorState::render(QImage(), QRectF(0, 0, 10, 10)).isEmpty());
        QImage picture(10, 10, QImage::Format_RGB32);
        QVERIFY(AvatarEditorState::render(picture, QRectF()).isEmpty());
    }

    void editorPage_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    // Goes through five endings of one page flow in the same scene: apply, cancel, choosing
    // another file after a failure, and Escape, with a barrier click that must not end it.
    void editorPage() {
        QFETCH(bool, dark);
        const QString suffix = dark ? u"_dark"_s : u"_light"_s;
        test::ScreenFixture screen;
        screen.setUpScreen(dark);
        auto &engine = screen.m_engine;
        test::QmlScene scene(*engine, layerQml, {640, 560});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        RootPages *pages = RootPages::of(engine.get());

        const QString path = write(u"page.png"_s, halves(1024, 768));
        // The size of 1 is not the real size of the file, and the flow below does not depend on
        // it; the picture is read through the path.
        PickedFile picked{u"page.png"_s, 1, u"image/png"_s, path, 1024, 768};
        // The outer optional says whether the task has finished, the inner one whether it brought
        // a file. The outer one must be reset before each reopening, or the next wait would end at
        // once on the old answer.
        std::optional<std::optional<PickedFile>> answer;
        // The coroutine reaches `answer` through the closure of this lambda, so `opening` has to
        // stay alive until the tasks it started are done.
        auto opening = [&answer](QCoro::Task<std::optional<PickedFile>> task) -> QCoro::Task<void> {
            answer = co_await std::move(task);
        };
        auto run = opening(showAvatarEditor(scene.root(), picked));
        // The task starts running when it is called, so the page is already on the stack before
        // the event loop turns.
        QCOMPARE(pages->count(), 1);
        QCOMPARE(pages->top()->barrierLabel(), u"Обрезка фотографии"_s);
        QVERIFY(!pages->top()->barrierDismissible());
        QQuickItem *editor = nullptr;
        AvatarEditorState *state = nullptr;
        // The page's items may not exist yet, so each turn searches again and reads the state only
        // once the editor is found.
        QVERIFY(test::runUntil([&] {
            editor = findItem(scene.root(), u"avatar-editor"_s);
            state = editor ? qobject_cast<AvatarEditorState *>(
                                 editor->property("state").value<QObject *>())
                           : nullptr;
            return state && state->phase() == AvatarEditorState::Ready;
        }));
        // 560 less the action row (44) and its margin (24), less 48.
        QCOMPARE(state->stageSide(), 444.0);
        for (int i = 0; i < 3; ++i)
            state->wheel(-120);
        QVERIFY(test::waitSettled(*scene.window()));
        QImage shot = test::saveScreenshot(*scene.window(), u"avatar_editor"_s + suffix);
        QQuickItem *stage = findItem(editor, u"avatar-editor-stage"_s);
        QVERIFY(stage);
        // The stage is 444 wide, so (200, 200) lies about 31 pixels from its centre. At zoom 1.331
        // the white dot has a radius of about 59 there and still covers the point.
        const QPointF centre = stage->mapToScene({200, 200});
        QVERIFY(test::pixelAt(shot, centre).lightness() > 250);

        // A click on the barrier does not close it; apply answers the file.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(pages->count(), 1);
        QQuickItem *apply = findItem(editor, u"avatar-editor-apply"_s);
        QVERIFY(apply);
        // Mouse events take window coordinates, so the button's middle is mapped out of its own
        // coordinates first.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {},
                          apply->mapToScene({apply->width() / 2, apply->height() / 2}).toPoint());
        QVERIFY(state->busy());
        QVERIFY(test::runUntil([&] { return answer.has_value(); }));
        QVERIFY(answer->has_value());
        const PickedFile &file = **answer;
        QCOMPARE(file.name, u"avatar.png"_s);
        QCOMPARE(file.mimeType, u"image/png"_s);
        QCOMPARE(file.width, std::optional<std::int64_t>(512));
        QCOMPARE(file.height, std::optional<std::int64_t>(512));
        // The reported size must be that of the newly written file, not the one passed in with the
        // picked picture.
        QCOMPARE(QFileInfo(file.locator).size(), file.size);
        QCOMPARE(pages->count(), 0);
        // The result file belongs to whoever receives the answer, so the test deletes it.
        QFile::remove(file.locator);

        // "Отмена" answers nothing.
        answer.reset();
        auto cancelled = opening(showAvatarEditor(scene.root(), picked));
        // A button without width has no layout yet, and a click at its computed middle could miss
        // it.
        QVERIFY(test::runUntil([&] {
            QQuickItem *cancel = findItem(scene.root(), u"avatar-editor-cancel"_s);
            return cancel && cancel->isVisible() && cancel->width() > 0;
        }));
        QQuickItem *cancel = findItem(scene.root(), u"avatar-editor-cancel"_s);
        QTest::mouseClick(
            scene.window(), Qt::LeftButton, {},
            cancel->mapToScene({cancel->width() / 2, cancel->height() / 2}).toPoint());
        QVERIFY(test::runUntil([&] { return answer.has_value(); }));
        QVERIFY(!answer->has_value());

        // A damaged file: the failure text, and "Выбрать другое" answers
        // nothing.
        answer.reset();
        // Three bytes that are no picture, with width and height left unknown.
        PickedFile damaged{u"x.png"_s, 3, u"image/png"_s, write(u"x.png"_s, "xyz"), {}, {}};
        auto failing = opening(showAvatarEditor(scene.root(), damaged));
        QQuickItem *another = nullptr;
        // The wait also fills `another`, which is used after it, so the button must be found
        // before the wait can succeed.
        QVERIFY(test::runUntil([&] {
            QQuickItem *failed = findItem(scene.root(), u"avatar-editor-failed"_s);
            another = findItem(scene.root(), u"avatar-editor-choose-another"_s);
            return failed && failed->isVisible() && another;
        }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"avatar_editor_failed"_s + suffix);
        QTest::mouseClick(
            scene.window(), Qt::LeftButton, {},
            another->mapToScene({another->width() / 2, another->height() / 2}).toPoint());
        QVERIFY(test::runUntil([&] { return answer.has_value(); }));
        QVERIFY(!answer->has_value());

        // Escape closes it without a result too.
        answer.reset();
        auto escaped = opening(showAvatarEditor(scene.root(), picked));
        // The opening has to settle before the key is sent, so that the page is there to receive
        // it.
        QVERIFY(test::waitSettled(*scene.window()));
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QVERIFY(test::runUntil([&] { return answer.has_value(); }));
        QVERIFY(!answer->has_value());
    }

    void noPagesNoEditor() {
        // A bare object belongs to no QML engine, so there are no root pages to open on and the
        // task answers nothing instead of waiting.
        QObject orphan;
        const auto answer = test::awaitTask(
            showAvatarEditor(&orphan, PickedFile{u"a.png"_s, 1, u"image/png"_s, u"/a"_s}));
        QVERIFY(!answer);
    }
};

QTEST_MAIN(TestAvatarEditor)
#include "test_avatar_editor.moc"
