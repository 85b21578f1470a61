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

// The created list collects the ids passed to createdAction, and its size is how the tests learn
// that a creation has finished. RootPagesLayer shows the pages put on the window's stack above the
// screen; the member page is found there.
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

// Searches depth first through the visual children and returns the first visible item with the
// name, or null. Starting at the window's content item, it also reaches pages that lie outside the
// screen itself. A hidden match is passed over, but its children are still searched.
QQuickItem *findIn(QQuickItem *item, const QString &name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name))
            return found;
    return nullptr;
}

} // namespace

// The screen works on the store inside m_client, which talks to m_server. Both are built anew for
// each test and data row, so the request log read by creations() starts empty every time.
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
    // The default width of 480 gives the narrow page, as the card starts at 600. The screen needs
    // the user's id as well as the store, since the user is left out of the members sent. If the
    // QML fails to load, the scene comes back without a root for the caller to report.
    std::unique_ptr<QmlScene> open(QSize size = {480, 640}) {
        auto scene = std::make_unique<QmlScene>(*m_engine, screenQml, size);
        if (scene->root()) {
            QQuickItem *screen = scene->root()->property("screen").value<QQuickItem *>();
            screen->setProperty("store", QVariant::fromValue(m_client->store.get()));
            screen->setProperty("selfId", ann);
        }
        return scene;
    }
    // Reads the server's log rather than the screen's result, so a request sent twice is counted
    // twice even if the screen reports only one creation.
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
    // The engine goes first, because the screen was given a pointer to the store that the client
    // owns, and the client goes before the server it talks to.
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
        // Any of the four hints may come up, so the test checks membership rather than one fixed
        // text.
        QVERIFY(QStringList({u"Команда проекта"_s, u"Новости компании"_s, u"Маркетинг"_s,
                             u"Идеи и планы"_s})
                    .contains(state->titleHint()));
        QVERIFY(!state->canContinue());
        state->setTitle(u"   "_s);
        state->setAccessType(u"public"_s);
        // A type is chosen here, so only the blank title holds the action back: three spaces count
        // as no title.
        QVERIFY(!state->canContinue());
        QCOMPARE(state->submitLabel(), u"Создать"_s);
        state->setTitle(u" Дизайн "_s);
        QVERIFY(state->canContinue());
        state->setAccessType(u"private"_s);
        // The label follows the type: a private group goes on to the member page first, a public
        // one is created straight away. Switching back must restore the first label.
        QCOMPARE(state->submitLabel(), u"Далее"_s);
        state->setAccessType(u"public"_s);
        QCOMPARE(state->submitLabel(), u"Создать"_s);
        // 600 is the first width that gets the card; 599 still gets the page.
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
        // Called with no event loop turn in between, so the first request cannot have been
        // answered yet and the second press has to be ignored.
        state->primaryAction();
        QTRY_COMPARE(scene->root()->property("created").toList().size(), 1);
        // The exchanges must run out before counting, or a second request still on its way could
        // be missed.
        QVERIFY(m_client->exchangesIdle());
        QCOMPARE(creations().size(), 1);
        QVERIFY(creations().first()["title"] == "Новости");
        // No members means an empty array in the body, not a missing field.
        QVERIFY(creations().first()["memberIds"] == Json::array());
    }

    void privateNeedsInviteesAndNeverSendsTheUser() {
        auto scene = open();
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        NewChatScreenState *state = stateOf(*scene);
        state->setTitle(u"Закрытая"_s);
        state->setAccessType(u"private"_s);
        // Starts with a value so that only the callback can clear it. An answer that began empty
        // would pass the wait below before create() had replied.
        std::optional<QString> answer = u"unset"_s;
        // The only id given is the user's own, which leaves nobody to invite, so the callback gets
        // no id and nothing is sent.
        state->create({ann}, [&](std::optional<QString> id) { answer = id; });
        QTRY_VERIFY(!answer);
        QCOMPARE(creations().size(), 0);
        // The member page: the user ticked and fixed, the action waits for
        // a second person.
        state->primaryAction();
        // With a title and the private type set, the action opens this page instead of creating.
        // It sits on the window's stack, so the search starts at the window's content and not at
        // the screen.
        QTRY_VERIFY(findIn(scene->window()->contentItem(), u"member-selection-page"_s));
        auto *page = findIn(scene->window()->contentItem(), u"member-selection-page"_s);
        auto *selection = page->property("selection").value<MemberSelectionPageState *>();
        QVERIFY(selection);
        QCOMPARE(selection->subtitle(), u"Выбрано: 1"_s);
        QVERIFY(!selection->hasInvitees());
        // The user is already counted in "Выбрано: 1", and toggling must not take her out.
        selection->toggle(ann);
        QCOMPARE(selection->selected(), QStringList{ann});
        selection->toggle(bob);
        QVERIFY(selection->hasInvitees());
        QVERIFY(test::waitSettled(*scene->window()));
        saveScreenshot(*scene->window(), u"new_chat_member_page"_s);
        selection->create();
        QTRY_COMPARE(scene->root()->property("created").toList().size(), 1);
        QCOMPARE(creations().size(), 1);
        // Two people are selected by now, yet only the other one is sent, as the user's own id is
        // dropped from the body.
        QVERIFY(creations().first()["memberIds"] == Json::array({toStd(bob)}));
        // The page has to leave the stack once the group exists, or it would go on covering the
        // screen.
        QTRY_COMPARE(RootPages::of(m_engine.get())->count(), 0);
    }

    // Typed and picked as a person does, with keys and clicks, on the narrow
    // page and on the card: the action is muted until both a title and a
    // type are there, then lights up and creates.
    void typedByHand_data() {
        // 599 is the widest page and 800 is well into the card. The part of each tag after ", "
        // ends up in the screenshot's name, so new rows need the same form.
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("title");
        QTest::newRow("narrow, Latin") << 599 << u"Design"_s;
        QTest::newRow("narrow, Cyrillic") << 599 << u"Дизайн"_s;
        QTest::newRow("card, Latin") << 800 << u"Design"_s;
    }
    void typedByHand() {
        QFETCH(int, width);
        QFETCH(QString, title);
        auto scene = open({width, 640});
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        QVERIFY(test::waitSettled(*scene->window()));
        QQuickItem *content = scene->window()->contentItem();
        // A missing item gives a point outside the window, so the click hits nothing and a later
        // check fails, instead of a null pointer being followed.
        const auto centreOf = [&](const QString &name) {
            QQuickItem *item = findIn(content, name);
            return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint()
                        : QPoint(-1, -1);
        };
        QQuickItem *submit = findIn(content, u"new-chat-submit"_s);
        QVERIFY(submit);
        // Finds the button's text among its direct children by its wording and returns its colour.
        // If no child matches, the colour is invalid both times, and the later check that it has
        // changed fails.
        const auto label = [&] {
            for (QQuickItem *child : submit->childItems())
                if (child->property("text").toString() == u"Создать"_s)
                    return child->property("color").value<QColor>();
            return QColor();
        };
        const QColor muted = label();

        QTest::mouseClick(scene->window(), Qt::LeftButton, {}, centreOf(u"new-chat-title"_s));
        // Latin letters come with their key codes, as from a keyboard.
        for (const QChar c : title) {
            // For "d" the upper case is "D", three after "A", which gives Qt::Key_D. "Д" falls
            // outside A to Z and is sent as an unknown key with only its text. Capitals also carry
            // Shift.
            const QChar upper = c.toUpper();
            const bool latin = upper >= u'A' && upper <= u'Z';
            QTest::sendKeyEvent(QTest::Click, scene->window(),
                                latin ? Qt::Key(Qt::Key_A + (upper.unicode() - u'A'))
                                      : Qt::Key_unknown,
                                QString(c), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
        }
        QTRY_COMPARE(stateOf(*scene)->title(), title);
        // The title is complete but no type is picked, so the button must still be off and look
        // just as it did before typing.
        QVERIFY(!submit->property("enabledState").toBool());
        QCOMPARE(label(), muted);

        QTest::mouseClick(scene->window(), Qt::LeftButton, {}, centreOf(u"new-chat-public"_s));
        QTRY_VERIFY(submit->property("enabledState").toBool());
        QVERIFY(label() != muted);
        QVERIFY(test::waitSettled(*scene->window()));
        saveScreenshot(*scene->window(),
                       u"new_chat_typed_"_s + QString::number(width) + u'_' +
                           QString::fromLatin1(QTest::currentDataTag()).section(u", "_s, 1));
        QTest::mouseClick(scene->window(), Qt::LeftButton, {}, centreOf(u"new-chat-submit"_s));
        QTRY_COMPARE(scene->root()->property("created").toList().size(), 1);
        // Compares what reached the server with what was typed, so a letter lost between the key
        // events and the request would show, in Cyrillic as well as Latin.
        QVERIFY(creations().first()["title"] == toStd(title));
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
        // The title stays empty, so the picture shows a chosen type with the action not yet
        // available.
        state->setAccessType(u"private"_s);
        QVERIFY(test::waitSettled(*scene->window()));
        // The name carries only the palette, which is enough while each palette has a single
        // width; a second width for one would overwrite its picture.
        saveScreenshot(*scene->window(), u"new_chat_screen"_s + (dark ? u"_dark"_s : u"_light"_s));
    }
};

QTEST_MAIN(TestNewChatScreen)
#include "test_new_chat_screen.moc"
