// The own-profile screen drawn in both palettes, driven by key.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/users/data/profile_api.h"
#include "features/users/data/profile_store.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;
using test::FakeResponse;

namespace {

// Counts the back requests that get through, so the test can tell a question about leaving from
// actually leaving.
const QByteArray profileQml = R"(
import QtQuick
import Velmorix.Users
ProfileScreen {
    property int leaves: 0
    onBackRequested: leaves++
}
)";

// The root here is a plain Item, so the alias gives it the same store property as the standalone
// screen. The test can then set the store the same way in both scenes.
const QByteArray paneQml = R"(
import QtQuick
import Velmorix.Ui
import Velmorix.Users
Item {
    property alias store: profile.store
    DetailPane {
        anchors.fill: parent
        ProfileScreen { id: profile; anchors.fill: parent }
    }
}
)";

} // namespace

// Drives the real screen and store against scripted HTTP answers. No test loads the store itself:
// handing it to the scene sets off the request, so a test that needs another answer must replace
// the route before that.
class TestProfileScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    // Client, API and store form a chain of raw pointers, each to the one before. They are created
    // in this order and released in reverse.
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<ProfileApi> m_api;
    std::unique_ptr<ProfileStore> m_store;

private Q_SLOTS:
    void init() {
        setUpScreen();
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        m_api = std::make_unique<ProfileApi>(m_backend->baseUrl(), m_client.get());
        // The store gets neither an uploader nor a realtime connection, so these tests cover only
        // what a load and local edits can do. The last lambda returns the same id as the profile
        // answer.
        m_store = std::make_unique<ProfileStore>(
            m_api.get(), nullptr, [] { return u"tok"_s; }, nullptr, [] { return u"me"_s; });
        // The default answer for every test. Routing the same method and path again later replaces
        // it for that test only, since each test builds a new backend.
        m_backend->route("GET", u"/v1/profile"_s,
                         FakeResponse::json(200, Json{{"id", "me"},
                                                      {"displayName", "Анна Петрова"},
                                                      {"email", "anna@example.com"},
                                                      {"firstName", "Анна"},
                                                      {"lastName", "Петрова"},
                                                      {"profileVersion", 3}}));
    }
    // The engine goes before the store, because its scenes were given the store's address. The
    // store, API, client and backend then follow from user to used.
    void cleanup() {
        m_engine.reset();
        m_store.reset();
        m_api.reset();
        m_client.reset();
        m_backend.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // Runs the whole edit flow once per palette, with init and cleanup around each row, so the
    // second run starts from an unedited profile.
    void editAndLeave_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void editAndLeave() {
        QFETCH(bool, dark);
        usePalette(dark);
        test::QmlScene scene(*m_engine, profileQml, {520, 760});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        // The QML side receives a bare pointer; m_store keeps ownership and must outlive the
        // scene.
        scene.root()->setProperty("store", QVariant::fromValue(m_store.get()));
        // The screen loads an idle store itself.
        QVERIFY(test::runUntil([&] { return find(scene, u"profile-first-name"_s); }));
        // The field may exist before the answer has filled it, so the text is retried instead of
        // compared once.
        QTRY_COMPARE(find(scene, u"profile-first-name"_s)->property("text").toString(), u"Анна"_s);
        QCOMPARE(find(scene, u"profile-email"_s)->property("text").toString(),
                 u"anna@example.com"_s);
        // The button exposes whether it has a press handler, and the test reads that as its
        // enabled state. Nothing has been edited yet, so it must be off.
        QVERIFY(!find(scene, u"profile-save"_s)->property("hasOnPressed").toBool());
        test::saveScreenshot(*scene.window(), u"profile"_s + suffix(dark));

        // A blank first name is refused and saving stays off.
        QQuickItem *first = find(scene, u"profile-first-name"_s);
        first->forceActiveFocus();
        // Ctrl+A and Delete empty the field through real key events, the way a user would, which
        // needs the focus set just before.
        QTest::keyClick(scene.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(scene.window(), Qt::Key_Delete);
        QVERIFY(test::runUntil([&] { return find(scene, u"profile-first-name-error"_s); }));
        QCOMPARE(find(scene, u"profile-first-name-error"_s)->property("text").toString(),
                 u"Имя не может быть пустым"_s);
        QVERIFY(!find(scene, u"profile-save"_s)->property("hasOnPressed").toBool());
        // The field is empty and still focused, so the typed text becomes the whole value. It
        // differs from the loaded name, which turns saving on.
        test::typeText(scene.window(), u"Аня"_s);
        QVERIFY(find(scene, u"profile-save"_s)->property("hasOnPressed").toBool());
        test::saveScreenshot(*scene.window(), u"profile_edited"_s + suffix(dark));

        // Leaving with changes asks; "Остаться" keeps the page and the text.
        click(scene, u"profile-back"_s);
        QVERIFY(test::runUntil([&] { return find(scene, u"profile-leave-stay"_s); }));
        // The confirmation must stop moving before the screenshot and before the click, since a
        // click goes to where the item is at that moment.
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"profile_leave_confirm"_s + suffix(dark));
        click(scene, u"profile-leave-stay"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        // Staying must not have emitted a back request, and the unsaved name must still be in the
        // field.
        QCOMPARE(scene.root()->property("leaves").toInt(), 0);
        QCOMPARE(find(scene, u"profile-first-name"_s)->property("text").toString(), u"Аня"_s);
        // The second attempt asks again, because the edit is still pending. Only the confirmed
        // choice raises the counter, from 0 to 1.
        click(scene, u"profile-back"_s);
        QVERIFY(test::runUntil([&] { return find(scene, u"profile-leave-anyway"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        click(scene, u"profile-leave-anyway"_s);
        QVERIFY(test::runUntil([&] { return scene.root()->property("leaves").toInt() == 1; }));
    }

    // Inside the detail pane: no bar buttons, the form ends with "Сохранить".
    void insideThePane() {
        // One palette is enough here: the test is about which buttons exist, not about colours.
        usePalette(false);
        test::QmlScene scene(*m_engine, paneQml, {520, 900});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("store", QVariant::fromValue(m_store.get()));
        QVERIFY(test::runUntil([&] { return find(scene, u"profile-first-name"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        // The surrounding pane makes the screen drop its own back button, while the save button
        // moves into the form with a text label.
        QVERIFY(!find(scene, u"profile-back"_s));
        QQuickItem *save = find(scene, u"profile-save"_s);
        // Checked before use, since find returns null for a missing item and the next line reads
        // through the pointer.
        QVERIFY(save);
        QCOMPARE(save->property("label").toString(), u"Сохранить"_s);
        test::saveScreenshot(*scene.window(), u"profile_in_pane_light"_s);
    }

    // The photo block: a photo offers replace and remove; a pending removal
    // shows the initials, "Добавить фото" only and its note.
    void photoBlock() {
        usePalette(true);
        // Replaces the default answer before the scene asks for it. This profile has a photo
        // address, which the default lacks, so the remove button can appear.
        m_backend->route("GET", u"/v1/profile"_s,
                         FakeResponse::json(200, Json{{"id", "me"},
                                                      {"displayName", "Анна Петрова"},
                                                      {"firstName", "Анна"},
                                                      {"avatarUrl", "https://cdn.invalid/a.png"},
                                                      {"profileVersion", 3}}));
        test::QmlScene scene(*m_engine, profileQml, {520, 760});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("store", QVariant::fromValue(m_store.get()));
        QVERIFY(test::runUntil([&] { return find(scene, u"profile-avatar-remove"_s); }));
        QCOMPARE(find(scene, u"profile-avatar-choose"_s)->property("text").toString(),
                 u"Заменить фото"_s);
        QVERIFY(!find(scene, u"profile-avatar-pending"_s));
        // The removal stays local until a save. The note appears, the choose button changes from
        // replacing to adding, and the remove button goes away because no photo is left to remove.
        click(scene, u"profile-avatar-remove"_s);
        QVERIFY(test::runUntil([&] { return find(scene, u"profile-avatar-pending"_s); }));
        QCOMPARE(find(scene, u"profile-avatar-pending"_s)->property("text").toString(),
                 u"Фото удалится после сохранения"_s);
        QCOMPARE(find(scene, u"profile-avatar-choose"_s)->property("text").toString(),
                 u"Добавить фото"_s);
        QVERIFY(!find(scene, u"profile-avatar-remove"_s));
        // The removal counts as a change.
        QVERIFY(find(scene, u"profile-save"_s)->property("hasOnPressed").toBool());
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"profile_photo_removal_dark"_s);
    }

    void failure() {
        usePalette(true);
        // The 500 answer replaces the good one before the first load, so the screen has no earlier
        // profile to fall back on and must offer a retry.
        m_backend->route("GET", u"/v1/profile"_s, FakeResponse::error(500, u"boom"_s));
        test::QmlScene scene(*m_engine, profileQml, {520, 760});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("store", QVariant::fromValue(m_store.get()));
        QVERIFY(test::runUntil([&] { return find(scene, u"profile-retry"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"profile_failure_dark"_s);
    }
};

QTEST_MAIN(TestProfileScreen)
#include "test_profile_screen.moc"
