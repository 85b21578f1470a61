// The demo data of the dev backend: seeded once, kept across restarts, and
// added to state files written before it existed.

#include "demo_data.h"
#include "dev_backend_store.h"

#include "support/fake_auth_backend.h"
#include "support/fake_backend.h"
#include "support/fake_chats_backend.h"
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
