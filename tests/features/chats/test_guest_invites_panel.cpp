// The guest invitations panel of a private group over the invites fake: the
// address rule, the bodies by the viewer's capabilities, making an invitation
// through the sheet, and revoking one only after a yes.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_invites_backend.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/group_invites_api.h"
#include "features/chats/presentation/guest_invite_rules.h"
#include "features/workspace/data/workspace_invites_store.h"
#include "features/workspace/presentation/workspace_invites_state.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "support/exchanges_idle.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QQuickItem>
#include <QSettings>
#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The alias is how open() and stateOf() reach the panel from the scene's root. The toast host
// fills the same area with a higher z, so toasts are drawn over the panel.
const QByteArray panelQml = R"(
import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats
Rectangle {
    property alias panel: guests
    color: Theme.colors.surfaceRaised
    GuestInvitesPanel {
        id: guests
        anchors.fill: parent
        anchors.margins: 16
    }
    AppToastHost { anchors.fill: parent; z: 6 }
}
)";

} // namespace

// The members build on one another in the order declared: the fakes answer on the shared backend,
// the client and the two apis talk to it, and the store sits on top. init() makes a new set for
// each test and data row, so no invitation carries over between them.
class TestGuestInvitesPanel : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeAuthBackend> m_auth;
    std::unique_ptr<test::FakeChatsBackend> m_chats;
    std::unique_ptr<test::FakeInvitesBackend> m_invites;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<ChatsApi> m_chatsApi;
    std::unique_ptr<GroupInvitesApi> m_api;
    std::unique_ptr<WorkspaceInvitesStore> m_store;
    // One session for the whole test, read by the store's token callback at each call and passed
    // by hand where a test calls the api itself.
    QString m_token;
    QString m_group;
    QStringList m_mailed;

    // Waits for the item first, because a sheet's buttons appear only some time after the press
    // that opens it. A name that never turns up records a failure and ends this helper, not the
    // calling test.
    void click(test::QmlScene &scene, const QString &name) {
        QQuickItem *item = nullptr;
        QVERIFY2(test::runUntil([&] { return (item = find(scene, name)) != nullptr; }),
                 qPrintable(name));
        // The click is sent to the window, so the item's own centre has to be turned into scene
        // coordinates.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, centre.toPoint());
    }
    // Both capabilities are set before the store, so the panel already knows whether it may read
    // the list when the store arrives; closedList() checks that no read is sent. On a QML error
    // the scene is returned without touching the panel, and the caller must check root() before
    // using it.
    std::unique_ptr<test::QmlScene> open(bool canRead, bool canInvite) {
        auto scene = std::make_unique<test::QmlScene>(*m_engine, panelQml, QSize(440, 520));
        if (!scene->root())
            return scene;
        QQuickItem *panel = scene->root()->property("panel").value<QQuickItem *>();
        panel->setProperty("canRead", canRead);
        panel->setProperty("canInvite", canInvite);
        panel->setProperty("store", QVariant::fromValue(m_store.get()));
        return scene;
    }
    WorkspaceInvitesScreenState *stateOf(test::QmlScene &scene) {
        return scene.root()
            ->property("panel")
            .value<QQuickItem *>()
            ->property("panelState")
            .value<WorkspaceInvitesScreenState *>();
    }
    // Fills the sheet and creates; the sheet must be open.
    void createThroughSheet(test::QmlScene &scene, const QString &email, const QString &label) {
        // This press brings up the sheet, and the email field turning up is the sign that it is
        // there.
        click(scene, u"create-guest-invite"_s);
        QQuickItem *field = nullptr;
        QVERIFY(test::runUntil([&] { return (field = find(scene, u"guest-invite-email"_s)); }));
        // Lets the sheet come to rest, since click() works out the button's centre once and a
        // sheet still moving could slide away from under it.
        QVERIFY(test::waitSettled(*scene.window()));
        field->setProperty("text", email);
        find(scene, u"guest-invite-label"_s)->setProperty("text", label);
        click(scene, u"confirm-create-guest-invite"_s);
    }

private Q_SLOTS:
    void init() {
        setUpScreen();
        m_backend = std::make_unique<test::FakeBackend>();
        m_auth = std::make_unique<test::FakeAuthBackend>(*m_backend);
        m_chats = std::make_unique<test::FakeChatsBackend>(*m_backend, *m_auth);
        // The invites fake is given the chats fake because these invitations belong to a group,
        // which must exist there before the api for it is made below.
        m_invites = std::make_unique<test::FakeInvitesBackend>(*m_backend, *m_auth, nullptr,
                                                               nullptr, m_chats.get());
        m_mailed.clear();
        // Keeps only the address of each letter, in sending order, so a test can tell both who was
        // mailed and that nobody else was.
        m_invites->onMail = [this](const QString &email, const QString &) { m_mailed << email; };
        m_auth->addDemoAccount(u"owner@x.test"_s, u"pw"_s, u"Оля"_s, u"ws1"_s);
        m_token = m_auth->issueSession(u"owner@x.test"_s);
        const QString ownerId = m_auth->account(u"owner@x.test"_s).userId;
        m_group = m_chats->createGroup(u"ws1"_s, ownerId, u"Гости"_s, {});
        // The workspace named here has to be the one the account and the group were created in,
        // "ws1".
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [] { return std::optional<QString>(u"ws1"_s); });
        m_chatsApi = std::make_unique<ChatsApi>(m_backend->baseUrl(), m_client.get());
        m_api = m_chatsApi->invitesOf(m_group);
        // The second argument is a coroutine that finishes at once without doing anything. The
        // token callback reads m_token when called, not when the store is built.
        m_store = std::make_unique<WorkspaceInvitesStore>(
            m_api.get(), []() -> QCoro::Task<void> { co_return; }, nullptr,
            [this] { return std::optional<QString>(m_token); });
    }
    // Disposing the store and waiting for the client's exchanges comes first, so no reply arrives
    // at an object already gone. The rest is then released from the top down, each user before
    // what it uses, with the engine ahead of the store that QML was given.
    void cleanup() {
        m_store->dispose();
        QVERIFY(test::waitExchangesIdle(*m_client));
        m_engine.reset();
        m_store.reset();
        m_api.reset();
        m_chatsApi.reset();
        m_client.reset();
        m_invites.reset();
        m_chats.reset();
        m_auth.reset();
        m_backend.reset();
        m_controller.reset();
        m_settings.reset();
    }

    void addressRule_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("ready");
        QTest::newRow("blank is a link") << u"   "_s << true;
        QTest::newRow("shortest address") << u"a@b.c"_s << true;
        QTest::newRow("blanks trimmed") << u"  a@b.c  "_s << true;
        QTest::newRow("starts with @") << u"@b.c"_s << false;
        QTest::newRow("ends with @") << u"a@"_s << false;
        QTest::newRow("no dot after @") << u"a.b@c"_s << false;
        QTest::newRow("dot right after @") << u"a@.bc"_s << false;
        QTest::newRow("ends with a dot") << u"a@b.c."_s << false;
    }
    void addressRule() {
        QFETCH(QString, email);
        QFETCH(bool, ready);
        QCOMPARE(GuestInviteRules::ready(email), ready);
        // The hint depends only on whether anything is left after trimming, not on whether the
        // address is complete: "@b.c" is not ready, yet already gets the hint about a letter.
        QCOMPARE(GuestInviteRules::kindHint(email),
                 email.trimmed().isEmpty() ? u"Ссылка для любого, у кого она будет"_s
                                           : u"Уйдёт письмом и сработает только у этого адреса"_s);
    }

    // Both capabilities: the empty list, an invitation by letter made through
    // the sheet (trimmed, blank note sent as none), then revoked after a yes.
    void makesAndRevokes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void makesAndRevokes() {
        QFETCH(bool, dark);
        usePalette(dark);
        const QString suffix = dark ? u"_dark"_s : u"_light"_s;
        auto scene = open(true, true);
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        WorkspaceInvitesScreenState *state = stateOf(*scene);
        // The empty body, unlike the closed one, means the list was read and held nothing.
        QVERIFY(test::runUntil([&] { return state->body() == u"empty"_s; }));
        QVERIFY(find(*scene, u"guest-invites-empty"_s));
        test::saveScreenshot(*scene->window(), u"guest_invites_empty"_s + suffix);

        click(*scene, u"create-guest-invite"_s);
        QQuickItem *field = nullptr;
        QVERIFY(test::runUntil([&] { return (field = find(*scene, u"guest-invite-email"_s)); }));
        QQuickItem *confirm = find(*scene, u"confirm-create-guest-invite"_s);
        // The button takes presses while the email is still blank, because a blank email makes a
        // link. One letter, "g", turns the hint to the letter wording and switches the button off
        // until the address is complete.
        QVERIFY(confirm->property("hasOnPressed").toBool());
        field->setProperty("text", u"g"_s);
        QCOMPARE(find(*scene, u"guest-invite-kind"_s)->property("text").toString(),
                 u"Уйдёт письмом и сработает только у этого адреса"_s);
        QVERIFY(!confirm->property("hasOnPressed").toBool());
        field->setProperty("text", u"  guest@other.test "_s);
        find(*scene, u"guest-invite-label"_s)->setProperty("text", u"   "_s);
        QVERIFY(test::waitSettled(*scene->window()));
        test::saveScreenshot(*scene->window(), u"guest_invite_sheet"_s + suffix);
        click(*scene, u"confirm-create-guest-invite"_s);
        QVERIFY(test::runUntil([&] { return state->body() == u"list"_s; }));
        // Comparing the whole list proves that exactly one letter went out and that the blanks
        // typed around the address were cut before sending.
        QCOMPARE(m_mailed, QStringList{u"guest@other.test"_s});
        const WorkspaceInvite made = m_store->invites().front();
        QCOMPARE(made.email.value_or(QString()), u"guest@other.test"_s);
        // The note typed was three blanks, which must arrive as no label at all, not as an empty
        // or blank one.
        QVERIFY(!made.label);
        // 604800 seconds is 7 × 24 × 3600, so an invitation made through the sheet lives seven
        // days.
        QCOMPARE(made.expiresAt - made.createdAt, Micros(604800s));
        // This one has an address to mail again. The link made in closedList() has none, and there
        // canResend() is false.
        QVERIFY(state->canResend(made.id));
        QVERIFY(test::waitSettled(*scene->window()));
        test::saveScreenshot(*scene->window(), u"guest_invites_list"_s + suffix);

        // "Отмена" leaves it; "Отозвать" revokes it.
        for (const bool yes : {false, true}) {
            // A function declared in QML is invoked by name and takes its argument as a QVariant,
            // hence the wrapped id.
            QMetaObject::invokeMethod(scene->root()->property("panel").value<QQuickItem *>(),
                                      "askRevoke", Q_ARG(QVariant, made.id));
            click(*scene, yes ? u"confirm-revoke-guest-invite"_s : u"cancel-revoke-guest-invite"_s);
            // Waiting matters most after the "no": a revoke sent by mistake would have finished by
            // now and would show in the state checked below.
            QVERIFY(test::waitExchangesIdle(*m_client));
            QVERIFY(test::waitSettled(*scene->window()));
            if (!yes)
                QCOMPARE(m_store->invites().front().state, WorkspaceInviteState::active);
        }
        // A revoked invitation stays in the store with its new state, so it is still the front one
        // here.
        QVERIFY(test::runUntil(
            [&] { return m_store->invites().front().state == WorkspaceInviteState::revoked; }));
    }

    // Without the right to read the list: the closed message, with or without
    // the right to invite; what one made shows alone, with its link.
    void closedList() {
        {
            // The inner block destroys this scene before the second one opens over the same store.
            auto scene = open(false, false);
            QVERIFY2(scene->root(), qPrintable(scene->errors()));
            QTRY_VERIFY(find(*scene, u"guest-invites-closed"_s));
            QVERIFY(!find(*scene, u"create-guest-invite"_s));
            QCOMPARE(stateOf(*scene)->closedText(), u"Приглашения этой группы вам не открыты."_s);
            // The closed message alone could also follow a refused request, so the backend's log
            // is checked to show that the list was never asked for.
            QVERIFY(
                m_backend->requestsTo("GET", u"/v1/chats/"_s + m_group + u"/invites"_s).isEmpty());
        }
        auto scene = open(false, true);
        QVERIFY2(scene->root(), qPrintable(scene->errors()));
        WorkspaceInvitesScreenState *state = stateOf(*scene);
        QCOMPARE(state->closedText(),
                 u"Позвать гостя можно, а список приглашений этой группы вам не открыт."_s);
        // Someone else's invitation stays out of sight.
        test::awaitTask(m_api->create(u"other"_s, std::nullopt, 604800s, u"Чужое"_s, m_token));
        // An empty email makes a link, so the invitation has a link to show and nothing to resend.
        createThroughSheet(*scene, QString(), u"Для подрядчика"_s);
        QVERIFY(test::runUntil([&] { return state->body() == u"list"_s; }));
        QCOMPARE(m_store->invites().size(), std::size_t(1));
        const WorkspaceInvite made = m_store->invites().front();
        QCOMPARE(made.label.value_or(QString()), u"Для подрядчика"_s);
        QVERIFY(!state->linkOf(made.id).isEmpty());
        QVERIFY(!state->canResend(made.id));
        QVERIFY(test::waitSettled(*scene->window()));
        test::saveScreenshot(*scene->window(), u"guest_invites_made_only"_s);
    }
};

QTEST_MAIN(TestGuestInvitesPanel)
#include "test_guest_invites_panel.moc"
