/*
 * Loads QML scenes into a real window and checks the UI kit by item properties, simulated input
 * and screenshots. The fixture supplies a fresh engine, theme controller and settings for each
 * test row, and usePalette() switches the colours. Two tests share the gallery source from disk,
 * while the others write a small scene inline so that positions and focus are known exactly.
 * Effects that come through events or animations are awaited with QTRY macros before anything that
 * depends on them is checked.
 */
#include "qml_test_engine.h"
#include "screen_fixture.h"

#include "core/ui/kit_rules_qml.h"
#include "core/ui/pattern_canvases.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// A file that cannot be opened gives an empty array and no error here; the tests notice it when
// they check the scene's root.
QByteArray gallerySource() {
    QFile file(QStringLiteral(VELMORIX_TEST_SOURCE_DIR "/Gallery2.qml"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Passing null through lets lookups be nested, as in child(child(a, x), y), without a check at
// each level. The final result may still be null.
QQuickItem *child(QQuickItem *item, const QString &name) {
    return item ? item->findChild<QQuickItem *>(name) : nullptr;
}

// The conversation pattern drawn the ordinary way, through a painted item's
// own image, as the reference for the canvas's picture.
class PaintedTwin : public QQuickPaintedItem {
public:
    // Keeps a plain pointer to the canvas, so the canvas has to outlive the twin. The connections
    // use the twin as context and end with it.
    PaintedTwin(ChatDotCanvas *canvas, Theme *theme, QQuickItem *parent)
        : QQuickPaintedItem(parent)
        , m_canvas(canvas) {
        // The pictures are compared pixel for pixel later, so the dots' edges have to be smoothed
        // here too.
        setAntialiasing(true);
        // A painted item keeps its last image until update() is called. Without these two
        // connections it would go on showing the old dots or colours.
        connect(canvas, &ChatDotCanvas::fieldChanged, this, [this] { update(); });
        connect(theme, &Theme::paletteChanged, this, [this] { update(); });
    }
    // Runs the canvas's own drawing code, so a difference between the two pictures can only come
    // from how the canvas brings it to the screen.
    void paint(QPainter *painter) override { m_canvas->paint(painter); }

private:
    ChatDotCanvas *m_canvas;
};

} // namespace

class TestKitGallery2 : public QObject, test::ScreenFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpScreen(true); }
    // Runs after each test row, so no engine, controller or settings object is carried into the
    // next one. The engine goes first, while the other two still exist.
    void cleanup() {
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void galleryInBothPalettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void galleryInBothPalettes() {
        QFETCH(bool, dark);
        Theme *theme = Theme::of(m_engine.get());
        usePalette(dark);
        // Read after the switch, so the expected colours belong to the palette on show.
        const AppColorPalette &p = theme->palette();
        test::QmlScene scene(*m_engine, gallerySource(), {480, 800});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));

        // Presence dots.
        QQuickItem *away = child(scene.find(u"avatar-away"_s), u"avatar-status"_s);
        QVERIFY(away->isVisible());
        QCOMPARE(away->property("color").value<QColor>(), p.caution);
        QVERIFY(child(scene.find(u"avatar-offline"_s), u"avatar-status"_s)->isVisible());
        // The status item exists here as well and is merely hidden; the check needs it to be
        // found.
        QVERIFY(!child(scene.find(u"avatar-plain"_s), u"avatar-status"_s)->isVisible());
        // The same value is expected in both rows, so the circle's colour does not follow the
        // palette. The leading FF is full opacity.
        QCOMPARE(child(scene.find(u"avatar-plain"_s), u"avatar-circle"_s)
                     ->property("color")
                     .value<QColor>()
                     .rgba(),
                 0xFFD16F74u);
        // Outside any attachments scope: initials, no download.
        QQuickItem *auth = scene.find(u"avatar-auth"_s);
        QVERIFY(!auth->property("showsPicture").toBool());
        QCOMPARE(child(child(auth, u"authenticated-avatar-initials"_s), u"avatar-initials"_s)
                     ->property("text")
                     .toString(),
                 u"МС"_s);
        QVERIFY(child(scene.find(u"avatar-ready"_s), u"authenticated-avatar-ready"_s)->isVisible());

        // Marks.
        QCOMPARE(scene.find(u"mark-other"_s)->width(), 0.0);
        // The mark before this one collapses to zero width and takes no room in a row, while these
        // two have fixed sizes.
        QCOMPARE(scene.find(u"mark-public"_s)->width(), 12.0);
        QCOMPARE(scene.find(u"mark-guest"_s)->height(), 18.0);
        QQuickItem *titled = scene.find(u"title-with-mark"_s);
        QQuickItem *external = child(titled, u"chat-external-c1"_s);
        // The mark may take at most 45 % of the title's width, for example 90 of 200 pixels, so
        // the name keeps its share. The 0.01 absorbs rounding.
        QVERIFY(external->width() <= titled->width() * 0.45 + 0.01);
        // Truncation shows that the limit is really at work and that the label was not simply
        // short enough to fit.
        QVERIFY(child(external, u"mark-label"_s)->property("truncated").toBool());

        // Pane membership.
        QVERIFY(PaneModals::inPane(scene.find(u"inside-pane"_s)));
        QVERIFY(!PaneModals::inPane(scene.find(u"outside-pane"_s)));

        QVERIFY(test::waitSettled(*scene.window())); // the swipe-back page has slid in
        QCOMPARE(scene.find(u"swipe-back-page"_s)->x(), 0.0);
        // The name depends on the palette, so the second row does not overwrite the first one's
        // picture.
        const QImage shot = test::saveScreenshot(*scene.window(), dark ? u"kit_gallery2_dark"_s
                                                                       : u"kit_gallery2_light"_s);
        QVERIFY(!shot.isNull());
        // This point lies 10 pixels from the right and bottom edges, where the plain background is
        // expected to show.
        QCOMPARE(test::pixelAt(shot, {470, 790}).rgb(), p.background.rgb());
    }

    void chatPatternFollowsHover() {
        test::QmlScene scene(*m_engine, gallerySource(), {480, 800});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *canvas = child(scene.find(u"chat-pattern"_s), u"chat-dot-canvas"_s);
        QTest::mouseMove(scene.window(), {50, 50});
        // The first move only gives the pattern a position; this one jumps 40 pixels from it, far
        // enough to leave a ripple.
        QTest::mouseMove(scene.window(), {90, 50});
        QTRY_VERIFY(canvas->property("pointerKnown").toBool());
        QTRY_VERIFY(canvas->property("trailLength").toInt() >= 1);
        // Far outside the pattern, so the canvas has to forget the pointer and then let its
        // animation run out instead of repainting forever.
        QTest::mouseMove(scene.window(), {400, 700});
        QTRY_VERIFY(!canvas->property("pointerKnown").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->property("animating").toBool(), 2000);
    }

    // The canvas keeps no image of its own: its picture must still be the
    // one a painted item shows, at rest, with the dots swollen under a
    // resting pointer, and after the palette changes.
    void chatPatternMatchesAPaintedItem() {
        // The canvas fills the left 240 pixels of a 480 pixel window, which leaves an equal half
        // for the twin.
        test::QmlScene scene(*m_engine, R"(
            import QtQuick
            import Velmorix.Ui
            Item { ChatDotCanvas { objectName: "canvas"; width: 240; height: 300 } }
        )",
                             {480, 300});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        auto *canvas = qobject_cast<ChatDotCanvas *>(scene.find(u"canvas"_s));
        QVERIFY(canvas);
        // Declared after the scene, so it is destroyed first. The twin is a child of the scene's
        // root, and the other order would delete it twice.
        PaintedTwin twin(canvas, Theme::of(m_engine.get()), scene.root());
        twin.setX(240);
        twin.setSize({240, 300});
        // Takes one screenshot of the window and compares its halves exactly, so both pictures
        // come from the same frame.
        auto halvesMatch = [&](const QString &name) {
            const QImage shot = test::saveScreenshot(*scene.window(), name);
            // Without this, two copies of a null image would compare as equal and a failed
            // screenshot would pass.
            if (shot.isNull())
                return false;
            const QImage ours = shot.copy(0, 0, 240, 300);
            const QImage reference = shot.copy(240, 0, 240, 300);
            if (ours != reference) {
                qWarning() << name << "differs from the painted item";
                return false;
            }
            return true;
        };
        QVERIFY(halvesMatch(u"chat_pattern_vs_painted_rest"_s));

        canvas->movePointer({100, 120});
        canvas->movePointer({130, 150});
        // Both moves leave the dots in motion. The halves may be drawn at slightly different
        // moments, so they are only comparable once the animation has stopped.
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->animating(), 2000);
        // The pointer has not left, so the dots under it are still swollen and this picture
        // differs from the one at rest.
        QVERIFY(canvas->pointerKnown());
        QVERIFY(halvesMatch(u"chat_pattern_vs_painted_pointer"_s));

        usePalette(false);
        QVERIFY(halvesMatch(u"chat_pattern_vs_painted_light"_s));
    }

    void paneModalOverThePane() {
        // The pane covers x from 100 to 400, with one item inside it and one beside it. closedWith
        // starts as "none" so that a callback without a value can be told from no callback.
        test::QmlScene scene(*m_engine, R"(
            import QtQuick
            import Velmorix.Ui
            Item {
                property var fallbackResult
                property var closedWith: "none"
                property var modal
                Component { id: sheet; Rectangle { property var paneModal; implicitHeight: 80; color: "red" } }
                DetailPane {
                    objectName: "pane"
                    x: 100; width: 300; height: 400
                    Item { id: inside; objectName: "inside" }
                }
                Item { id: outside; objectName: "outside" }
                TextInput { id: field; objectName: "field"; y: 300; width: 90; height: 20 }
                function focusField() { field.forceActiveFocus() }
                function openOutside() {
                    fallbackResult = PaneModals.show(outside, sheet, () => 42)
                }
                function openInside() {
                    modal = PaneModals.show(inside, sheet, () => 0, PaneModals.Bottom,
                                            v => closedWith = v)
                }
            })",
                             {480, 400});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QMetaObject::invokeMethod(scene.root(), "openOutside");
        // The item is in no pane, so show() runs the fallback, hands back its 42 and puts no scrim
        // into the window.
        QCOMPARE(scene.root()->property("fallbackResult").toInt(), 42);
        QVERIFY(!scene.window()->contentItem()->findChild<QQuickItem *>(u"pane-modal-scrim"_s));

        QMetaObject::invokeMethod(scene.root(), "openInside");
        QQuickItem *scrim =
            scene.window()->contentItem()->findChild<QQuickItem *>(u"pane-modal-scrim"_s);
        QVERIFY(scrim);
        // The scrim starts at the pane's left edge and not at the window's, so it dims the pane
        // alone.
        QCOMPARE(scrim->mapToScene({0, 0}), QPointF(100, 0));
        QQuickItem *sheet =
            scene.window()->contentItem()->findChild<QQuickItem *>(u"pane-modal-sheet"_s);
        QCOMPARE(sheet->width(), 300.0); // narrower pane than 640: its full width
        test::saveScreenshot(*scene.window(), u"kit_pane_modal"_s);
        // A tap outside the pane is swallowed by the barrier; on the scrim it closes.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, {50, 50});
        QCOMPARE(scene.root()->property("closedWith").toString(), u"none"_s);
        // This point is inside the pane but near its top, well above the low sheet at the bottom,
        // so it hits the scrim.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, {200, 20});
        // Closing this way passes no value. It can reach the property as null or as undefined,
        // which C++ sees as an invalid variant.
        QTRY_VERIFY(scene.root()->property("closedWith").isNull() ||
                    !scene.root()->property("closedWith").isValid());

        // Escape closes it too, also when a field elsewhere (the composer)
        // had the keyboard before it opened.
        QMetaObject::invokeMethod(scene.root(), "focusField");
        // Reset first, because the earlier close has already overwritten it and the wait below
        // would succeed at once.
        scene.root()->setProperty("closedWith", u"none"_s);
        QMetaObject::invokeMethod(scene.root(), "openInside");
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QTRY_VERIFY(scene.root()->property("closedWith").toString() != u"none"_s);
        // Closing must also hand the keyboard back to the field that had it before.
        QCOMPARE(scene.window()->activeFocusItem(), scene.find(u"field"_s));
    }

    // A bottom sheet over the window closes on Escape, also when a field
    // beneath (the composer) had the keyboard when it opened.
    void bottomSheetClosesOnEscape() {
        test::QmlScene scene(*m_engine, R"(
            import QtQuick
            import Velmorix.Ui
            Item {
                TextInput { id: field; objectName: "field"; width: 90; height: 20 }
                ModalBottomSheet {
                    id: sheet
                    objectName: "sheet"
                    Rectangle { implicitWidth: 200; implicitHeight: 80 }
                }
                function open() { field.forceActiveFocus(); sheet.open() }
            })",
                             {480, 400});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QObject *sheet = scene.root()->findChild<QObject *>(u"sheet"_s);
        QVERIFY(sheet);
        QMetaObject::invokeMethod(scene.root(), "open");
        // Escape is sent once the sheet reports itself open, so that the key does not arrive too
        // early.
        QTRY_VERIFY(sheet->property("opened").toBool());
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QTRY_VERIFY(!sheet->property("visible").toBool());
        // Focus may return a little after the sheet disappears, hence another wait.
        QTRY_COMPARE(scene.window()->activeFocusItem(), scene.find(u"field"_s));
    }
};

// These tests create windows, so they need the full application with its GUI.
QTEST_MAIN(TestKitGallery2)
#include "test_kit_gallery2.moc"
