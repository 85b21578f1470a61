// The members screen and its invitations tab against the people and
// invitation fakes, driven by key and drawn in both palettes.
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_invites_backend.h"
#include "fakes/fake_people_backend.h"
#include "features/auth/auth_screen_fixture.h"
#include "features/workspace/data/workspace_admin_api.h"
#include "features/workspace/data/workspace_admin_store.h"
#include "features/workspace/data/workspace_invites_api.h"
#include "features/workspace/data/workspace_invites_store.h"
#include "qml_test_engine.h"
#include "screen_fixture.h"
#include "support/await_task.h"
#include "support/exchanges_idle.h"
#include "theme/theme.h"
#include "theme/theme_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

namespace {

// The screen as the root item, as when it fills a page by itself; the test sets its properties
// directly on the scene's root.
const QByteArray membersQml = R"(
import QtQuick
import Velmorix.Workspace
WorkspaceMembersScreen {}
)";

// The same screen inside a DetailPane. The alias lets the test reach the nested screen, since the
// root here is a plain Item without the screen's properties.
const QByteArray paneQml = R"(
import QtQuick
import Velmorix.Ui
import Velmorix.Workspace
Item {
    property alias screen: members
    DetailPane {
        anchors.fill: parent
        WorkspaceMembersScreen { id: members; anchors.fill: parent }
    }
}
)";

} // namespace

// ScreenFixture supplies the engine, the palette switch and the find and click helpers. The
// members declared here form one chain: both fakes and both APIs use the single backend held by
// m_f, and the stores sit on the APIs. What a click sends can therefore be read back from that
// backend.
class TestWorkspaceMembersScreen : public QObject, test::ScreenFixture {
    Q_OBJECT

    std::unique_ptr<test::AuthScreenFixture> m_f;
    std::unique_ptr<test::FakePeopleBackend> m_people;
    std::unique_ptr<test::FakeInvitesBackend> m_invites;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<WorkspaceAdminApi> m_adminApi;
    std::unique_ptr<WorkspaceAdminStore> m_admin;
    std::unique_ptr<WorkspaceInvitesApi> m_invitesApi;
    std::unique_ptr<WorkspaceInvitesStore> m_invitesStore;
    const QString m_email = u"owner@example.com"_s;

    // Reads the session afresh on every call, so stores built before sign-in still pick up the
    // token once there is one. Signed out gives std::nullopt.
    std::optional<QString> token() const {
        return m_f->repo->session() ? std::optional(m_f->repo->session()->token()) : std::nullopt;
    }
    // Ids are looked up by email rather than written into the tests; they then serve as the tail
    // of object names such as workspace-member-<id> and of request paths.
    QString userIdOf(const QString &email) { return m_f->authBackend->account(email).userId; }

private Q_SLOTS:
    // Order matters: the fakes attach to the backend and accounts of m_f, so m_f comes first, and
    // sign-in comes last, when the accounts, roles, capabilities and stores are all in place.
    void init() {
        setUpScreen();
        m_f = std::make_unique<test::AuthScreenFixture>();
        m_people = std::make_unique<test::FakePeopleBackend>(*m_f->backend, *m_f->authBackend);
        m_invites = std::make_unique<test::FakeInvitesBackend>(*m_f->backend, *m_f->authBackend,
                                                               nullptr, m_people.get());
        auto &auth = *m_f->authBackend;
        auth.addDemoAccount(m_email, u"pw-owner-1"_s, u"Ольга Владелец"_s, u"ws-demo"_s);
        // These rights decide which tabs and row actions the owner gets. Without the invite rights
        // the invitation tab and button that the test looks for would have nothing to back them.
        auth.account(m_email).workspaces.first().capabilities =
            QStringList{u"workspace.members.read"_s,         u"workspace.members.role.write"_s,
                        u"workspace.members.role.promote"_s, u"workspace.members.deactivate"_s,
                        u"workspace.members.reactivate"_s,   u"workspace.invites.read"_s,
                        u"workspace.invites.write"_s};
        const QStringList names{u"Анна Петрова"_s, u"Борис Смирнов"_s, u"Вера Иванова"_s,
                                u"Глеб Орлов"_s, u"Дарья Ким"_s};
        for (int i = 0; i < names.size(); ++i) {
            const QString email = u"p%1@example.com"_s.arg(i);
            auth.addDemoAccount(email, u"pw-people-1"_s, names[i], u"ws-demo"_s);
            auth.account(email).workspaces.first().role = i == 0 ? u"admin"_s : u"member"_s;
        }
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_f->backend->baseUrl(), [] { return std::optional(u"ws-demo"_s); });
        m_adminApi = std::make_unique<WorkspaceAdminApi>(m_f->backend->baseUrl(), m_client.get());
        auto tokenOf = [this] { return token(); };
        // The null argument takes the place where the state tests pass a RealtimeConnection, so
        // the list here changes only through loads and the store's own commands.
        m_admin = std::make_unique<WorkspaceAdminStore>(
            m_adminApi.get(), tokenOf, [this] { return std::optional(userIdOf(m_email)); },
            []() -> QCoro::Task<void> { co_return; }, [](std::optional<QString>) {}, nullptr);
        m_invitesApi =
            std::make_unique<WorkspaceInvitesApi>(m_f->backend->baseUrl(), m_client.get());
        m_invitesStore = std::make_unique<WorkspaceInvitesStore>(
            m_invitesApi.get(), []() -> QCoro::Task<void> { co_return; }, nullptr, tokenOf);
        test::awaitTask(m_f->repo->signInWithPassword(m_email, u"pw-owner-1"_s));
    }
    // QML holds bare pointers to the stores, so the engine goes first. After it each object goes
    // before what it was built on: stores, APIs, client, fakes, and then m_f, which holds the
    // backend they all share.
    void cleanup() {
        m_engine.reset();
        m_invitesStore.reset();
        m_invitesApi.reset();
        m_admin.reset();
        m_adminApi.reset();
        m_client.reset();
        m_invites.reset();
        m_people.reset();
        m_f.reset();
        m_controller.reset();
        m_settings.reset();
    }

    // Each palette is a full run with fresh fakes, so the member deactivated and the invitation
    // created in the dark run do not exist in the light one.
    void membersAndInvites_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void membersAndInvites() {
        QFETCH(bool, dark);
        usePalette(dark);
        test::QmlScene scene(*m_engine, membersQml, {560, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        scene.root()->setProperty("auth", QVariant::fromValue(m_f->repo.get()));
        scene.root()->setProperty("invitesStore", QVariant::fromValue(m_invitesStore.get()));
        scene.root()->setProperty("store", QVariant::fromValue(m_admin.get()));
        const QString anna = userIdOf(u"p0@example.com"_s);
        const QString boris = userIdOf(u"p1@example.com"_s);
        // The rows arrive over HTTP, so the test spins the event loop until Борис is listed
        // instead of checking once.
        QVERIFY(test::runUntil([&] { return find(scene, u"workspace-member-"_s + boris); }));
        QVERIFY(find(scene, u"members-tab-invited"_s));
        QVERIFY(find(scene, u"create-invite"_s));
        // Waits for the window to come to rest, so that the saved picture does not catch an
        // animation halfway. The same wait stands before later clicks, where a moving item could
        // be missed.
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_members"_s + suffix(dark));

        // The owner's own row has no menu; an admin's offers demote.
        click(scene, u"workspace-member-"_s + anna, Qt::RightButton);
        QQuickItem *menuItem = nullptr;
        QVERIFY(test::runUntil([&] { return (menuItem = find(scene, u"context-menu-item"_s)); }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_member_menu"_s + suffix(dark));
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        // The menu must be gone before the next step, or it would still lie over the screen when
        // the confirmation opens.
        QVERIFY(test::runUntil([&] { return !find(scene, u"context-menu-item"_s); }));

        // Deactivating asks first; "Отмена" sends nothing, "Отключить" does.
        QObject *state = scene.root()->property("screenState").value<QObject *>();
        // Calls the screen's QML function directly instead of going through the menu. Its untyped
        // parameters appear to C++ as QVariant, which is why the arguments are wrapped that way.
        QMetaObject::invokeMethod(scene.root(), "runAction", Q_ARG(QVariant, u"deactivate"_s),
                                  Q_ARG(QVariant, boris));
        QVERIFY(test::runUntil([&] { return find(scene, u"member-action-cancel"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_member_confirm"_s + suffix(dark));
        click(scene, u"member-action-cancel"_s);
        // A missing request proves nothing until the client is idle: without this wait the check
        // below could pass simply because a PUT was still on its way.
        QVERIFY(test::waitExchangesIdle(*m_client));
        QVERIFY(m_f->backend->requestsTo("PUT", u"/v1/workspace/members/"_s + boris + u"/status"_s)
                    .isEmpty());
        QMetaObject::invokeMethod(scene.root(), "runAction", Q_ARG(QVariant, u"deactivate"_s),
                                  Q_ARG(QVariant, boris));
        QVERIFY(test::runUntil([&] { return find(scene, u"member-action-accept"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        click(scene, u"member-action-accept"_s);
        // The row disappears from the active tab once the store has taken in the answer, so its
        // absence stands for a finished deactivation.
        QVERIFY(test::runUntil([&] { return !find(scene, u"workspace-member-"_s + boris); }));

        // The other tab lists the deactivated member.
        click(scene, u"members-tab-inactive"_s);
        QVERIFY(test::runUntil([&] { return find(scene, u"workspace-member-"_s + boris); }));
        QCOMPARE(state->property("currentTab").toString(), u"inactive"_s);
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_members_inactive"_s + suffix(dark));

        // Invitations: empty, then a link created through the sheet.
        click(scene, u"members-tab-invited"_s);
        QVERIFY(test::runUntil([&] { return find(scene, u"empty-create-invite"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_invites_empty"_s + suffix(dark));
        click(scene, u"empty-create-invite"_s);
        QQuickItem *email = nullptr;
        QVERIFY(test::runUntil([&] { return (email = find(scene, u"invite-email"_s)); }));
        QVERIFY(test::waitSettled(*scene.window()));
        // Key events go to the focused item, so without this the typed text would miss the field.
        email->forceActiveFocus();
        test::typeText(scene.window(), u"@x"_s);
        QVERIFY(!find(scene, u"confirm-create-invite"_s)->property("hasOnPressed").toBool());
        email->setProperty("text", QString());
        test::typeText(scene.window(), u"new@corp.io"_s);
        QCOMPARE(find(scene, u"invite-kind"_s)->property("text").toString(),
                 u"Уйдёт письмом, сработает только у него"_s);
        QVERIFY(find(scene, u"confirm-create-invite"_s)->property("hasOnPressed").toBool());
        test::saveScreenshot(*scene.window(), u"workspace_invite_create_sheet"_s + suffix(dark));
        click(scene, u"confirm-create-invite"_s);
        // Waits on the store rather than the screen, since the id of the new invitation is needed
        // to build the object names used from here on.
        QVERIFY(test::runUntil([&] { return m_invitesStore->invites().size() == 1; }));
        const QString inviteId = m_invitesStore->invites().front().id;
        QVERIFY(test::runUntil([&] { return find(scene, u"invite-url-"_s + inviteId); }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_invites"_s + suffix(dark));

        // A tap copies the kept link.
        click(scene, u"invite-"_s + inviteId);
        // The store keeps links by invitation id, and the clipboard must hold that link in full,
        // not the text drawn in the row.
        QCOMPARE(QGuiApplication::clipboard()->text(), m_invitesStore->links().at(inviteId));

        // Hold: share, send again, revoke (asked first).
        click(scene, u"invite-"_s + inviteId, Qt::RightButton);
        QVERIFY(test::runUntil([&] { return find(scene, u"hold-revoke-"_s + inviteId); }));
        QVERIFY(find(scene, u"hold-resend-"_s + inviteId));
        QVERIFY(find(scene, u"hold-share-"_s + inviteId));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_invite_hold"_s + suffix(dark));
        click(scene, u"hold-revoke-"_s + inviteId);
        QVERIFY(test::runUntil([&] { return find(scene, u"confirm-revoke-accept"_s); }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_invite_revoke"_s + suffix(dark));
        click(scene, u"confirm-revoke-accept"_s);
        // A revoked invitation stays in the list with a new state, so front() remains valid and
        // the last picture shows the revoked row.
        QVERIFY(test::runUntil([&] {
            return m_invitesStore->invites().front().state == WorkspaceInviteState::revoked;
        }));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_invites_revoked"_s + suffix(dark));
    }
    // Inside the detail pane: no back button; the confirmation opens over
    // the pane and only its yes sends the command.
    void insideThePane() {
        // One palette is enough here, as the layout is what differs; the picture names carry a
        // fixed _dark for that reason.
        usePalette(true);
        test::QmlScene scene(*m_engine, paneQml, {560, 720});
        QVERIFY2(scene.root(), qPrintable(scene.errors()));
        QQuickItem *screen = scene.root()->property("screen").value<QQuickItem *>();
        // The properties go to the nested screen through the alias, not to the scene's root as in
        // the test above.
        screen->setProperty("auth", QVariant::fromValue(m_f->repo.get()));
        screen->setProperty("invitesStore", QVariant::fromValue(m_invitesStore.get()));
        screen->setProperty("store", QVariant::fromValue(m_admin.get()));
        const QString boris = userIdOf(u"p1@example.com"_s);
        QVERIFY(test::runUntil([&] { return find(scene, u"workspace-member-"_s + boris); }));
        QVERIFY(!find(scene, u"members-back"_s));
        // Анна is the only admin among the five, and demote is one of the actions that ask first.
        QMetaObject::invokeMethod(screen, "runAction", Q_ARG(QVariant, u"demote"_s),
                                  Q_ARG(QVariant, userIdOf(u"p0@example.com"_s)));
        QVERIFY(test::runUntil([&] { return find(scene, u"member-action-accept"_s); }));
        // The scrim belongs to the pane, so finding it shows that the dialog was raised to the
        // pane and not drawn inside the screen.
        QVERIFY(find(scene, u"pane-modal-scrim"_s));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_members_pane_confirm_dark"_s);
        click(scene, u"member-action-accept"_s);
        // Exactly one PUT to the role path: the accepted dialog sends the command once. Finding
        // the dialog earlier did not send it.
        QVERIFY(test::runUntil([&] {
            return m_f->backend
                       ->requestsTo("PUT", u"/v1/workspace/members/"_s +
                                               userIdOf(u"p0@example.com"_s) + u"/role"_s)
                       .size() == 1;
        }));
        // The command ends before the store goes.
        QVERIFY(test::runUntil([&] { return !m_admin->isBusy(userIdOf(u"p0@example.com"_s)); }));

        // An invitation's hold actions rise over the pane, each offered for
        // this invitation (they once read their own empty property instead).
        QTest::failOnWarning(QRegularExpression(u"Binding loop|TypeError"_s));
        // Created through the store, as the sheet is covered above; this part needs only an
        // invitation to hold.
        test::awaitTask(m_invitesStore->create(u"new@corp.io"_s, std::nullopt));
        const QString inviteId = m_invitesStore->invites().front().id;
        click(scene, u"members-tab-invited"_s);
        QVERIFY(test::runUntil([&] { return find(scene, u"invite-"_s + inviteId); }));
        QVERIFY(test::waitSettled(*scene.window()));
        click(scene, u"invite-"_s + inviteId, Qt::RightButton);
        QVERIFY(test::runUntil([&] { return find(scene, u"hold-revoke-"_s + inviteId); }));
        QVERIFY(find(scene, u"hold-resend-"_s + inviteId));
        QVERIFY(find(scene, u"hold-share-"_s + inviteId));
        QVERIFY(test::waitSettled(*scene.window()));
        test::saveScreenshot(*scene.window(), u"workspace_invite_hold_pane_dark"_s);
    }
};

// Needs a full GUI application, unlike the guiless tests beside it, because it opens windows and
// reads the clipboard.
QTEST_MAIN(TestWorkspaceMembersScreen)
#include "test_workspace_members_screen.moc"
