// The settings section offscreen over the app's own services against the
// fakes: the overview beside each section on a wide window, pages on a
// narrow one, the account menu and the deletion dialogs; both palettes.
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "shell/app_state_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QTest>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

namespace {

// Loads one home screen in QML over the services of AppStateFixture and drives it with synthetic
// mouse clicks, finding items by objectName. For each test, init builds the fixture and the engine
// and waits for a signed-in session, and cleanup takes them down again in the opposite order. A
// test sets the palette before it creates its scene, and the scene's size decides which layout is
// checked. Results are read back both from visible items and from the app state, and screenshots
// are saved along the way under names that carry the palette.
const QByteArray homeQml = test::homeScreenQml("import Velmorix.Ui\nimport Velmorix.Shell", R"(
        store: AppState.chatList
        auth: AppState.auth
        profile: AppState.profile
        soundSettings: AppState.soundSettings
        directory: AppState.directory
        userId: AppState.userId
        userName: AppState.userName
        onSignOutRequested: AppState.signOut())",
                                               R"(
    RootPagesLayer { anchors.fill: parent }
    AppToastHost { anchors.fill: parent })");

// Searches depth first and returns the first visible match in childItems order, so of several
// items with one name the earliest in the tree wins. isVisible also takes the parents into
// account: an item inside a hidden page counts as absent, which the "page is gone" checks rely on.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// The window's content fills it from the origin, so scene coordinates can be handed to
// QTest::mouseClick as window positions.
QPoint centreOf(QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Where the glyphs of a one-line text begin, in the scene.
double textLeft(QQuickItem *text) {
    // The room the glyphs leave free within the item. With a width of 200 and a content width of
    // 80 it is 120, so centred text begins at 60, right-aligned text at 120 and left-aligned text
    // at 0.
    const double spare = text->width() - text->property("contentWidth").toDouble();
    const int align = text->property("horizontalAlignment").toInt();
    const double offset = align == Qt::AlignHCenter ? spare / 2
                          : align == Qt::AlignRight ? spare
                                                    : 0;
    return text->mapToScene(QPointF(offset, 0)).x();
}

} // namespace

class TestSettingsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<AppStateFixture> m_fixture;
    // Declared after the fixture so that it is destroyed before it, even if cleanup did not get to
    // reset it.
    std::unique_ptr<QQmlEngine> m_engine;

    VelmorixAppState &state() { return *m_fixture->state; }
    void usePalette(bool dark) { test::selectPalette(*state().theme(), m_engine.get(), dark); }
    // Polls until the item is visible, because pages and menus may appear some time after the
    // click that asks for them. A failed check returns from this helper only, not from the test
    // that called it.
    void click(QmlScene &scene, const QString &name) {
        QQuickItem *item = nullptr;
        QVERIFY2(
            QTest::qWaitFor([&] { return (item = findItem(scene.window()->contentItem(), name)); }),
            qPrintable(name));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centreOf(item));
    }
    // Waits like click, but gives back null when the time runs out, so a caller can wrap the
    // result in QVERIFY or test the pointer itself.
    QQuickItem *shown(QmlScene &scene, const QString &name) {
        QQuickItem *item = nullptr;
        (void)QTest::qWaitFor(
            [&] { return (item = findItem(scene.window()->contentItem(), name)); });
        return item;
    }

private Q_SLOTS:
    // The state is attached to the engine before a scene uses it, and the session is stored before
    // initState, so that start-up finds it and ends in Authenticated without a sign-in form.
    void init() {
        m_fixture = std::make_unique<AppStateFixture>();
        m_engine = makeQmlEngine();
        state().attachTo(*m_engine);
        m_fixture->storeSessionOf(AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(runUntil(
            [&] { return std::holds_alternative<Authenticated>(state().auth()->state()); }));
    }
    void cleanup() {
        // The waits let the event loop run, so that work still queued from the scene, and later
        // from dispose, is handled while its objects exist. The engine goes before the state
        // because QML refers to the state, and the fixture goes last because it owns it.
        QTest::qWait(20);
        m_engine.reset();
        if (m_fixture->state)
            m_fixture->state->dispose();
        QTest::qWait(20);
        m_fixture.reset();
    }

    // Shared by the data functions of the tests that run once per palette.
    void palettes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Wide: every section opens beside the overview, which marks it.
    void wide_data() { palettes_data(); }
    // Starts with no section chosen, then opens each listed section in turn and checks that the
    // overview stays on screen and that the titles line up.
    void wide() {
        QFETCH(bool, dark);
        const QString palette = dark ? u"_dark"_s : u"_light"_s;
        usePalette(dark);
        QmlScene scene(*m_engine, homeQml, {1200, 760});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        click(scene, u"rail-settings"_s);
        QVERIFY(shown(scene, u"settings-pane"_s));
        // Before a section is clicked, the detail side shows its empty state.
        QVERIFY(shown(scene, u"settings-detail-empty"_s));
        QCOMPARE(shown(scene, u"settings-name"_s)->property("text").toString(),
                 u"Демо Пользователь"_s);
        QCOMPARE(shown(scene, u"settings-workspace-role"_s)->property("text").toString(),
                 u"Владелец"_s);
        QVERIFY(shown(scene, u"settings-item-members"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"settings_wide"_s + palette);

        // The first name completes "settings-item-" and the second is the objectName of the page
        // it opens: "members" clicks settings-item-members and expects workspace-members-screen.
        const QList<std::pair<QString, QString>> sections{
            {u"profile"_s, u"profile-screen"_s},
            {u"password"_s, u"change-password-screen"_s},
            {u"notifications"_s, u"notifications-page"_s},
            {u"appearance"_s, u"appearance-page"_s},
            {u"members"_s, u"workspace-members-screen"_s}};
        // Every section's title starts at the same place, 16 px into the pane.
        const double paneLeft = shown(scene, u"settings-detail"_s)->mapToScene(QPointF(0, 0)).x();
        for (const auto &[section, screen] : sections) {
            click(scene, u"settings-item-"_s + section);
            QQuickItem *page = shown(scene, screen);
            QVERIFY2(page, qPrintable(screen));
            QVERIFY(shown(scene, u"settings-pane"_s)); // nothing pushed
            // Settling comes before the measurement as well as the screenshot, since a position
            // read while something still moves would not match.
            QVERIFY(test::waitSettled(*scene.window()));
            saveScreenshot(*scene.window(), u"settings_wide_"_s + section + palette);
            // Searched from the page and not from the window, so that a title elsewhere on the
            // screen cannot be taken for this one.
            QQuickItem *title = findItem(page, u"app-nav-title"_s);
            QVERIFY2(title, qPrintable(section));
            QCOMPARE(textLeft(title), paneLeft + 16);
        }
        // Inside the pane the pages have no back button.
        QVERIFY(!findItem(scene.window()->contentItem(), u"appearance-back"_s));
    }

    // Narrow: sections are pages; appearance slides over the overview and
    // goes back to it.
    void compact_data() { palettes_data(); }
    // Follows one path through two sections: open a page, check its title, go back, and do the
    // same for the next. At this width the settings are reached from the bottom bar instead of the
    // rail.
    void compact() {
        QFETCH(bool, dark);
        const QString palette = dark ? u"_dark"_s : u"_light"_s;
        usePalette(dark);
        QmlScene scene(*m_engine, homeQml, {599, 760});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        click(scene, u"bottom-bar-tab-Настройки"_s);
        QVERIFY(shown(scene, u"settings-pane"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"settings_compact"_s + palette);

        click(scene, u"settings-item-appearance"_s);
        QVERIFY(shown(scene, u"appearance-back"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"settings_compact_appearance"_s + palette);
        // As on the other pages: the title follows the back button.
        const auto titleAfterBack = [&](const QString &page, const QString &back) {
            QQuickItem *title = findItem(shown(scene, page), u"app-nav-title"_s);
            QQuickItem *button = shown(scene, back);
            QVERIFY(title && button);
            // Measured from the button's right edge: a 40 px wide button at x = 8 ends at 48, so
            // its title must begin at 68.
            QCOMPARE(textLeft(title), button->mapToScene(QPointF(button->width(), 0)).x() + 12 + 8);
        };
        titleAfterBack(u"appearance-page"_s, u"appearance-back"_s);
        click(scene, u"appearance-back"_s);
        // Retried because the page may take time to leave. A hidden page counts as gone, as
        // findItem skips it.
        QTRY_VERIFY(!findItem(scene.window()->contentItem(), u"appearance-page"_s));
        QVERIFY(shown(scene, u"settings-item-appearance"_s));

        // Taken while the overview is still showing, because findItem would not return the item
        // once it is hidden beneath the next page.
        const QPoint under = centreOf(shown(scene, u"settings-item-appearance"_s));
        click(scene, u"settings-item-notifications"_s);
        QVERIFY(shown(scene, u"notifications-back"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"settings_compact_notifications"_s + palette);
        titleAfterBack(u"notifications-page"_s, u"notifications-back"_s);
        // The page is all the person can touch: a click on its empty part
        // does not reach the settings item hidden beneath it.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, under);
        // A fixed wait, since the check is for something that must not happen: a retrying check
        // would pass at once, before a wrongly opened page had time to appear.
        QTest::qWait(300);
        // The click was aimed at the appearance item, so its back button would be on screen had
        // the click gone through.
        QVERIFY(!findItem(scene.window()->contentItem(), u"appearance-back"_s));
        click(scene, u"notifications-back"_s);
        QTRY_VERIFY(!findItem(scene.window()->contentItem(), u"notifications-page"_s));
    }

    // A tap on a theme row applies it at once and keeps it; the sound switch
    // is kept for the user.
    void themeAndSounds() {
        // Starts from light, so that the dark theme seen later can only come from the click.
        usePalette(false);
        QmlScene scene(*m_engine, homeQml, {1200, 760});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        click(scene, u"rail-settings"_s);
        click(scene, u"settings-item-appearance"_s);
        click(scene, u"theme-mode-dark"_s);
        QTRY_VERIFY(Theme::of(m_engine.get())->isDark());
        QCOMPARE(state().theme()->mode(), ThemeMode::Dark);
        // Kept: a controller made afresh over the same preferences reads it.
        ThemeController restarted(&m_fixture->settings, nullptr);
        // The new controller shares nothing with the running one but the settings. The comparison
        // retries, so the stored mode may arrive after construction.
        QTRY_COMPARE(restarted.mode(), ThemeMode::Dark);

        click(scene, u"settings-item-notifications"_s);
        // Checked before the click: the switch toggles, so the later "off" proves something only
        // if it began as "on".
        QVERIFY(state().soundSettings()->enabled());
        click(scene, u"notifications-sounds"_s);
        QTRY_VERIFY(!state().soundSettings()->enabled());
    }

    // The account menu at the button, the confirmation and the password
    // prompt; "Выйти" signs out at once.
    void accountMenu_data() { palettes_data(); }
    // Walks through tooltip, menu, confirmation, password prompt and cancel, then opens the menu
    // again to sign out. The DELETE requests counted at the backend show which of these steps
    // reach the server.
    void accountMenu() {
        QFETCH(bool, dark);
        const QString palette = dark ? u"_dark"_s : u"_light"_s;
        usePalette(dark);
        // Set before the deletion is tried, so that accepting the confirmation leads to the
        // password prompt and not to a deleted account.
        m_fixture->auth.requireReauthenticationToDelete = true;
        QmlScene scene(*m_engine, homeQml, {1200, 760});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        click(scene, u"rail-settings"_s);
        // The pointer rests on the button: its tooltip shows; the press
        // that opens the menu takes it away, and it stays away while the
        // pointer is still there.
        QQuickItem *button = shown(scene, u"account-menu-button"_s);
        QTest::mouseMove(scene.window(), centreOf(button));
        QObject *tip = nullptr;
        // The lookup is retried until it yields an object, and the pointer is kept to follow the
        // same tooltip through the checks below.
        QTRY_VERIFY((tip = tooltipOf(button)));
        QTRY_VERIFY_WITH_TIMEOUT(tip->property("visible").toBool(), 4000);
        QCOMPARE(tip->property("text").toString(), u"Меню аккаунта"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"settings_account_tooltip"_s + palette);
        click(scene, u"account-menu-button"_s);
        QVERIFY(shown(scene, u"desktop-action-item"_s));
        QVERIFY(!tip->property("visible").toBool());
        // The pointer has not moved since the press. A single check right after the click would
        // miss a tooltip that came back later.
        QTest::qWait(2300);
        QVERIFY(!tip->property("visible").toBool());
        saveScreenshot(*scene.window(), u"settings_account_menu"_s + palette);

        // The second entry: the deletion asks first.
        QQuickItem *menu =
            findItem(scene.window()->contentItem(), u"desktop-action-item"_s)->parentItem();
        // Collects the visible entries in the order of the menu's children. The size check guards
        // the at(1) below and also fails if an entry is added or removed.
        QList<QQuickItem *> entries;
        for (QQuickItem *child : menu->childItems())
            if (child->objectName() == u"desktop-action-item" && child->isVisible())
                entries << child;
        QCOMPARE(entries.size(), 2);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centreOf(entries.at(1)));
        QVERIFY(shown(scene, u"confirm-accept"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"settings_delete_confirm"_s + palette);
        // Accepting sends the one DELETE request that is counted after the prompt has been
        // cancelled.
        click(scene, u"confirm-accept"_s);
        QVERIFY(shown(scene, u"password-prompt-field"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        saveScreenshot(*scene.window(), u"settings_password_prompt"_s + palette);
        click(scene, u"password-prompt-cancel"_s);
        QTRY_VERIFY(!findItem(scene.window()->contentItem(), u"password-prompt-field"_s));
        // Still one request: cancelling the prompt does not repeat the deletion, and the session
        // stays as it was.
        QCOMPARE(m_fixture->backend.requestsTo("DELETE", u"/v1/account"_s).size(), 1);
        QVERIFY(std::holds_alternative<Authenticated>(state().auth()->state()));

        // "Выйти" at once.
        click(scene, u"account-menu-button"_s);
        QVERIFY(shown(scene, u"desktop-action-item"_s));
        // findItem returns the first match in tree order, which is the sign-out entry.
        QQuickItem *first = findItem(scene.window()->contentItem(), u"desktop-action-item"_s);
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centreOf(first));
        QTRY_VERIFY(std::holds_alternative<Unauthenticated>(state().auth()->state()));
        // The count is unchanged, so signing out did not go through the deletion.
        QCOMPARE(m_fixture->backend.requestsTo("DELETE", u"/v1/account"_s).size(), 1);
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file and not in
// a header.
QTEST_MAIN(TestSettingsScreen)
#include "test_settings_screen.moc"
