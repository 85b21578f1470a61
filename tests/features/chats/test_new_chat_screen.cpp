// The new group screen over the real chat list store and the chats fake:
// the form's rules, what the create request carries, one request for two
// quick presses, the member page on the window's stack, and its look.
#include "chat_list_rig.h"
#include "core/ui/root_pages.h"
#include "features/chats/presentation/new_chat_screen_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QByteArray screenQml = R"(
import QtQuick
import Velmorix.Ui
import Velmorix.Chats
Item {
    id: root
    property alias screen: screen
    property var created: []
    NewChatScreen {
        id: screen
        anchors.fill: parent
        createdAction: function(id) { root.created.push(id); }
    }
    RootPagesLayer { anchors.fill: parent; z: 5 }
}
)";

QQuickItem *findIn(QQuickItem *item, const QString &name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name))
            return found;
    return nullptr;
}

} // namespace

class TestNewChatScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    std::unique_ptr<ChatListClient> m_client;
    QString ann, bob;

    NewChatScreenState *stateOf(QmlScene &scene) {
        return scene.root()
            ->property("screen")
            .value<QQuickItem *>()
            ->property("newChatState")
            .value<NewChatScreenState *>();
    }
    std::unique_ptr<QmlScene> open(QSize size = {480, 640}) {
        auto scene = std::make_unique<QmlScene>(*m_engine, screenQml, size);
        if (scene->root()) {
            QQuickItem *screen = scene->root()->property("screen").value<QQuickItem *>();
            screen->setProperty("store", QVariant::fromValue(m_client->store.get()));
            screen->setProperty("selfId", ann);
        }
        return scene;
    }
    QList<Json> creations() {
        QList<Json> bodies;
        for (const auto &request : m_server->backend.requestsTo("POST", u"/v1/chats/group"_s))
            bodies << request.json();
        return bodies;
    }

private Q_SLOTS:
    void init() {
        setUpScreen();
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Борис"_s);
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
    }
    void cleanup() {
        m_engine.reset();
        m_client.reset();
        m_server.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void formRules() {
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        NewChatScreenState *state = stateOf(*scene);
        QVERIFY(QStringList({u"Команда проекта"_s, u"Новости компании"_s, u"Маркетинг"_s,
                             u"Идеи и планы"_s})
                    .contains(state->titleHint()));
        QVERIFY(!state->canContinue());
        state->setTitle(u"   "_s);
        state->setAccessType(u"public"_s);
        QVERIFY(!state->canContinue());
        QCOMPARE(state->submitLabel(), u"Создать"_s);
        state->setTitle(u" Дизайн "_s);
        QVERIFY(state->canContinue());
        state->setAccessType(u"private"_s);
        QCOMPARE(state->submitLabel(), u"Далее"_s);
        state->setAccessType(u"public"_s);
        QCOMPARE(state->submitLabel(), u"Создать"_s);
        QVERIFY(!NewChatScreenState::cardLayout(599));
        QVERIFY(NewChatScreenState::cardLayout(600));
    }

    void publicCreatesOnceWithoutMembers() {
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        NewChatScreenState *state = stateOf(*scene);
        state->setTitle(u"  Новости  "_s);
        state->setAccessType(u"public"_s);
        state->primaryAction();
        state->primaryAction();
        QTRY_COMPARE(scene->root()->property("created").toList().size(), 1);
        QVERIFY(m_client->exchangesIdle());
        QCOMPARE(creations().size(), 1);
        QVERIFY(creations().first()["title"] == "Новости");
        QVERIFY(creations().first()["memberIds"] == Json::array());
    }

    void privateNeedsInviteesAndNeverSendsTheUser() {
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        NewChatScreenState *state = stateOf(*scene);
        state->setTitle(u"Закрытая"_s);
        state->setAccessType(u"private"_s);
        std::optional<QString> answer = u"unset"_s;
        state->create({ann}, [&](std::optional<QString> id) { answer = id; });
        QTRY_VERIFY(!answer);
        QCOMPARE(creations().size(), 0);
        // The member page: the user ticked and fixed, the action waits for
        // a second person.
        state->primaryAction();
        QTRY_VERIFY(findIn(scene->window()->contentItem(), u"member-selection-page"_s));
        auto *page = findIn(scene->window()->contentItem(), u"member-selection-page"_s);
        auto *selection = page->property("selection").value<MemberSelectionPageState *>();
        QVERIFY(selection);
        QCOMPARE(selection->subtitle(), u"Выбрано: 1"_s);
        QVERIFY(!selection->hasInvitees());
        selection->toggle(ann);
        QCOMPARE(selection->selected(), QStringList{ann});
        selection->toggle(bob);
        QVERIFY(selection->hasInvitees());
        QVERIFY(test::waitSettled(*scene->window()));
        saveScreenshot(*scene->window(), u"new_chat_member_page"_s);
        selection->create();
        QTRY_COMPARE(scene->root()->property("created").toList().size(), 1);
        QCOMPARE(creations().size(), 1);
        QVERIFY(creations().first()["memberIds"] == Json::array({toStd(bob)}));
        QTRY_COMPARE(RootPages::of(m_engine.get())->count(), 0);
    }

    void drawn_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        QTest::newRow("dark, narrow") << true << 599;
        QTest::newRow("light, card") << false << 800;
    }
    void drawn() {
        QFETCH(bool, dark);
        QFETCH(int, width);
        usePalette(dark);
        auto scene = open({width, 640});
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        NewChatScreenState *state = stateOf(*scene);
        state->setAccessType(u"private"_s);
        QVERIFY(test::waitSettled(*scene->window()));
        saveScreenshot(*scene->window(), u"new_chat_screen"_s + (dark ? u"_dark"_s : u"_light"_s));
    }
};

QTEST_MAIN(TestNewChatScreen)
#include "test_new_chat_screen.moc"
