// The demo data of the dev backend: seeded once, kept across restarts, and
// added to state files written before it existed.

#include "demo_data.h"
#include "dev_backend_store.h"

#include "support/fake_auth_backend.h"
#include "support/fake_backend.h"
#include "support/fake_chats_backend.h"
#include "support/fake_invites_backend.h"
#include "support/fake_people_backend.h"
#include "support/fake_workspaces_backend.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

struct DevBackend {
    test::FakeBackend http;
    test::FakeAuthBackend auth{http};
    test::FakeWorkspacesBackend workspaces{http, auth};
    test::FakeChatsBackend chats{http, auth};

    bool load(const Json &saved) { return demo::loadDemoState(saved, auth, workspaces, chats); }
    Json snapshot() const { return demo::snapshotOf(auth, workspaces, chats); }
    QString id(const QString &email) { return auth.account(email).userId; }
};

} // namespace

class TestDevBackendDemo : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Administration to try: three workspaces (one pending deletion), about
    // sixty members with an administrator and a deactivated one, links in
    // every state; seeded once.
    void administrationIsSeededOnce() {
        DevBackend backend;
        QVERIFY(backend.load(Json::object()));
        test::FakePeopleBackend people(backend.http, backend.auth);
        test::FakeInvitesBackend invites(backend.http, backend.auth, nullptr, &people);
        QVERIFY(demo::seedAdministration(backend.auth, people, invites));
        QVERIFY(!demo::seedAdministration(backend.auth, people, invites));
        const auto &workspaces = backend.auth.account(demo::demoEmail).workspaces;
        QCOMPARE(workspaces.size(), 3);
        QVERIFY(workspaces.at(2).pendingDeletion);
        QVERIFY(workspaces.at(2).purgeAt.has_value());
        QVERIFY(workspaces.at(0).capabilities.contains(u"workspace.members.deactivate"_s));
        QCOMPARE(workspaces.at(0).memberCount, std::optional(59));
        int admins = 0;
        int inactive = 0;
        int members = 0;
        for (const QString &email : {demo::demoEmail, demo::colleagueEmail}) {
            QVERIFY(backend.auth.hasAccount(email));
            ++members;
        }
        for (int i = 1; i <= 57; ++i) {
            const QString email = u"member%1@velmorix.local"_s.arg(i, 2, 10, QChar(u'0'));
            QVERIFY(backend.auth.hasAccount(email));
            ++members;
            const auto &account = backend.auth.account(email);
            admins += account.workspaces.first().role == u"admin"_s;
            inactive +=
                people.membershipOf(demo::workspaceId, account.userId).status == u"inactive"_s;
        }
        QCOMPARE(members, 59);
        QCOMPARE(admins, 1);
        QCOMPARE(inactive, 1);
        QSet<QString> states;
        for (const auto &invite : invites.invites())
            states << invite.state;
        QVERIFY(states.contains(u"active"_s));
        QVERIFY(states.contains(u"revoked"_s));
        QVERIFY(states.contains(u"exhausted"_s));
    }

    void aNewFileGetsAccountsAndChats() {
        DevBackend backend;
        QVERIFY(backend.load(Json::object()));
        QVERIFY(backend.auth.hasAccount(demo::newcomerEmail));
        const auto &colleague = backend.auth.account(demo::colleagueEmail);
        QCOMPARE(colleague.displayName, u"Демо Коллега"_s);
        QCOMPARE(colleague.password, std::optional<QString>(demo::password));
        QCOMPARE(colleague.workspaces.size(), 1);
        QCOMPARE(colleague.workspaces.first().id, demo::workspaceId);
        QCOMPARE(colleague.workspaces.first().role, u"member"_s);

        const auto chats = backend.chats.chatsIn(demo::workspaceId);
        QCOMPARE(chats.size(), 4);
        QStringList types;
        for (const auto &chat : chats)
            types << chat.type;
        QCOMPARE(types.count(u"direct"_s), 1);
        QCOMPARE(types.count(u"group"_s), 2);
        QCOMPARE(types.count(u"channel"_s), 1);
        QStringList owners;
        for (const auto &chat : chats)
            for (const auto &member : chat.members)
                if (member.role == u"owner"_s && chat.type == u"group"_s)
                    owners << member.userId;
        owners.sort();
        QStringList both{backend.id(demo::demoEmail), backend.id(demo::colleagueEmail)};
        both.sort();
        QCOMPARE(owners, both); // a group owned by each
        const auto direct = backend.chats.directChatOf(
            demo::workspaceId, backend.id(demo::demoEmail), backend.id(demo::colleagueEmail));
        QVERIFY(direct);
        const Json row =
            backend.chats.rowFor(*backend.chats.chat(*direct), backend.id(demo::demoEmail));
        QCOMPARE(row.at("title").get<std::string>(), std::string("Демо Коллега"));
        QCOMPARE(row.at("unreadCount").get<int>(), 2);
    }

    void chatsSurviveARestart() {
        const QString path = m_dir.filePath(u"state.db"_s);
        QString chatId;
        Json before;
        {
            DevBackend backend;
            DevBackendStore store(path);
            QVERIFY(backend.load(store.load()));
            chatId = backend.chats.createGroup(demo::workspaceId, backend.id(demo::demoEmail),
                                               u"После рестарта"_s, {});
            before = backend.snapshot();
            store.save(before);
        }
        DevBackend restarted;
        DevBackendStore store(path);
        QVERIFY(!restarted.load(store.load()));
        QVERIFY(restarted.chats.chat(chatId));
        QCOMPARE(restarted.chats.chat(chatId)->title, u"После рестарта"_s);
        QVERIFY(restarted.snapshot() == before);
    }

    void anOlderFileIsSeededOnce() {
        DevBackend old;
        QVERIFY(old.load(Json::object()));
        // What a file of the previous version held: no colleague, no chats.
        Json saved = old.snapshot();
        saved.erase("chats");
        Json &accounts = saved["auth"]["accounts"];
        for (auto it = accounts.begin(); it != accounts.end(); ++it)
            if (it->at("email").get<std::string>() == demo::colleagueEmail.toStdString()) {
                accounts.erase(it);
                break;
            }

        DevBackend upgraded;
        QVERIFY(upgraded.load(saved));
        QVERIFY(upgraded.auth.hasAccount(demo::colleagueEmail));
        QCOMPARE(upgraded.chats.chatsIn(demo::workspaceId).size(), 4);
        // Sessions and accounts of the old file are kept.
        QCOMPARE(upgraded.id(demo::demoEmail), old.id(demo::demoEmail));

        DevBackend again;
        QVERIFY(!again.load(upgraded.snapshot()));
        QCOMPARE(again.chats.chatsIn(demo::workspaceId).size(), 4);
        QVERIFY(again.snapshot() == upgraded.snapshot());
    }
};

QTEST_GUILESS_MAIN(TestDevBackendDemo)
#include "test_dev_backend_demo.moc"
