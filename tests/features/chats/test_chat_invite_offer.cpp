// The group invitation sheet: its content table per phase, the home rows,
// the buttons reaching the inbox, and its look in both palettes.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_backend.h"
#include "features/chats/presentation/chat_invite_offer_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Lets the phase be a column of the test data, which is stored as variants. The macro has to stand
// at global scope with the full type name, hence its place outside the anonymous namespace.
Q_DECLARE_METATYPE(velmorix::ChatInvitePhase)

namespace {

const QString groupLink = QString(43, u'k');

// The sheet fills the window and is exposed by alias, so the test can hand it the inbox after
// loading.
const QByteArray offerQml = R"(
import QtQuick
import Velmorix.Chats
Item {
    property alias offer: offer
    ChatInviteOffer { id: offer; anchors.fill: parent }
}
)";

// Returns the first visible item of that name, depth first, or null. As hidden items are skipped,
// finding a button means that the sheet is showing it in the current phase.
QQuickItem *findIn(QQuickItem *item, const QString &name) {
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findIn(child, name))
            return found;
    return nullptr;
}

test::FakeResponse next(const char *step) {
    return test::FakeResponse::json(200, Json{{"accepted", false}, {"next", step}});
}

} // namespace

// The sheet is driven by a real inbox over HTTP on loopback, so its phases come from server
// answers and session changes rather than being set by hand.
class TestChatInviteOffer : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<ChatInvitesApi> m_api;
    std::unique_ptr<ChatInviteInbox> m_inbox;
    // The inbox asks for this through a callback; emptying it signs the user out without building
    // a new inbox.
    std::optional<QString> m_session;

private Q_SLOTS:
    void init() {
        setUpScreen();
        m_backend = std::make_unique<test::FakeBackend>();
        m_client = std::make_unique<WorkspaceScopedClient>(m_backend->baseUrl(),
                                                           [] { return std::nullopt; });
        m_api = std::make_unique<ChatInvitesApi>(m_backend->baseUrl(), m_client.get());
        m_session = u"tok"_s;
        // The two homes cover the awkward names: one has leading spaces and a small letter, the
        // other has no name at all. Adoption does nothing, as only the sheet is tested here.
        m_inbox = std::make_unique<ChatInviteInbox>(
            m_api.get(),
            [] {
                return std::vector<OwnWorkspace>{{u"ws1"_s, u"  ёлка"_s}, {u"ws2"_s, QString()}};
            },
            [](ChatInviteAccepted) -> QCoro::Task<void> { co_return; },
            [this] { return m_session; }, 100ms);
    }
    // The engine goes first because QML was given a raw pointer to the inbox. After it come the
    // inbox, its API and the client, each before what it points to.
    void cleanup() {
        m_engine.reset();
        m_inbox.reset();
        m_api.reset();
        m_client.reset();
        m_backend.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // One row per phase, with two for failed. An empty key or label means that the button is
    // absent: accepting offers none, choosing a home has only the second one because the rows
    // themselves are the choice, and an invalid link can only be dismissed.
    void contentTable_data() {
        QTest::addColumn<ChatInvitePhase>("phase");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("primaryKey");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("muted");
        QTest::newRow("idle") << ChatInvitePhase::idle << QString() << QString() << QString()
                              << QString() << QString() << false;
        QTest::newRow("needs sign-in")
            << ChatInvitePhase::needsSignIn << QString() << u"Приглашение в группу"_s
            << u"Войдите или зарегистрируйтесь — и сразу окажетесь в группе."_s
            << u"sign-in-for-chat-invite"_s << u"Не сейчас"_s << false;
        QTest::newRow("accepting") << ChatInvitePhase::accepting << QString() << QString()
                                   << u"Входим в группу…"_s << QString() << QString() << false;
        QTest::newRow("choose home")
            << ChatInvitePhase::chooseHome << QString() << u"Куда добавить группу?"_s
            << u"Она появится среди чатов выбранного пространства. Коллеги оттуда её не увидят."_s
            << QString() << u"Отмена"_s << false;
        QTest::newRow("create workspace")
            << ChatInvitePhase::createWorkspace << QString() << u"Сначала своё пространство"_s
            << u"Группа живёт в вашем рабочем пространстве, а его у вас пока нет. Создайте его — "
               u"и мы вернёмся к приглашению."_s
            << u"create-workspace-for-chat-invite"_s << u"Не сейчас"_s << false;
        QTest::newRow("invalid") << ChatInvitePhase::invalid << QString() << u"Ссылка не работает"_s
                                 << u"Возможно, её отозвали, срок истёк или по ней уже вошли "
                                    u"столько человек, сколько было можно. Попросите новую."_s
                                 << u"dismiss-chat-invite"_s << QString() << true;
        // This row and the next differ in the error alone. Without a text the sheet falls back to
        // a general request to try again; a text from the server takes its place, while title and
        // buttons stay the same.
        QTest::newRow("failed, no text")
            << ChatInvitePhase::failed << QString() << u"Не получилось"_s
            << u"Попробуйте ещё раз."_s << u"retry-chat-invite"_s << u"Закрыть"_s << true;
        QTest::newRow("failed, server text")
            << ChatInvitePhase::failed << u"Сервер занят"_s << u"Не получилось"_s
            << u"Сервер занят"_s << u"retry-chat-invite"_s << u"Закрыть"_s << true;
    }
    void contentTable() {
        QFETCH(ChatInvitePhase, phase);
        QFETCH(QString, error);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, primaryKey);
        QFETCH(QString, second);
        QFETCH(bool, muted);
        const ChatInviteContent content =
            chatInviteContent(phase, error.isNull() ? std::nullopt : std::optional<QString>(error));
        QCOMPARE(content.title, title);
        QCOMPARE(content.body, body);
        QCOMPARE(content.primaryKey, primaryKey);
        QCOMPARE(content.secondLabel, second);
        QCOMPARE(content.muted, muted);
        // The initial skips leading spaces and is put in upper case; a name of nothing but spaces
        // gives "?". These two checks do not depend on the row.
        QCOMPARE(homeInitial(u"  ёлка"_s), u"Ё"_s);
        QCOMPARE(homeInitial(u"   "_s), u"?"_s);
    }

    void walksThroughTheInbox_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    // One invitation is led through three states in a row, and each step starts from the state the
    // one before it left. The whole walk is run once per palette, with the palette in the
    // screenshot names so that the runs do not overwrite each other.
    void walksThroughTheInbox() {
        QFETCH(bool, dark);
        usePalette(dark);
        const QString suffix = dark ? u"_dark"_s : u"_light"_s;
        test::QmlScene scene(*m_engine, offerQml, {480, 640});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *offer = scene.root()->property("offer").value<QQuickItem *>();
        offer->setProperty("inbox", QVariant::fromValue(m_inbox.get()));
        // The inbox is still idle, and an idle inbox keeps the sheet hidden.
        QVERIFY(!offer->isVisible());
        QQuickItem *content = scene.window()->contentItem();

        // Signed out: the sign-in prompt; "Войти" steps aside.
        m_session.reset();
        // No accept route is registered yet and none is needed: a signed-out offer stops at the
        // prompt without a request.
        test::awaitTask(m_inbox->offer(groupLink));
        QTRY_VERIFY(findIn(content, u"sign-in-for-chat-invite"_s));
        test::saveScreenshot(*scene.window(), u"chat_invite_offer_sign_in"_s + suffix);
        // Stepping aside hides the sheet but keeps the invitation, which is why resume() below can
        // go on with the same link.
        m_inbox->standAside();
        QTRY_VERIFY(!offer->isVisible());

        // Signed in with two homes: one row each, the nameless one as "?".
        m_session = u"tok"_s;
        m_backend->route("POST", u"/v1/chat-invites/accept"_s, next("choose_home_workspace"));
        test::awaitTask(m_inbox->resume(true));
        // Each row's object name ends in the workspace id, so the nameless home can still be
        // found.
        QTRY_VERIFY(findIn(content, u"chat-invite-home-ws2"_s));
        QVERIFY(findIn(content, u"chat-invite-home-ws1"_s));
        test::saveScreenshot(*scene.window(), u"chat_invite_offer_homes"_s + suffix);

        // A failure: muted badge, "Повторить", and "Закрыть" dismisses.
        m_backend->route("POST", u"/v1/chat-invites/accept"_s,
                         test::FakeResponse::error(500, u"boom"_s));
        // The same path now answers 500, so the choice made here ends in the failed phase.
        test::awaitTask(m_inbox->chooseHome(u"ws1"_s));
        QTRY_COMPARE(m_inbox->phase(), ChatInvitePhase::failed);
        QTRY_VERIFY(findIn(content, u"retry-chat-invite"_s));
        QVERIFY(findIn(content, u"dismiss-chat-invite"_s));
        test::saveScreenshot(*scene.window(), u"chat_invite_offer_failed"_s + suffix);
        // In the invalid phase this name belongs to the main button; here the main button retries
        // and the second one dismisses.
        QQuickItem *close = findIn(content, u"dismiss-chat-invite"_s);
        const QPointF centre = close->mapToScene({close->width() / 2, close->height() / 2});
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
        // The phase is read from the inbox itself, which proves that the click travelled from the
        // button to the inbox. The sheet then hides as a result of the idle phase.
        QTRY_COMPARE(m_inbox->phase(), ChatInvitePhase::idle);
        QTRY_VERIFY(!offer->isVisible());
    }
};

// The sheet is rendered in a window, so a GUI application is needed rather than the core one.
QTEST_MAIN(TestChatInviteOffer)
#include "test_chat_invite_offer.moc"
