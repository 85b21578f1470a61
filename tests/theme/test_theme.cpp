/*
 * Checks the colour palettes and tokens, how ThemeController restores, stores and applies its
 * mode, and how PortalAppearance reads the desktop's preference. The controller tests share one
 * preferences path, emptied before each test, and use either no desktop, a settable fake or a real
 * PortalAppearance. The portal tests start their own dbus-daemon, so the result does not depend on
 * the desktop they run on. A controller loads its stored values only once the event loop runs,
 * which is why several tests wait before they check.
 */
#include "support/await_task.h"
#include "theme/app_color_palette.h"
#include "theme/app_tokens.h"
#include "theme/system_appearance.h"
#include "theme/theme_controller.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// Emits `changed` on every call of `set`, even for an equal value, so the listener has to work out
// for itself whether anything changed.
class FakeAppearance final : public SystemAppearance {
public:
    std::optional<bool> value;
    std::optional<bool> prefersDark() const override { return value; }
    void set(std::optional<bool> v) {
        value = v;
        Q_EMIT changed();
    }
};

} // namespace

class TestTheme : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Each call opens a new object on the same file, so a test keeps one and hands it to all its
    // controllers. It must outlive them, since they get a bare pointer.
    std::unique_ptr<QSettings> settings() {
        return std::make_unique<QSettings>(m_dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so no stored mode leaks into
    // the next one.
    void init() { QFile::remove(m_dir.filePath(u"prefs.ini"_s)); }

    void palettesHoldEverySlot() {
        const auto &dark = AppColorPalette::dark();
        const auto &light = AppColorPalette::light();
        QCOMPARE(AppColorPalette::slotNames().size(), 55u);
        QCOMPARE(AppColorPalette::slotNames().front(), u"background"_s);
        QCOMPARE(AppColorPalette::slotNames().back(), u"accentSoftBorder"_s);
        // Index 0 has to mean the background in slotNames() and in slot() alike.
        QCOMPARE(dark.slot(0), dark.background);
        QCOMPARE(dark.background.rgba(), 0xFF101010u);
        QCOMPARE(light.background.rgba(), 0xFFF7F8FAu);
        QCOMPARE(dark.bubbleIncomingShadow.rgba(), 0x00000000u);
        QCOMPARE(light.chatDot.rgba(), 0x170F1724u);
        QCOMPARE(dark.onAccent, light.onStatus);
        // Opacity-derived slots keep the accent's channels and an exact float
        // opacity.
        QCOMPARE(dark.accentSoft.rgb(), dark.accent.rgb());
        // Not rounded to eight bits (36/255 would be 0.1412).
        QVERIFY(qAbs(dark.accentSoft.alphaF() - 0.14f) < 1e-4f);
        // Eight bits would give 82/255, about 0.3216, which is 0.0016 off and outside the
        // tolerance.
        QVERIFY(qAbs(light.accentSoftBorder.alphaF() - 0.32f) < 1e-4f);
        QVERIFY(dark.isDark() && !light.isDark());
    }

    void tokensFollowTheBrightness() {
        const auto &dark = AppColorPalette::dark();
        const auto &light = AppColorPalette::light();
        QVERIFY(AppMessageTokens::incomingShadows(dark).empty());
        QCOMPARE(AppMessageTokens::incomingShadows(light).size(), 1u);
        QVERIFY(!AppGlassTokens::borderGradient(light));
        const auto gradient = AppGlassTokens::borderGradient(dark);
        QVERIFY(gradient);
        QCOMPARE(gradient->stops.size(), 4);
        QCOMPARE(gradient->stops[1].first, 0.28);
        QCOMPARE(gradient->stops[1].second.rgb(), dark.accent.rgb());
        QCOMPARE(AppToastTokens::shadows(dark)[0].blur, 18.0);
        QCOMPARE(AppToastTokens::shadows(light)[0].blur, 12.0);
        QCOMPARE(AppToastTokens::shadows(light)[0].spread, -2.0);
        QCOMPARE(AppControlTokens::actionHovered(light).alphaF(), 0.92f);
        // Only the navigation mask multiplies the colour's own opacity.
        const auto mask = AppNavigationTokens::topMask(QColor::fromRgba(0x80FFFFFF));
        // The colour's own opacity is 128/255, about 0.502, so a factor of 0.5 gives about 0.251.
        // A mask that replaced the opacity would give 0.5 and fail.
        QVERIFY(qAbs(mask[0].second.alphaF() - 0.5f * (128.0f / 255.0f)) < 0.002f);
        QCOMPARE(ChatDotMotionTokens::of(Brightness::Light).influenceRadius, 150.0);
        const auto half = ScrollbarColours::dark().lerp(ScrollbarColours::light(), 0.5);
        QCOMPARE(half.thumb.alpha(), 0x38);
        QVERIFY(half.thumb.red() > 100 && half.thumb.red() < 160);
    }

    void restoreReadsTheStoredMode_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        // An invalid QVariant stands for a key that is not written at all.
        QTest::newRow("missing") << QVariant() << int(ThemeMode::System);
        QTest::newRow("dark") << QVariant(u"dark"_s) << int(ThemeMode::Dark);
        QTest::newRow("light") << QVariant(u"light"_s) << int(ThemeMode::Light);
        // Stored names are matched with their case; a near miss falls back to the system mode like
        // an unknown word.
        QTest::newRow("other case") << QVariant(u"Dark"_s) << int(ThemeMode::System);
        QTest::newRow("unknown") << QVariant(u"sepia"_s) << int(ThemeMode::System);
    }
    void restoreReadsTheStoredMode() {
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        auto prefs = settings();
        if (stored.isValid())
            prefs->setValue(u"appearance.mode"_s, stored);
        ThemeController controller(prefs.get(), nullptr);
        QSignalSpy changed(&controller, &ThemeController::changed);
        // Still the default: the stored mode is not applied in the constructor, which also leaves
        // time to attach the spy.
        QCOMPARE(controller.mode(), ThemeMode::System);
        QVERIFY(changed.wait(1000));
        QCOMPARE(int(controller.mode()), expected);
        // The signal comes once even when the restored mode is System and so equals the default.
        // Code waiting for the restore can rely on it.
        QCOMPARE(changed.size(), 1);
    }

    void selectPersistsAndDropsLegacyKeys() {
        auto prefs = settings();
        prefs->setValue(u"appearance.darkTheme"_s, u"x"_s);
        prefs->setValue(u"appearance.lightTheme"_s, 3);
        ThemeController controller(prefs.get(), nullptr);
        QSignalSpy changed(&controller, &ThemeController::changed);
        // Lets the restore finish first; its signal would otherwise be counted with those of
        // `select` below.
        QVERIFY(changed.wait(1000));
        changed.clear();

        controller.select(ThemeMode::System); // already current
        QCOMPARE(changed.size(), 0);
        // Choosing the current mode returns without writing, so the old keys are still there.
        QVERIFY(prefs->contains(u"appearance.darkTheme"_s));

        controller.select(ThemeMode::Dark);
        QCOMPARE(changed.size(), 1);
        QVERIFY(controller.isDark());
        // QSettings objects on one file share their changes within a process, so no sync is needed
        // before this reads.
        QSettings reread(m_dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
        QCOMPARE(reread.value(u"appearance.mode"_s).toString(), u"dark"_s);
        QVERIFY(!reread.contains(u"appearance.darkTheme"_s));
        QVERIFY(!reread.contains(u"appearance.lightTheme"_s));

        // A second controller (the next start) comes back in dark.
        ThemeController next(prefs.get(), nullptr);
        QVERIFY(test::runUntil([&] { return next.mode() == ThemeMode::Dark; }));
    }

    // Nothing here runs the event loop, so each check sees only what the call before it did
    // directly.
    void systemModeFollowsTheDesktop() {
        auto prefs = settings();
        FakeAppearance desktop;
        ThemeController controller(prefs.get(), &desktop);
        QSignalSpy dark(&controller, &ThemeController::darkChanged);
        QVERIFY(!controller.isDark()); // nothing answered: light
        desktop.set(true);
        QVERIFY(controller.isDark());
        QCOMPARE(dark.size(), 1);
        controller.select(ThemeMode::Light);
        QVERIFY(!controller.isDark());
        desktop.set(false);
        desktop.set(true); // ignored outside system mode
        // One for the desktop turning dark and one for choosing Light; the two desktop changes
        // after that add none.
        QCOMPARE(dark.size(), 2);
        controller.select(ThemeMode::System);
        // The desktop sent no signal at this point, so the controller must have asked for its
        // current value, which is dark.
        QVERIFY(controller.isDark());
        desktop.set(std::nullopt);
        QVERIFY(!controller.isDark());
    }

    void reducedMotionIsOffUntilChosen() {
        auto prefs = settings();
        {
            // This controller is gone before the next one starts, so the value can only come back
            // through the preferences.
            ThemeController controller(prefs.get(), nullptr);
            QVERIFY(!controller.reducedMotion());
            controller.setReducedMotion(true);
        }
        ThemeController next(prefs.get(), nullptr);
        QVERIFY(test::runUntil([&] { return next.reducedMotion(); }));
    }

    void portalSchemeValues() {
        QCOMPARE(PortalAppearance::fromColorScheme(1), std::optional<bool>(true));
        QCOMPARE(PortalAppearance::fromColorScheme(2), std::optional<bool>(false));
        QCOMPARE(PortalAppearance::fromColorScheme(0), std::optional<bool>());
        // A number without a meaning counts as no preference, just like 0.
        QCOMPARE(PortalAppearance::fromColorScheme(7), std::optional<bool>());
    }

    void portalIsReadAndFollowedOverDBus() {
        QProcess daemon;
        // Without forking, the daemon stays our child process and can be killed below. It prints
        // its address as a line on stdout, which the other two ends connect to.
        daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
        if (!daemon.waitForStarted(3000))
            QSKIP("dbus-daemon is not available");
        QVERIFY(daemon.waitForReadyRead(3000));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        QProcess portal;
        portal.start(QStringLiteral(FAKE_PORTAL), {address, u"1"_s});
        // The portal prints its first line only after its name is on the bus, so the first read
        // below finds it there.
        QVERIFY(portal.waitForReadyRead(5000));
        {
            // The inner scope drops this client before the portal and the bus are shut down.
            PortalAppearance appearance(nullptr, address);
            QSignalSpy changed(&appearance, &SystemAppearance::changed);
            QTRY_COMPARE_WITH_TIMEOUT(appearance.prefersDark(), std::optional<bool>(true), 5000);
            // The spy was attached after construction and still saw the change, so the first
            // answer arrives through the event loop.
            QCOMPARE(changed.size(), 1);

            portal.write("2\n");
            QTRY_COMPARE_WITH_TIMEOUT(appearance.prefersDark(), std::optional<bool>(false), 5000);
            QCOMPARE(changed.size(), 2);

            // Another namespace is not ours; "no preference" reads as unknown.
            portal.write("other\n");
            portal.write("0\n");
            QTRY_COMPARE_WITH_TIMEOUT(appearance.prefersDark(), std::optional<bool>(), 5000);
            // Going from light to unknown is the one change added. The "other" line announces the
            // same key with value 1, so only its namespace tells it apart.
            QCOMPARE(changed.size(), 3);
        }
        // The portal quits by itself at the end of its input; the daemon has no such way out and
        // is killed.
        portal.closeWriteChannel();
        portal.waitForFinished(3000);
        daemon.kill();
        daemon.waitForFinished();
    }

    void noPortalMeansLight() {
        QProcess daemon;
        daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s});
        if (!daemon.waitForStarted(3000))
            QSKIP("dbus-daemon is not available");
        QVERIFY(daemon.waitForReadyRead(3000));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        {
            PortalAppearance appearance(nullptr, address);
            // With no portal there is no signal to wait for, so a fixed pause gives a failed read
            // time to come back.
            QTest::qWait(300);
            QCOMPARE(appearance.prefersDark(), std::optional<bool>());
            auto prefs = settings();
            ThemeController controller(prefs.get(), &appearance);
            QVERIFY(!controller.isDark());
        }
        daemon.kill();
        daemon.waitForFinished();
    }
};

// The guiless main creates a QCoreApplication, which is enough for the event loop, processes and
// D-Bus, so the tests run without a display.
QTEST_GUILESS_MAIN(TestTheme)
#include "test_theme.moc"
