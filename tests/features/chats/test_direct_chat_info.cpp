// The direct chat information screen: its values headless, its layout in
// both palettes and sizes, its actions and the chat-lost close.
#include "core/json.h"
#include "features/chats/presentation/direct_chat_info_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QJSEngine>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

namespace {

// Goes through the same JSON parsing as a server answer, so tests can leave out a field to get a
// person without it.
UserRowView person(Json json) {
    return UserRowView(WorkspaceUser::fromJson(json));
}

// Has no avatar address, so it stands for a person without a photo; drawn() adds one to its copy.
Json anna() {
    return Json{{"id", "u1"},
                {"displayName", "Анна Петрова"},
                {"email", "anna@example.com"},
                {"jobTitle", "Дизайнер"},
                {"about", "Рисую интерфейсы и пью кофе"},
                {"presence", {{"status", "online"}}}};
}

// Hosts the screen with callbacks that count their calls. An action reports failure by returning
// text, as the delete action does here, while the mute action returns nothing. The pages layer
// lies above the screen and is where the photo viewer opens, so the viewer can be found as
// "root-page-0".
const QByteArray screenQml = R"(
import QtQuick
import Velmorix.Ui
import Velmorix.Chats
Item {
    id: root
    property alias screen: info
    property int closes: 0
    property int mutes: 0
    property int archives: 0
    property string archiveAnswer: ""
    DirectChatInfoScreen {
        id: info
        anchors.fill: parent
        chatId: "c1"
        chatTitle: "Анна Петрова"
        muteAction: function() { root.mutes++; }
        archiveAction: function() { root.archives++; return root.archiveAnswer; }
        deleteAction: function() { return "Чат уже удалён"; }
        onCloseRequested: root.closes++
    }
    RootPagesLayer { anchors.fill: parent; z: 5 }
}
)";

} // namespace

// Tests the direct chat information screen at two levels. values() sets properties on a bare state
// object and reads the derived ones; the other tests load the screen into a window and reach the
// same kind of state through its infoState property. Each scene uses the engine prepared by the
// fixture in init(). Items are found by object name, and waits are needed wherever the screen
// changes after the call that caused it.
class TestDirectChatInfo : public QObject, test::ScreenFixture {
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpScreen(); }
    void cleanup() {
        m_engine.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // The steps build on one another: the person and flags set earlier stay in force until they
    // are changed.
    void values() {
        DirectChatInfoScreenState info;
        info.setChatId(u"c1"_s);
        info.setChatTitle(u"  "_s);
        info.setChatAvatarUrl(u"https://cdn/chat.png"_s);
        // Unknown person, blank title.
        QCOMPARE(info.name(), u"Контакт"_s);
        // A title of spaces counts as missing, so the fallback name is used and its first two
        // letters, in upper case, become the initials.
        QCOMPARE(info.initials(), u"КО"_s);
        QCOMPARE(info.avatarId(), u"c1"_s);
        QCOMPARE(info.avatarPath(), u"https://cdn/chat.png"_s);
        QCOMPARE(info.presenceLine(), QString());
        QVERIFY(info.showsEmpty());
        // Header size by window height.
        info.setWindowHeight(519);
        // The limit is exclusive: 519 is compact and 520 is not.
        QVERIFY(info.compact());
        info.setWindowHeight(520);
        QVERIFY(!info.compact());
        // A known person without a photo never shows the chat's photo.
        Json noPhoto = anna();
        info.setCounterpart(person(noPhoto));
        QCOMPARE(info.avatarPath(), QString());
        // With a person known, the avatar id changes from the chat's "c1" to the person's "u1".
        QCOMPARE(info.avatarId(), u"u1"_s);
        QCOMPARE(info.name(), u"Анна Петрова"_s);
        QCOMPARE(info.presenceLine(), u"В сети"_s);
        QVERIFY(info.showsDetails());
        // Gone: only the notice, no details.
        info.setProfileGone(true);
        // The person is still set here, so the gone flag has to win over known details.
        QCOMPARE(info.notice(), u"gone"_s);
        QVERIFY(!info.showsDetails());
        QVERIFY(!info.showsEmpty());
        info.setProfileGone(false);
        // Loading with about known: notice and details; without: notice only.
        info.setProfileLoading(true);
        QCOMPARE(info.notice(), u"loading"_s);
        QVERIFY(info.showsDetails());
        info.setCounterpart(person(Json{{"id", "u1"}, {"displayName", "Анна"}}));
        // This person has only an id and a name, so there are no details to show; while loading,
        // the screen must not call itself empty either.
        QVERIFY(!info.showsDetails());
        QVERIFY(!info.showsEmpty());
    }

    void actionOutcomes() {
        test::QmlScene scene(*m_engine, screenQml, {480, 760});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        auto *state = scene.root()
                          ->property("screen")
                          .value<QQuickItem *>()
                          ->property("infoState")
                          .value<DirectChatInfoScreenState *>();
        QVERIFY(state);
        QSignalSpy failures(state, &DirectChatInfoScreenState::failureShown);
        // The functions have to come from the engine that runs the scene, because a QJSValue
        // belongs to one engine.
        QJSEngine *js = m_engine.get();
        state->run(js->evaluate(u"(function() { return 'Не удалось архивировать'; })"_s));
        state->run(js->evaluate(u"(function() { return '   '; })"_s));
        state->run(js->evaluate(u"(function() { })"_s));
        state->run(js->evaluate(u"(function() { throw new Error('boom'); })"_s));
        state->run(js->evaluate(u"(function() { return Promise.resolve('Позже'); })"_s));
        // Five actions give three failures: returned text, a thrown error and a promise that
        // resolves to text. Blank text and no return value count as success. The promise is
        // answered later, hence the wait, and its message comes last.
        QVERIFY(test::runUntil([&] { return failures.count() == 3; }));
        QCOMPARE(failures.at(0).at(0).toString(), u"Не удалось архивировать"_s);
        // A thrown error shows a general text; its own message, "boom", does not reach the user.
        QCOMPARE(failures.at(1).at(0).toString(), u"Не удалось выполнить действие"_s);
        QCOMPARE(failures.at(2).at(0).toString(), u"Позже"_s);
    }

    void drawn_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("height");
        QTest::newRow("dark") << true << 760;
        QTest::newRow("light") << false << 760;
        // One pixel below the 520 limit, so this row gets the small header, 176 high instead of
        // 250.
        QTest::newRow("dark, compact") << true << 519;
    }
    void drawn() {
        QFETCH(bool, dark);
        QFETCH(int, height);
        usePalette(dark);
        test::QmlScene scene(*m_engine, screenQml, {480, height});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *screen = scene.root()->property("screen").value<QQuickItem *>();
        Json withPhoto = anna();
        withPhoto["avatarUrl"] = "https://cdn.example/anna.png";
        screen->setProperty("counterpart", QVariant::fromValue(person(withPhoto)));
        QTRY_VERIFY(find(scene, u"direct-chat-info-name"_s));
        QTRY_COMPARE(find(scene, u"direct-chat-info-name"_s)->property("text").toString(),
                     u"Анна Петрова"_s);
        QVERIFY(find(scene, u"direct-chat-info-avatar-photo"_s));
        QCOMPARE(find(scene, u"direct-chat-info-header"_s)->height(), height < 520 ? 176.0 : 250.0);
        test::saveScreenshot(
            *scene.window(),
            (height < 520 ? u"direct_chat_info_compact"_s : u"direct_chat_info"_s) + suffix(dark));
        // The compact row checks only the layout; menus, notices and the photo viewer run at full
        // height.
        if (height < 520)
            return;

        click(scene, u"direct-chat-info-mute"_s);
        QCOMPARE(scene.root()->property("mutes").toInt(), 1);

        // The more menu; dismissing it does nothing.
        click(scene, u"direct-chat-info-more"_s);
        QVERIFY(test::runUntil([&] { return find(scene, u"direct-chat-info-more-delete"_s); }));
        // Waits for animations to end, so the screenshot does not catch the menu halfway.
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"direct_chat_info_more"_s + suffix(dark));
        click(scene, u"direct-chat-info-more-delete"_s);
        // Choosing delete opens a confirmation first, and cancelling it must close that again.
        QVERIFY(test::runUntil([&] { return find(scene, u"direct-chat-info-delete-cancel"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"direct_chat_info_delete"_s + suffix(dark));
        click(scene, u"direct-chat-info-delete-cancel"_s);
        QVERIFY(test::runUntil([&] { return !find(scene, u"direct-chat-info-delete-cancel"_s); }));

        // The profile notices.
        screen->setProperty("profileError", u"Нет соединения"_s);
        QTRY_VERIFY(find(scene, u"direct-chat-info-profile-retry"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"direct_chat_info_error"_s + suffix(dark));

        // The chat lost under an open photo viewer: the viewer closes, the
        // screen stays.
        auto *state = screen->property("infoState").value<DirectChatInfoScreenState *>();
        state->openPhoto();
        // The viewer must really be open before the chat is lost, or the later check for its
        // absence would prove nothing.
        QVERIFY(test::runUntil([&] { return find(scene, u"root-page-0"_s); }));
        screen->setProperty("chatLost", true);
        QVERIFY(test::runUntil([&] { return !find(scene, u"root-page-0"_s); }));
        QVERIFY(find(scene, u"direct-chat-info-screen"_s));
    }
};

// Needs a GUI application, because the scenes open real windows.
QTEST_MAIN(TestDirectChatInfo)
#include "test_direct_chat_info.moc"
