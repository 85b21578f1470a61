/*
 * Checks the shared UI kit and its theme by loading small QML scenes into a window and inspecting
 * the items found there by object name. Each test function starts on a fresh engine made by init
 * and torn down by cleanup, so property changes and toasts from one test do not carry into the
 * next. Scenes come either from Gallery.qml in the test source directory or from QML written
 * inline beside the assertions. The tests then drive the items through property writes, key
 * presses and mouse events, and read back properties, geometry or screenshot pixels. What settles
 * over time is polled with the QTRY macros, while a plain QCOMPARE or QVERIFY after a change
 * demands that the change took effect synchronously.
 */
#include "qml_test_engine.h"
#include "screen_fixture.h"

#include "core/ui/toasts.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QRawFont>
#include <QResource>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// A file that cannot be opened yields an empty array instead of failing here, so callers check the
// scene's root, with its errors as the message, before touching any item.
QByteArray gallerySource() {
    QFile file(QStringLiteral(VELMORIX_TEST_SOURCE_DIR "/Gallery.qml"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A missing item gives an invalid QColor, so comparing it with a palette colour fails the test
// with a message instead of crashing on a null pointer.
QColor colourOf(QQuickItem *item, const char *property) {
    return item ? item->property(property).value<QColor>() : QColor();
}

// Passes null through, so a lookup can be nested around scene.find. The search follows QObject
// ownership at any depth, not the visual parent chain. A caller that dereferences the result
// directly relies on the name being present.
QQuickItem *child(QQuickItem *item, const QString &name) {
    return item ? item->findChild<QQuickItem *>(name) : nullptr;
}

} // namespace

// QObject has to be the first base, because moc takes the first base class as the QObject one. The
// engine, controller and settings that the tests use are inherited from the fixture; the class
// itself adds just the theme pointer.
class TestKitScreens : public QObject, test::ScreenFixture {
    Q_OBJECT

    Theme *m_theme = nullptr;

    void useMode(ThemeMode mode) { usePalette(mode == ThemeMode::Dark); }

private Q_SLOTS:
    // Qt Test runs this before each test function and before each data row. The theme belongs to
    // the engine just made, so it must be looked up again every time. If the check fails, Qt Test
    // skips the test body, which may therefore use m_theme without testing it.
    void init() {
        setUpScreen(true);
        m_theme = Theme::of(m_engine.get());
        QVERIFY(m_theme);
    }
    // The engine goes first, so the QML objects it runs are gone before the controller and then
    // the settings are released. m_theme is not cleared and must not be used between here and the
    // next init.
    void cleanup() {
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // Loads the font from its raw bytes, bypassing the font database, so this checks the contents
    // of the resource whether or not the family was registered.
    void iconFontHasTheNamedGlyphs() {
        QRawFont font;
        QFile file(u":/Velmorix/Theme/lucide.ttf"_s);
        QVERIFY(file.open(QIODevice::ReadOnly));
        font.loadFromData(file.readAll(), 16, QFont::PreferDefaultHinting);
        QVERIFY(font.isValid());
        QCOMPARE(font.familyName(), u"lucide"_s);
        const std::vector<char32_t> glyphs{0xE1B2, 0xE151, 0xE0BA, 0xE0BB,
                                           0xE0F9, 0xE226, 0xE193, 0xE077};
        // On failure the message is the missing code point in hexadecimal, for example e1b2.
        for (const char32_t cp : glyphs)
            QVERIFY2(font.supportsCharacter(cp), qPrintable(QString::number(cp, 16)));
    }

    // The theme registers the font over the resource's bytes, which needs
    // them stored uncompressed; the family must resolve with its glyphs.
    void iconFontIsRegisteredInPlace() {
        QCOMPARE(QResource(u":/Velmorix/Theme/lucide.ttf"_s).compressionAlgorithm(),
                 QResource::NoCompression);
        // The family list is checked before the glyph, because QFont accepts an unknown family
        // name silently and substitutes another font.
        QVERIFY(QFontDatabase::families().contains(u"lucide"_s));
        QVERIFY(QFontMetrics(QFont(u"lucide"_s)).inFontUcs4(0xE0BA));
    }

    // Uses an engine of its own rather than m_engine, which the fixture has already set up, so the
    // theme is seen in its default state. The expected value is in ARGB order: full alpha, then
    // 0x10 for red, green and blue.
    void withoutControllerThePaletteIsDark() {
        auto engine = test::makeQmlEngine();
        Theme *theme = Theme::of(engine.get());
        QVERIFY(theme->isDark());
        QCOMPARE(theme->colors()->value(u"background"_s).value<QColor>().rgba(), 0xFF101010u);
    }

    // Qt Test pairs a function ending in _data with the test of the same name and runs that test
    // once per row, with init and cleanup around each one. QFETCH reads the columns by name and
    // type, so both must match what is declared here.
    void galleryInBothPalettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void galleryInBothPalettes() {
        QFETCH(bool, dark);
        // The palette is chosen before the scene is built, so the gallery is created in the mode
        // under test and no switch is in progress while colours are read.
        useMode(dark ? ThemeMode::Dark : ThemeMode::Light);
        const AppColorPalette &p = AppColorPalette::of(dark ? Brightness::Dark : Brightness::Light);
        test::QmlScene scene(*m_engine, gallerySource(), {480, 1280});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // Geometry and colours below are mostly read without polling, so the scene has to come to
        // rest first.
        QVERIFY(test::waitSettled(*scene.window()));

        // Navigation bar: 58 high without a top inset, title centred in the bar.
        QQuickItem *nav = scene.find(u"gallery-nav"_s);
        QCOMPARE(nav->height(), 58.0);
        QQuickItem *title = child(nav, u"app-nav-title"_s);
        // The title's midpoint is mapped into the bar's coordinates, so the check holds however
        // deeply the title is nested. A difference below one pixel is allowed for rounding.
        const QPointF titleCentre = title->mapToItem(nav, QPointF(title->width() / 2, 0));
        QVERIFY(qAbs(titleCentre.x() - nav->width() / 2) < 1.0);

        // Buttons.
        QCOMPARE(
            colourOf(child(scene.find(u"circle-disabled"_s), u"circle-button-icon"_s), "color"),
            p.iconDisabled);
        QCOMPARE(colourOf(child(scene.find(u"circle-enabled"_s), u"circle-button-icon"_s), "color"),
                 p.textSecondary);
        QVERIFY(!child(scene.find(u"circle-busy"_s), u"circle-button-icon"_s)->isVisible());
        QVERIFY(child(scene.find(u"circle-busy"_s), u"circle-button-badge"_s)->isVisible());
        QQuickItem *circleRing = child(scene.find(u"circle-busy"_s), u"circle-button-ring"_s);
        QVERIFY(circleRing);
        // The ring sits behind a loader whose item may appear a little later, hence the polling.
        // The colour is then read from the loaded item, not from the loader.
        QTRY_VERIFY(circleRing->property("item").value<QQuickItem *>());
        QCOMPARE(colourOf(circleRing->property("item").value<QQuickItem *>(), "color"),
                 p.textSecondary);
        QCOMPARE(colourOf(child(scene.find(u"flat-busy"_s), u"flat-button-background"_s), "color"),
                 p.textPrimary);
        // The busy ring is made when a button first turns busy, and spins in
        // the button's foreground colour.
        const auto ringOf = [&](const QString &button) {
            QQuickItem *loader = child(scene.find(button), u"flat-button-ring"_s);
            return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
        };
        QTRY_VERIFY(ringOf(u"flat-busy"_s));
        QVERIFY(ringOf(u"flat-busy"_s)->isVisible());
        QCOMPARE(colourOf(ringOf(u"flat-busy"_s), "color"),
                 colourOf(child(scene.find(u"flat-busy"_s), u"flat-button-label"_s), "color"));
        QVERIFY(child(scene.find(u"flat-primary"_s), u"flat-button-ring"_s));
        QVERIFY(!ringOf(u"flat-primary"_s));
        scene.find(u"flat-primary"_s)->setProperty("busy", true);
        QTRY_VERIFY(ringOf(u"flat-primary"_s));
        QVERIFY(ringOf(u"flat-primary"_s)->isVisible());
        scene.find(u"flat-primary"_s)->setProperty("busy", false);
        // The ring made on the first busy turn is hidden, not destroyed: the pointer is
        // dereferenced here after busy is dropped. Visibility must change at once, as nothing is
        // polled.
        QVERIFY(!ringOf(u"flat-primary"_s)->isVisible());
        QCOMPARE(
            colourOf(child(scene.find(u"flat-disabled"_s), u"flat-button-background"_s), "color"),
            p.controlFill);
        QCOMPARE(colourOf(child(scene.find(u"flat-disabled"_s), u"flat-button-label"_s), "color"),
                 p.textMuted);
        QCOMPARE(scene.find(u"flat-primary"_s)->height(), 48.0);
        // The gallery's long label must end up cut short within its button, which the label
        // reports through its truncated property.
        QQuickItem *longLabel = child(scene.find(u"flat-long"_s), u"flat-button-label"_s);
        QVERIFY(longLabel->property("truncated").toBool());
        QCOMPARE(
            colourOf(child(scene.find(u"card-selected"_s), u"selectable-card-fill"_s), "color"),
            p.selectedSurface);
        QCOMPARE(colourOf(child(scene.find(u"card-plain"_s), u"selectable-card-fill"_s), "color"),
                 p.surfaceRaised);
        QCOMPARE(child(scene.find(u"card-plain"_s), u"selectable-card-subtitle"_s)
                     ->property("lineCount")
                     .toInt(),
                 1);

        // Glass border: a gradient in the dark theme, a plain line in the light.
        QQuickItem *border = child(scene.find(u"glass-bar"_s), u"glass-surface-border"_s);
        QCOMPARE(border->property("gradient").toBool(), dark);

        // Surfaces.
        QCOMPARE(child(scene.find(u"flat-surface-unbordered"_s), u"flat-surface-box"_s)
                     ->property("border")
                     .value<QObject *>()
                     ->property("width")
                     .toReal(),
                 0.0);

        // Fields: a label of blanks shows no label row.
        QVERIFY(!child(scene.find(u"form-blank-label"_s), u"text-form-label-row"_s)->isVisible());
        QVERIFY(child(scene.find(u"form-name"_s), u"text-form-label-row"_s)->isVisible());
        QVERIFY(child(scene.find(u"search-filled"_s), u"search-field-clear"_s)->isVisible());
        QVERIFY(!child(scene.find(u"search"_s), u"search-field-clear"_s)->isVisible());

        // Each palette writes to its own name, so the second row does not overwrite the first
        // row's picture.
        const QImage shot = test::saveScreenshot(*scene.window(), dark ? u"kit_gallery_dark"_s
                                                                       : u"kit_gallery_light"_s);
        QVERIFY(!shot.isNull());
        // The page background is the palette's.
        QCOMPARE(test::pixelAt(shot, {470, 1270}).rgb(), p.background.rgb());
    }

    // Covers the direction from the owner to the field: writing query must update the inner input,
    // yet writing the value it already holds must not disturb the user's caret.
    void searchFieldFollowsItsParent() {
        test::QmlScene scene(*m_engine, gallerySource(), {480, 1280});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *search = scene.find(u"search-filled"_s);
        QQuickItem *input = child(search, u"search-field-input"_s);
        QCOMPARE(input->property("text").toString(), u"дизайн"_s);
        // Position 2 is neither the start nor the end of the six letters, so a caret moved to
        // either by the write below would be noticed.
        input->setProperty("cursorPosition", 2);
        search->setProperty("query", u"дизайн"_s); // same value: the caret stays
        QCOMPARE(input->property("cursorPosition").toInt(), 2);
        // Clearing from outside must leave the same state as an empty field: no text, caret at 0,
        // the placeholder back and the clear button hidden.
        search->setProperty("query", QString());
        QCOMPARE(input->property("text").toString(), QString());
        QCOMPARE(input->property("cursorPosition").toInt(), 0);
        QVERIFY(child(search, u"search-field-placeholder"_s)->isVisible());
        QVERIFY(!child(search, u"search-field-clear"_s)->isVisible());
    }

    // Both handlers append to arrays on the root, so the test can check the whole sequence of
    // signals and not just the last one.
    void otpFieldFiltersAndCompletes() {
        test::QmlScene scene(*m_engine, R"(
            import QtQuick
            import Velmorix.Ui
            Item {
                property var edits: []
                property var completions: []
                OtpCodeField {
                    objectName: "otp"
                    width: 400
                    onEdited: text => edits.push(text)
                    onCompleted: text => completions.push(text)
                }
                TextInput { objectName: "elsewhere"; y: 100; width: 100; height: 20 }
            })");
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *otp = scene.find(u"otp"_s);
        const auto edits = [&] { return scene.root()->property("edits").toStringList(); };
        const auto completions = [&] {
            return scene.root()->property("completions").toStringList();
        };
        const auto activeCell = [&] { return otp->property("activeCell").toInt(); };
        // Sends one key click per character up to the terminating zero. The keys go to the window,
        // which passes them to whichever item has focus.
        const auto type = [&](const char *keys) {
            for (const char *k = keys; *k; ++k)
                QTest::keyClick(scene.window(), *k);
        };

        // activeCell is -1 while the field lacks focus, so waiting for 0 makes sure that the first
        // key is not lost.
        QTRY_COMPARE(activeCell(), 0);
        // Five keys give four edits: the dash is dropped and reports nothing. With four digits
        // entered, the active cell is index 4, the next empty one.
        type("12-34");
        QCOMPARE(otp->property("text").toString(), u"1234"_s);
        QCOMPARE(edits(), (QStringList{u"1"_s, u"12"_s, u"123"_s, u"1234"_s}));
        QCOMPARE(activeCell(), 4);
        type("56");
        QCOMPARE(completions(), QStringList{u"123456"_s});
        // With all six digits in place the active cell stays on the last index, 5, instead of
        // moving on to 6.
        QCOMPARE(activeCell(), 5);
        type("7"); // a seventh digit changes nothing
        QCOMPARE(otp->property("text").toString(), u"123456"_s);
        QCOMPARE(edits().size(), 6);
        // Deleting is an edit but not a completion, so the completion count stays at 1. Filling
        // the last cell again with 9 must then report a second completion, with the new code.
        QTest::keyClick(scene.window(), Qt::Key_Backspace);
        QCOMPARE(edits().last(), u"12345"_s);
        QCOMPARE(completions().size(), 1);
        type("9");
        QCOMPARE(completions(), (QStringList{u"123456"_s, u"123459"_s}));

        // The shake runs on the rise of the error flag only.
        otp->setProperty("error", true);
        // Seeing a non-zero offset first proves that the shake began, so the 1.0 awaited next
        // marks its end.
        QTRY_VERIFY(otp->property("shakeOffset").toReal() != 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(otp->property("shakeT").toReal(), 1.0, 1000);
        // The flag is already true, so this write is no rise. The 50 ms wait gives a wrongly
        // restarted shake time to move shakeT away from 1.0.
        otp->setProperty("error", true);
        QTest::qWait(50);
        QCOMPARE(otp->property("shakeT").toReal(), 1.0);

        scene.find(u"elsewhere"_s)->forceActiveFocus();
        QTRY_COMPARE(activeCell(), -1);
    }

    // Tooltip popups and on-demand scrollbars cost nothing until wanted,
    // then behave as the controls they wrap; the field draws its own hint.
    void partsMadeWhenFirstWanted() {
        test::QmlScene scene(*m_engine, R"(
            import QtQuick
            import Velmorix.Ui
            Item {
                Rectangle {
                    objectName: "target"
                    x: 150; y: 150; width: 80; height: 40
                    HoverHandler { id: hover }
                    AppTooltip { objectName: "tip"; text: "Подсказка"; shown: hover.hovered; delay: 0 }
                }
                Flickable {
                    id: list
                    objectName: "list"
                    width: 100; height: 100
                    contentHeight: 50
                }
                AppScrollbarOnDemand { objectName: "holder"; flickable: list }
                TextFieldControl { objectName: "field"; y: 250; width: 300; hint: "Почта" }
            })",
                             {400, 320});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // Searches the object tree by C++ class name. inherits also matches types derived from
        // that class, including those that QML creates on top of it, and no private Qt header is
        // needed.
        const auto made = [&](const char *className) -> QObject * {
            const auto all = scene.root()->findChildren<QObject *>();
            for (QObject *o : all) {
                if (o->inherits(className))
                    return o;
            }
            return nullptr;
        };
        // The popup is the item of the tooltip's loader.
        const auto popup = [&]() -> QObject * {
            auto *loader = scene.find(u"tip"_s)->findChild<QQuickItem *>();
            return loader ? loader->property("item").value<QObject *>() : nullptr;
        };
        QVERIFY(test::waitSettled(*scene.window()));
        // Taken after the scene has settled, so this shows that idle controls stay unmade, not
        // merely that loading is still under way.
        QVERIFY(!popup());
        QVERIFY(!made("QQuickScrollBar"));

        QQuickItem *target = scene.find(u"target"_s);
        // The local point (40, 20) is the middle of the 80 by 40 target, which puts the pointer at
        // (190, 170) in the scene.
        QTest::mouseMove(scene.window(), target->mapToScene({40, 20}).toPoint());
        QObject *tip = nullptr;
        // QTRY_VERIFY evaluates its expression again on each poll, so the assignment inside it
        // leaves the popup in tip as soon as it exists. The extra parentheses mark the assignment
        // as intended.
        QTRY_VERIFY((tip = popup()));
        QVERIFY(tip->inherits("QQuickToolTip"));
        QTRY_VERIFY(tip->property("visible").toBool());
        QCOMPARE(tip->property("text").toString(), u"Подсказка"_s);
        // A negative y places the popup above the item it belongs to.
        QVERIFY(tip->property("y").toReal() < 0);
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"kit_tooltip_made_on_hover"_s);
        // This point is clear of the target, which spans 150 to 230 across and 150 to 190 down, so
        // the hover ends. The popup is hidden but stays alive, as tip is still read.
        QTest::mouseMove(scene.window(), {10, 300});
        QTRY_VERIFY(!tip->property("visible").toBool());

        auto *list = scene.find(u"list"_s);
        // The list is 100 high: 50 of content fits and needs no bar, while 500 overflows and must
        // bring one into being.
        list->setProperty("contentHeight", 500);
        QObject *bar = nullptr;
        QTRY_VERIFY((bar = made("QQuickScrollBar")));
        QCOMPARE(qobject_cast<QQuickItem *>(bar)->parentItem(), list);
        QVERIFY(qobject_cast<QQuickItem *>(bar)->isVisible());
        list->setProperty("contentY", 200);
        // The position is the share of the content scrolled past: 200 / 500 = 0.4.
        QTRY_COMPARE(bar->property("position").toReal(), 0.4);
        // Once the content fits again, the same bar is hidden rather than deleted, so the pointer
        // remains usable.
        list->setProperty("contentHeight", 50);
        QTRY_VERIFY(!qobject_cast<QQuickItem *>(bar)->isVisible());

        QQuickItem *field = scene.find(u"field"_s);
        QCOMPARE(field->height(), 46.0);
        // The hint is found by its text, since it is looked up without an object name. The cast on
        // the last return gives both paths the same type, which the deduced return type requires.
        const auto hint = [&] {
            const auto texts = field->findChildren<QQuickItem *>();
            for (QQuickItem *t : texts) {
                if (t->property("text").toString() == u"Почта"_s)
                    return t;
            }
            return static_cast<QQuickItem *>(nullptr);
        };
        QVERIFY(hint() && hint()->isVisible());
        field->forceActiveFocus();
        QTest::keyClick(scene.window(), Qt::Key_A);
        QCOMPARE(field->property("text").toString(), u"a"_s);
        // The hint item must still exist after typing, hidden, because it is looked up again and
        // dereferenced.
        QVERIFY(!hint()->isVisible());
    }

    // Smooth or plain, both lines of a labelled divider are drawn, each on
    // one whole pixel row.
    void labelledDividerLinesSitOnWholePixels_data() {
        QTest::addColumn<bool>("smooth");
        QTest::newRow("plain") << false;
        QTest::newRow("smooth") << true;
    }
    void labelledDividerLinesSitOnWholePixels() {
        QFETCH(bool, smooth);
        test::QmlScene scene(*m_engine,
                             QByteArrayLiteral(R"(
            import QtQuick
            import Velmorix.Ui
            Rectangle {
                color: "white"
                FadingLabelDivider {
                    objectName: "divider"
                    x: 20; y: 20; width: 300
                    antialiasing: )") +
                                 (smooth ? "true" : "false") + R"(
                    label: "или"
                }
            })",
                             {340, 60});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *divider = scene.find(u"divider"_s);
        // The label makes the row so high that a line centred in it would
        // start on a half pixel.
        const qreal centred = (divider->height() - 1) / 2;
        // Guards the premise of the test. A height of 20, for example, gives 19 / 2 = 9.5, the
        // awkward case; with an odd height the centred line would land on a whole pixel anyway and
        // the checks below would prove little.
        QVERIFY(centred != std::floor(centred));
        // The lines on both sides of the label share one object name, so they are collected
        // together.
        const auto lines = divider->findChildren<QQuickItem *>(u"fading-label-divider-line"_s);
        QCOMPARE(lines.size(), 2);
        const QImage image = test::saveScreenshot(
            *scene.window(), u"kit_labelled_divider_"_s + (smooth ? u"smooth"_s : u"plain"_s));
        QVERIFY(!image.isNull());
        // Item positions are in logical units while the image is in device pixels, so sampling
        // needs the window's ratio.
        const qreal ratio = scene.window()->effectiveDevicePixelRatio();
        // The corner lies outside the divider, which starts at (20, 20), and so gives the bare
        // background to compare with.
        const QColor paper = image.pixelColor(0, 0);
        for (QQuickItem *line : lines) {
            QCOMPARE(line->property("antialiasing").toBool(), smooth);
            QCOMPARE(line->height(), 1.0);
            // Each line is sampled halfway along its length, at its top edge in scene coordinates.
            // That edge must be a whole number, or the line would be spread over two rows.
            const QPointF top = line->mapToScene({line->width() / 2, 0});
            QCOMPARE(top.y(), std::floor(top.y()));
            // Drawn on its own row, the rows around it untouched.
            QVERIFY(test::pixelAt(image, top, ratio) != paper);
            QCOMPARE(test::pixelAt(image, top - QPointF(0, 1), ratio), paper);
            QCOMPARE(test::pixelAt(image, top + QPointF(0, 1), ratio), paper);
        }
    }

    // The two widths lie on either side of the point where the toast moves from the centre to the
    // left edge.
    void toastPlacementAndReplacement_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("left");
        QTest::newRow("700 centred") << 700 << false;
        QTest::newRow("720 left") << 720 << true;
    }
    void toastPlacementAndReplacement() {
        QFETCH(int, width);
        QFETCH(bool, left);
        test::QmlScene scene(*m_engine, R"(
            import QtQuick
            import Velmorix.Theme
            import Velmorix.Ui
            Rectangle {
                color: Theme.colors.background
                AppToastHost { objectName: "host"; anchors.fill: parent }
            })",
                             {width, 400});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        Toasts *toasts = Toasts::of(m_engine.get());
        showToast(scene.root(), u"Ссылка скопирована"_s, std::nullopt, {}, AppToastTone::Success);
        QQuickItem *toast = scene.find(u"app-toast"_s);
        // The toast fades in, so full opacity is awaited before its geometry is read.
        QTRY_COMPARE(toast->opacity(), 1.0);
        QCOMPARE(toast->width(), 420.0);
        // At 700 wide the toast is centred at (700 - 420) / 2 = 140; at 720 it keeps 16 from the
        // left edge. In both cases its bottom edge is at 384, 16 above the window's.
        QCOMPARE(toast->x(), left ? 16.0 : (width - 420) / 2.0);
        QCOMPARE(toast->y() + toast->height(), 400.0 - 16);

        // A second toast takes over at once, its action in the row.
        toasts->show(u"Не удалось открыть профиль"_s);
        bool retried = false;
        showToast(
            scene.root(), u"Не удалось открыть профиль"_s, u"Повторить"_s, [&] { retried = true; },
            AppToastTone::Failure);
        // Not polled: the replacement must already be fully opaque, with no new fade. The toast
        // pointer found earlier is reused, so the host has to keep the same item and change its
        // contents.
        QCOMPARE(toast->opacity(), 1.0);
        QCOMPARE(colourOf(child(toast, u"app-toast-icon"_s), "color"), m_theme->palette().danger);
        QQuickItem *action = child(toast, u"app-toast-action"_s);
        QVERIFY(action);
        if (width == 720) {
            test::saveScreenshot(*scene.window(), u"kit_toast_action"_s);
            const QPointF centre = action->mapToScene({action->width() / 2, action->height() / 2});
            QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
            // The callback has to run within the click itself, as the flag is checked without
            // waiting. The toast then fades away, which is polled.
            QVERIFY(retried);
            QTRY_COMPARE(toast->opacity(), 0.0);
        }
    }

    // The window makes its toast host after the first frame: a toast shown
    // before then appears once the host is made.
    void aHostMadeWhileAToastIsUpShowsIt() {
        test::QmlScene scene(*m_engine, R"(
            import QtQuick
            import Velmorix.Theme
            import Velmorix.Ui
            Rectangle {
                color: Theme.colors.background
                Loader {
                    objectName: "host-layer"
                    anchors.fill: parent
                    active: false
                    sourceComponent: AppToastHost {}
                }
            })",
                             {720, 400});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        showToast(scene.root(), u"Ссылка скопирована"_s, std::nullopt, {}, AppToastTone::Success);
        // A Loader is synchronous unless told otherwise, so the host and its toast item can be
        // looked up on the next line.
        scene.find(u"host-layer"_s)->setProperty("active", true);
        QQuickItem *toast = scene.find(u"app-toast"_s);
        QVERIFY(toast);
        QTRY_COMPARE(toast->opacity(), 1.0);
        QCOMPARE(toast->y() + toast->height(), 400.0 - 16);
    }

    // A dialog's answer takes the click for itself: the row beneath, which
    // the dialog's closing uncovers, is not activated by the same click.
    void aDialogsAnswerDoesNotFallThrough_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("confirm") << u"leave-anyway"_s;
        QTest::newRow("cancel") << u"leave-stay"_s;
    }
    void aDialogsAnswerDoesNotFallThrough() {
        QFETCH(QString, button);
        // The row fills the window beneath the dialog and counts its taps, so a click that passes
        // through would be counted wherever the button lies.
        const QByteArray qml = R"(
import QtQuick
import Velmorix.Ui
Item {
    id: root
    property int rowTaps: 0
    property var answers: []
    function ask() {
        confirm.ask({ title: "Уйти без сохранения?", text: "Изменения не сохранятся.",
                      confirmLabel: "Уйти", cancelLabel: "Остаться",
                      confirmKey: "leave-anyway", cancelKey: "leave-stay", filledConfirm: false },
                    function(yes) { root.answers = root.answers.concat([yes]); });
    }
    Rectangle {
        objectName: "row-beneath"
        anchors.fill: parent
        color: "#303030"
        TapHandler { onTapped: root.rowTaps++ }
    }
    DangerConfirm { id: confirm; context: root }
}
)";
        test::QmlScene scene(*m_engine, qml, {360, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QMetaObject::invokeMethod(scene.root(), "ask");
        QQuickItem *answer = nullptr;
        // The button is named by the key given to ask, and it may appear late. A width above zero
        // shows that it has been laid out and that its middle is a usable target.
        QTRY_VERIFY((answer = scene.find(button)) && answer->isVisible() && answer->width() > 0);
        QVERIFY(test::waitSettled(*scene.window()));
        QTest::mouseClick(
            scene.window(), Qt::LeftButton, {},
            answer->mapToScene(QPointF(answer->width() / 2, answer->height() / 2)).toPoint());
        QTRY_COMPARE(scene.root()->property("answers").toList().size(), 1);
        // The tap count is read after the dialog has finished closing, so a tap delivered late to
        // the uncovered row would be caught as well.
        QVERIFY(test::waitSettled(*scene.window()));
        QCOMPARE(scene.root()->property("rowTaps").toInt(), 0);
    }

    // A closed sheet is outside the window, where Qt's layouts are never
    // polished: entries a Repeater replaced there must not stay laid out.
    void aClosedSheetLaysOutTheEntriesItHasNow_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("column");
        QTest::newRow("column") << u"RepeaterColumnLayout"_s << true;
        QTest::newRow("row") << u"RepeaterRowLayout"_s << false;
    }
    void aClosedSheetLaysOutTheEntriesItHasNow() {
        QFETCH(QString, layout);
        QFETCH(bool, column);
        // The layout type is put in place of %1, so the column and the row run through the same
        // scene and the same checks. The sheet is not opened at any point.
        const QString qml = uR"(
import QtQuick
import QtQuick.Layouts
import Velmorix.Ui
Item {
    id: root
    property var entries: ["a", "b"]
    property real sheetWidth: 300
    ModalBottomSheet {
        maxWidth: root.sheetWidth
        %1 {
            objectName: "entries"
            width: parent ? parent.width : 0
            spacing: 0
            Repeater {
                model: root.entries
                delegate: Item {
                    required property string modelData
                    objectName: "entry-" + modelData
                    Layout.fillWidth: true
                    implicitWidth: 40
                    implicitHeight: 48
                }
            }
        }
    }
}
)"_s.arg(layout);
        test::QmlScene scene(*m_engine, qml.toUtf8(), {360, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("entries", QStringList{u"c"_s, u"d"_s, u"e"_s});
        // The replaced entries are gone for good before the sheet's width changes
        // (as when the window is resized).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scene.root()->setProperty("sheetWidth", 320);
        const qreal width = 320 - 40; // the sheet's side paddings
        const auto *entries = scene.root()->findChild<QQuickItem *>(u"entries"_s);
        QCOMPARE(entries->width(), width);
        const QStringList now{u"c"_s, u"d"_s, u"e"_s};
        qreal next = 0;
        // The expected position is built up from the entries before it. In the column, entries 48
        // high belong at y 0, 48 and 96, each 280 wide; if the old a and b still took up space, c
        // would start at 96. Nothing is polled, so the layout must be up to date when read.
        for (int i = 0; i < now.size(); ++i) {
            const auto children = entries->childItems();
            // Entries are found by name, because the layout's child items can include others
            // besides the delegates, such as the Repeater itself.
            const auto found = std::find_if(children.begin(), children.end(), [&](auto *item) {
                return item->objectName() == u"entry-"_s + now[i];
            });
            QVERIFY(found != children.end());
            const QQuickItem *entry = *found;
            const QPointF at(entry->x(), entry->y());
            QCOMPARE(at, column ? QPointF(0, next) : QPointF(next, 0));
            next += column ? entry->height() : entry->width();
            if (column)
                QCOMPARE(entry->width(), width);
        }
    }

    void themeSwitchSwapsAtTheMidpoint() {
        useMode(ThemeMode::Dark);
        // The clock starts before the switch is requested, so the measured time cannot be shorter
        // than the real one.
        QElapsedTimer clock;
        clock.start();
        m_controller->select(ThemeMode::Light);
        QVERIFY(m_theme->isDark()); // not before the midpoint
        QTRY_VERIFY_WITH_TIMEOUT(!m_theme->isDark(), 1000);
        // Proves that the swap did not come early. It must take at least half the switch duration,
        // less 20 ms of slack for timer granularity; the timeout above limits how late it may be.
        QVERIFY(clock.elapsed() >= Theme::switchDurationMs / 2 - 20);
        // The scrollbar colours blend on to the end.
        QTRY_COMPARE_WITH_TIMEOUT(m_theme->scrollbarColours().thumb.rgba(),
                                  ScrollbarColours::light().thumb.rgba(), 1000);
        QCOMPARE(m_theme->colors()->value(u"background"_s).value<QColor>().rgba(), 0xFFF7F8FAu);
    }
};

// Supplies main, which runs the slots above. The moc output is included at the end because a class
// with Q_OBJECT declared in a source file needs its generated code compiled in the same unit.
QTEST_MAIN(TestKitScreens)
#include "test_kit_screens.moc"
