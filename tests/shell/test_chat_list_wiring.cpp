// The composition root's chat list: loaded after sign-in, kept live from the
// socket, written to the account's cache, hydrated first on the next start,
// told about revoked chats, and cleared and detached at sign-out.

#include "app_state_fixture.h"

#include "core/db/sqlite_database.h"
#include "core/json.h"
#include "fakes/chats_live_relay.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_socket_hub.h"
#include "features/auth/data/session_storage.h"
#include "features/cache/chat_list_cache.h"
#include "support/await_task.h"
#include "support/events_drained.h"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

class TestChatListWiring : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppStateFixture> m_fixture;
    std::unique_ptr<test::FakeChatsBackend> m_chats;
    std::unique_ptr<test::FakeSocketHub> m_hub;
    std::unique_ptr<test::ChatsLiveRelay> m_relay;
    QString m_demo, m_colleague;

    VelmorixAppState &state() { return *m_fixture->state; }
    ChatListStore &chats() { return *state().chatList(); }

    QStringList cachedIds() {
        test::drainEvents(); // the write-through
        const auto cache = chats().cache();
        if (!cache)
            return {};
        const auto cached = test::awaitTask(cache->read());
        QStringList ids;
        if (cached)
            for (const ChatListItem &row : cached->items)
                ids << row.id();
        return ids;
    }

    // Signs in once so that the group is cached, then stops the app; the
    // next start answers the first session check with an outage, so that the
    // session stays unconfirmed for the second until the retry.
    QString cacheAGroupAndStop() {
        const QString group =
            m_chats->createGroup(u"ws-demo"_s, m_demo, u"Команда"_s, {m_colleague});
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        if (!test::runUntil([&] { return state().accountStorage() && chats().contains(group); }) ||
            !test::runUntil([&] { return cachedIds() == QStringList{group}; }))
            return {};
        state().dispose();
        test::drainEvents();
        m_fixture->state.reset();
        auto outages = std::make_shared<int>(1);
        m_fixture->backend.intercept =
            [outages](const test::RecordedRequest &request) -> std::optional<test::FakeResponse> {
            if (request.path != u"/v1/session/me"_s || *outages == 0)
                return std::nullopt;
            --*outages;
            return test::FakeResponse::error(503, u"unavailable"_s);
        };
        m_fixture->backend.route("GET", u"/v1/chats"_s, test::FakeResponse::neverAnswer());
        return group;
    }

    void restart() {
        m_fixture->state = std::make_unique<VelmorixAppState>(m_fixture->dependencies());
        state().initState();
    }

    void deleteCachedRowsBehindTheApp() {
        auto connection =
            SqliteDatabase::open(m_fixture->cachePath(), SqliteOpenMode::ReadWriteCreate);
        connection->execute(u"delete from chats"_s);
    }

private Q_SLOTS:
    void init() {
        m_fixture = std::make_unique<test::AppStateFixture>();
        m_chats = std::make_unique<test::FakeChatsBackend>(m_fixture->backend, m_fixture->auth,
                                                           m_fixture->clock.clock());
        m_hub = std::make_unique<test::FakeSocketHub>(m_fixture->backend, m_fixture->auth);
        m_relay = std::make_unique<test::ChatsLiveRelay>(*m_chats, *m_hub);
        m_demo = m_fixture->auth.account(test::AppStateFixture::demoEmail).userId;
        m_colleague = m_fixture->auth.addDemoAccount(u"colleague@velmorix.local"_s, u"pw"_s,
                                                     u"Демо Коллега"_s, u"ws-demo"_s);
    }
    void cleanup() {
        if (m_fixture->state)
            m_fixture->state->dispose();
        test::drainEvents();
        m_fixture->state.reset();
        m_relay.reset();
        m_hub.reset();
        m_chats.reset();
        m_fixture.reset();
    }

    void signedInTheListLoadsLiveAndReachesTheCache() {
        const QString group =
            m_chats->createGroup(u"ws-demo"_s, m_demo, u"Команда"_s, {m_colleague});
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(test::runUntil([&] {
            return chats().phase() == ChatListPhase::live && chats().contains(group) &&
                   state().accountStorage();
        }));
        QVERIFY(test::runUntil([&] { return cachedIds() == QStringList{group}; }));

        // The colleague's new group arrives over the socket.
        QVERIFY(test::runUntil([&] { return m_hub->clients().size() == 1; }));
        const QString second =
            m_chats->createGroup(u"ws-demo"_s, m_colleague, u"Вторая"_s, {m_demo});
        QVERIFY(test::runUntil([&] { return chats().contains(second); }));

        // Removed by an admin: the chat goes and its local data is forgotten.
        QSignalSpy revoked(&chats(), &ChatListStore::accessRevoked);
        m_chats->removeFromChat(second, m_demo);
        QVERIFY(test::runUntil([&] { return !chats().contains(second); }));
        QVERIFY(test::runUntil([&] { return revoked.count() >= 1; }));
        QCOMPARE(revoked.first().first().toString(), second);

        // Signing out clears the list, detaches the cache and forgets where
        // the chats were scrolled to.
        state().scrollOffsets()->remember(ScrollOffsetMemory::conversationKey(second), 300);
        state().signOut();
        QVERIFY(test::runUntil([&] { return !chats().cache(); }));
        QCOMPARE(chats().count(), 0);
        QCOMPARE(state().scrollOffsets()->size(), 0);
        QCOMPARE(chats().phase(), ChatListPhase::idle);
    }

    // The list is read while the session is still unconfirmed and shown only
    // once it is: after the read, the file loses its rows behind the app's
    // back, and the list still comes up with them.
    void aReturningUsersListIsReadAheadOfTheConfirmation() {
        const QString group = cacheAGroupAndStop();
        QVERIFY(!group.isEmpty());
        restart();
        QVERIFY(test::runUntil(
            [&] { return !m_fixture->backend.requestsTo("GET", u"/v1/session/me"_s).isEmpty(); }));
        test::drainEvents(); // the read-ahead has started
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(std::holds_alternative<AuthUnknown>(state().auth()->state()));
        QCOMPARE(chats().count(), 0);
        deleteCachedRowsBehindTheApp();
        QVERIFY(test::runUntil([&] { return chats().contains(group); }));
        QVERIFY(std::holds_alternative<Authenticated>(state().auth()->state()));
    }

    // A list read ahead for the account stored last is not shown when the
    // session turns out to belong to another one: that account's own cached
    // list is read.
    void aListReadAheadForAnotherAccountIsDropped() {
        const QString group = cacheAGroupAndStop();
        QVERIFY(!group.isEmpty());
        {
            auto connection =
                SqliteDatabase::open(m_fixture->cachePath(), SqliteOpenMode::ReadWriteCreate);
            connection->execute(u"insert into accounts (account_key, workspace_id, user_id, "
                                u"updated_at) values ('ws-old:u-old', 'ws-old', 'u-old', 0)"_s);
            connection->execute(
                u"insert into chats (account_key, chat_id, payload) values "
                u"('ws-old:u-old', 'old-chat', ?)"_s,
                {QString::fromUtf8(dumpJson(Json{{"id", "old-chat"},
                                                 {"title", "Старый"},
                                                 {"lastActivityAt", "2025-01-01T00:00:00Z"}}))});
        }
        PreferencesSessionStorage(&m_fixture->settings).writeAccount({u"ws-old"_s, u"u-old"_s});
        restart();
        QVERIFY(test::runUntil([&] { return chats().contains(group); }));
        QVERIFY(!chats().contains(u"old-chat"_s));
        QCOMPARE(chats().count(), 1);
    }

    void theNextStartShowsTheCachedListBeforeThePage() {
        const QString group =
            m_chats->createGroup(u"ws-demo"_s, m_demo, u"Команда"_s, {m_colleague});
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(
            test::runUntil([&] { return state().accountStorage() && chats().contains(group); }));
        QVERIFY(test::runUntil([&] { return cachedIds() == QStringList{group}; }));
        state().dispose();
        test::drainEvents();
        m_fixture->state.reset();

        m_fixture->state = std::make_unique<VelmorixAppState>(m_fixture->dependencies());
        m_fixture->backend.route("GET", u"/v1/chats"_s, test::FakeResponse::neverAnswer());
        state().initState();
        QVERIFY(test::runUntil([&] { return chats().contains(group); }));
        QCOMPARE(chats().phase(), ChatListPhase::loading);
    }
};

QTEST_MAIN(TestChatListWiring)
#include "test_chat_list_wiring.moc"
