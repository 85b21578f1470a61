// The dev backend's state written as what changed: a message touches a few
// rows whatever the number of chats and messages, those rows bring the same
// state back after a restart, pruned account events leave the store, and a
// file that kept the chats as one value is read and moved into rows.

#include "demo_data.h"
#include "dev_backend_store.h"
#include "dev_state.h"

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_workspaces_backend.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

struct World {
    test::FakeBackend http;
    test::FakeAuthBackend auth{http};
    test::FakeWorkspacesBackend workspaces{http, auth};
    test::FakeChatsBackend chats{http, auth};
    test::FakeSocketHub hub{http, auth};
    test::ChatsMembership membership{chats};
    test::FakeMessagesBackend messages{http, auth, membership, &hub};
    std::unique_ptr<demo::DevState> state;

    // Loads what the store holds (seeding an empty one), as the start does.
    void load(DevBackendStore &store, int bulkChats = 0) {
        demo::loadDemoState(demo::DevState::loadState(store), auth, workspaces, chats);
        demo::loadDemoMessages(store.loadRows(), auth, chats, messages);
        demo::seedBulkChats(auth, chats, bulkChats);
        state = std::make_unique<demo::DevState>(
            store, demo::DevState::Parts{auth, workspaces, chats, messages});
    }
    QString id(const QString &email) { return auth.account(email).userId; }
    QString direct() {
        return *chats.directChatOf(demo::workspaceId, id(demo::demoEmail),
                                   id(demo::colleagueEmail));
    }
};

QStringList tablesOf(const QList<Json> &rows) {
    QStringList tables;
    for (const Json &row : rows)
        tables << fromStd(row.value("table", std::string()));
    return tables;
}

} // namespace

class TestDevBackendState : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void aMessageWritesAFewRowsAndSurvivesARestart() {
        const QString path = m_dir.filePath(u"rows.db"_s);
        Json chatsBefore;
        Json messagesBefore;
        {
            DevBackendStore store(path);
            World world;
            world.load(store, 300);
            world.state->save(false); // the first save writes everything
            QVERIFY(!store.loadChatRows().isEmpty());
            QVERIFY(!findField(store.load(), "chats"));

            // What one message changes, however many chats there are.
            const QString chat = world.direct();
            world.messages.post(chat, world.id(demo::colleagueEmail), u"Привет"_s);
            const QList<Json> messageRows = world.messages.takeChangedRows();
            QCOMPARE(tablesOf(messageRows).count(u"messages"_s), 1);
            QCOMPARE(tablesOf(messageRows).count(u"events"_s), 1);
            QVERIFY(messageRows.size() <= 4);
            const QList<Json> chatRows = world.chats.takeChangedRows(false);
            QCOMPARE(tablesOf(chatRows).count(u"chats"_s), 1);
            QCOMPARE(tablesOf(chatRows).count(u"log_events"_s), 2); // both members' rows
            QVERIFY(chatRows.size() <= 6);
            store.applyRows(messageRows);
            store.commit({{}, {}, chatRows, std::nullopt});

            // Message traffic through the saver, with old account events
            // pruned on the way.
            world.chats.logLimit = 3;
            for (int i = 0; i < 5; ++i)
                world.messages.post(chat, world.id(demo::demoEmail), u"Ещё %1"_s.arg(i));
            world.messages.markSeen(chat, world.id(demo::colleagueEmail),
                                    world.messages.chatSequence(chat), true);
            world.state->save(false);
            chatsBefore = world.chats.snapshot();
            messagesBefore = world.messages.snapshot();
            int events = 0;
            for (const Json &row : store.loadChatRows())
                events += row.value("table", std::string()) == "log_events" &&
                          row.value("key", std::string())
                              .starts_with(toStd(world.id(demo::demoEmail) + u'|'));
            QCOMPARE(events, 3);
        }
        DevBackendStore store(path);
        World restarted;
        restarted.load(store, 300);
        QVERIFY(restarted.chats.snapshot() == chatsBefore);
        QVERIFY(restarted.messages.snapshot() == messagesBefore);
        // Nothing was left unwritten.
        QVERIFY(restarted.messages.takeChangedRows().isEmpty());
        QVERIFY(restarted.chats.takeChangedRows(false).isEmpty());
    }

    void chatsKeptAsOneValueMoveIntoRows() {
        const QString path = m_dir.filePath(u"legacy.db"_s);
        Json before;
        {
            World world;
            demo::loadDemoState(Json::object(), world.auth, world.workspaces, world.chats);
            DevBackendStore store(path);
            store.save(demo::snapshotOf(world.auth, world.workspaces, world.chats));
            before = world.chats.snapshot();
        }
        {
            DevBackendStore store(path);
            QVERIFY(store.loadChatRows().isEmpty());
            World world;
            world.load(store);
            for (const Json &chat : before["chats"])
                QVERIFY(world.chats.chat(fromStd(chat["id"].get<std::string>())));
            // As loaded and seeded with the conversations.
            before = world.chats.snapshot();
            world.state->save(false);
            QVERIFY(!findField(store.load(), "chats"));
            QVERIFY(!store.loadChatRows().isEmpty());
        }
        DevBackendStore store(path);
        World restarted;
        restarted.load(store);
        QVERIFY(restarted.chats.snapshot() == before);
    }
};

QTEST_GUILESS_MAIN(TestDevBackendState)
#include "test_dev_backend_state.moc"
