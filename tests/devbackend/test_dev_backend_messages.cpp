// The dev backend's conversations: seeded once with the demo history, kept in
// the state file, and going on where they stopped after a restart.

#include "demo_data.h"
#include "dev_backend_store.h"

#include "support/fake_auth_backend.h"
#include "support/fake_backend.h"
#include "support/fake_chats_backend.h"
#include "support/fake_messages_backend.h"
#include "support/fake_socket_hub.h"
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
    test::FakeSocketHub hub{http, auth};
    test::ChatsMembership membership{chats};
    test::FakeMessagesBackend messages{http, auth, membership, &hub};

    bool load(const Json &saved) {
        demo::addDemoPages(messages);
        const bool seeded = demo::loadDemoState(saved, auth, workspaces, chats);
        return demo::loadDemoMessages(saved, auth, chats, messages) || seeded;
    }
    Json snapshot() const {
        Json state = demo::snapshotOf(auth, workspaces, chats);
        state["messages"] = messages.snapshot();
        return state;
    }
    QString direct() {
        return *chats.directChatOf(demo::workspaceId, auth.account(demo::demoEmail).userId,
                                   auth.account(demo::colleagueEmail).userId);
    }
};

} // namespace

class TestDevBackendMessages : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void seededHistorySurvivesARestart() {
        const QString path = m_dir.filePath(u"state.db"_s);
        QList<Json> events;
        QString chatId;
        {
            DevBackend backend;
            QVERIFY(backend.load(Json::object()));
            chatId = backend.direct();
            events = backend.messages.events(chatId);
            QVERIFY(events.size() >= 4); // three messages and a reaction
            const Json link = events[2]["data"]["message"];
            QVERIFY(link["content"]["data"]["annotations"].contains("linkPreview"));
            DevBackendStore(path).save(backend.snapshot());
        }
        DevBackend restarted;
        QVERIFY(!restarted.load(DevBackendStore(path).load()));
        QCOMPARE(restarted.direct(), chatId);
        QVERIFY(restarted.messages.events(chatId) == events);
        const Json next = restarted.messages.post(
            chatId, restarted.auth.account(demo::demoEmail).userId, u"снова здесь"_s);
        QCOMPARE(next["sequence"].get<std::int64_t>(), std::int64_t(events.size()) + 1);
    }
};

QTEST_GUILESS_MAIN(TestDevBackendMessages)
#include "test_dev_backend_messages.moc"
