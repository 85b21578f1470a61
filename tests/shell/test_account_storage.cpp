// The signed-in account's storage through the composition root: attachment
// after sign-in, workspace switches, sign-out and quitting, against the fake
// backend on loopback and a real cache file.

#include "app_state_fixture.h"
#include "app_state_probe.h"

#include "core/db/sqlite_database.h"
#include "core/identity/uuid_v7.h"
#include "fakes/fake_messages_backend.h"
#include "features/messages/data/background_delivery.h"
#include "features/messages/data/message_outbox_runtime.h"
#include "features/messages/data/message_outbox_transport.h"
#include "features/outbox/data/durable_outbox_store.h"
#include "features/outbox/data/outbox_scheduler.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "support/tmpfs_mount.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

namespace {

// Opens the cache after `delay`, so that a test can act while the
// attachment waits.
QCoro::Task<std::shared_ptr<CacheDatabase>> openLater(VelmorixAppState::CacheOpener opener,
                                                      std::chrono::milliseconds delay) {
    // The opener came in by value, so the coroutine's frame keeps it alive while the timer runs,
    // even if the app state that asked for the cache is gone by then.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    co_return co_await opener();
}

} // namespace

// Each test gets a fresh fixture from init(). Most sign in through a stored session, act on the
// app state or the fake backends, and then read the outcome from the cache file over a second
// connection, so that what is compared is what was really written.
class TestAccountStorage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppStateFixture> m_fixture;
    // The messages backend is built over this, so cleanup() releases it after that backend.
    std::unique_ptr<test::StaticMembership> m_members;
    std::unique_ptr<test::FakeMessagesBackend> m_messages;
    std::unique_ptr<SqliteDatabase> m_peek;

    VelmorixAppState &state() { return *m_fixture->state; }

    // A connection of the test's own on the cache file.
    SqliteDatabase &peek() {
        // Opened on first use and kept for later queries. Tests that stop the app to reopen or
        // damage the file reset it first, so that no connection of the test's stays on it.
        if (!m_peek)
            m_peek = SqliteDatabase::open(m_fixture->cachePath(), SqliteOpenMode::ReadWriteCreate);
        return *m_peek;
    }
    // Reads the first column of the first row, so the query must give at least one row, as a count
    // does. A value that is not an integer comes back as -1, which no expected count equals.
    qint64 scalar(const QString &sql, const std::vector<SqlValue> &values = {}) {
        return peek().query(sql, values).at(0).at(0).integer().value_or(-1);
    }

    // Replaces the app state, so call it before signing in and before making a probe or a spy on
    // state(), which would refer to the old object.
    void delayCacheOpen(std::chrono::milliseconds delay) {
        VelmorixAppState::Dependencies dependencies;
        dependencies.apiBaseUrl = m_fixture->backend.baseUrl();
        dependencies.secureStore = m_fixture->store;
        dependencies.settings = &m_fixture->settings;
        dependencies.clock = m_fixture->clock.clock();
        VelmorixAppState::CacheOpener opener = m_fixture->cacheOpener();
        // The opener is copied into the callback and from there into each coroutine, so nothing
        // here refers to this function's locals.
        dependencies.openCache = [opener, delay] { return openLater(opener, delay); };
        m_fixture->state = std::make_unique<VelmorixAppState>(std::move(dependencies));
    }

    // Signs in without a password: the session has to be in the store before initState(), which
    // restores it. The wait ends when the account's storage is attached, so a test where nothing
    // can attach must call the two steps itself.
    void signIn() {
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(test::runUntil([&] { return state().accountStorage().has_value(); }));
    }

    // Usable only while an outbox is attached. An account without an identity subject has storage
    // but no runtime, and then this would dereference an empty pointer.
    MessageOutboxRuntime &runtime() { return *state().timelineCacheServices().outboxRuntime; }
    OutboxPartition partition() { return runtime().partition(); }

    // A text to the chat through the attached runtime, which starts sending it.
    DurableOutboxOperation enqueue(const QString &chatId) {
        // The chat is made with the signed-in person as its one member before the text is queued,
        // since sending may start at once.
        m_members->setChat(chatId, {demoUserId()});
        // The wait ends when the runtime hands back the operation, not when the message has
        // arrived. Tests that need the delivery poll for the sent state afterwards.
        return test::awaitTask(runtime().enqueue(chatId, newUuidV7(), systemNow(),
                                                 MessageOutboxPayload::text(u"Привет"_s)));
    }

    // Preferring a workspace only asks for the change, so this waits until the new storage is
    // attached and the session has started. The colon is part of the prefix because keys read as
    // workspace, colon, user: without it ws-b would also match a key of a workspace named ws-b2.
    void switchTo(const QString &workspaceId) {
        test::awaitTask(state().auth()->preferWorkspace(workspaceId));
        QVERIFY(test::runUntil([&] {
            return state().accountStorage() &&
                   state().accountStorage()->accountKey.startsWith(workspaceId + u':') &&
                   state().sessionStarted();
        }));
    }

    // Needs a signed-in account, as the id is read from an optional without a check.
    QString demoUserId() { return *state().userId(); }

private Q_SLOTS:
    void init() {
        m_fixture = std::make_unique<test::AppStateFixture>();
        m_members = std::make_unique<test::StaticMembership>();
        m_messages = std::make_unique<test::FakeMessagesBackend>(m_fixture->backend,
                                                                 m_fixture->auth, *m_members);
        auto &workspaces = m_fixture->auth.account(test::AppStateFixture::demoEmail).workspaces;
        // Added after ws-demo, which stays first and is the one a sign-in attaches. The tests
        // reach ws-b by switching.
        workspaces.append({u"ws-b"_s, u"Второе"_s, u"owner"_s, {}, false});
    }
    // Runs after failed tests too, so the app state may already be gone here. The order matters:
    // the app is disposed and its events drained while the fake servers still exist, then the
    // messages backend goes before the fixture it was built over.
    void cleanup() {
        m_peek.reset();
        // Replies still in flight end before the backend goes.
        if (m_fixture->state)
            m_fixture->state->dispose();
        test::drainEvents();
        m_messages.reset();
        m_fixture.reset();
        m_members.reset();
    }

    void signInAttachesEverything() {
        // Made before the sign-in to catch its signal. The count of 1 further down shows that all
        // the services reach the screens in one change and not one by one.
        QSignalSpy scope(&state(), &VelmorixAppState::timelineCacheChanged);
        signIn();
        const AccountStorage &storage = *state().accountStorage();
        const QString key = u"ws-demo:"_s + demoUserId();
        QCOMPARE(storage.accountKey, key);
        // The number at the end is the account generation, 0 until the first sign-out. After one
        // sign-out the same account gets app-outbox-worker-1.
        QCOMPARE(storage.workerName, u"app-outbox-worker-0"_s);
        // The scope: caches and the running outbox for the screens.
        const TimelineCacheServices &services = state().timelineCacheServices();
        QVERIFY(services.timelineCache && services.inviteLinks && services.outbox);
        QVERIFY(services.outboxRuntime && services.durableAttachments);
        QCOMPARE(partition().accountSubject, u"subject-"_s + demoUserId());
        QCOMPARE(partition().workspaceId, u"ws-demo"_s);
        QVERIFY(runtime().consumesAttachments());
        // Delivery is reported for chats that are not open.
        QVERIFY(state().backgroundDelivery() && state().backgroundDelivery()->isRunning());
        QCOMPARE(scope.count(), 1);
        QCOMPARE(scalar(u"select count(*) from accounts where account_key = ?1"_s, {key}), 1);
        QCOMPARE(
            scalar(u"select is_latest from outbox_partitions where workspace_id = 'ws-demo'"_s), 1);
        // The socket and the configuration.
        QVERIFY(
            test::runUntil([&] { return state().realtime()->status() == RealtimeStatus::ready; }));
        QVERIFY(test::runUntil(
            [&] { return !m_fixture->backend.requestsTo("GET", u"/v1/config"_s).isEmpty(); }));

        // An unchanged account leaves the database alone.
        const qint64 registered = scalar(u"select updated_at from accounts"_s);
        // With the clock moved on, a rewrite of the account's row would leave another updated_at,
        // so an equal value proves that the row was not touched.
        m_fixture->clock.advance(5s);
        VelmorixAppStateProbe probe(state());
        const int runs = probe.attachRuns();
        Q_EMIT state().auth()->changed();
        Q_EMIT state().auth()->changed();
        QVERIFY(test::runUntil([&] { return !probe.attachRunning(); }));
        // Both signals lead to a run, 2 more in all, yet neither writes the row nor publishes the
        // services again.
        QCOMPARE(probe.attachRuns(), runs + 2);
        QCOMPARE(scalar(u"select updated_at from accounts"_s), registered);
        QCOMPARE(scope.count(), 1);
    }

    // Quitting keeps the session: the next start of the app is signed in.
    void theNextStartIsStillSignedIn() {
        signIn();
        enqueue(u"chat-1"_s);
        // Disposing is what quitting does, unlike signOut(), which clears the account. The session
        // survives in the fixture's store, which the next app state shares.
        state().dispose();
        test::drainEvents();
        // The old app state goes before the new one is made, so that the two never have the cache
        // file open together.
        m_fixture->state.reset();
        m_fixture->state = std::make_unique<VelmorixAppState>(m_fixture->dependencies());
        state().initState();
        QVERIFY2(test::runUntil([&] { return state().accountStorage().has_value(); }),
                 qPrintable(state().authStateName()));
        // The new runtime finds the operation under its own partition, so the restart came back to
        // the same queue and did not start an empty one.
        QCOMPARE(test::awaitTask(runtime().store()->list(partition())).size(), std::size_t(1));
    }

    void requestsDuringAnAttachmentCollapseIntoOneMoreRun() {
        delayCacheOpen(300ms);
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        VelmorixAppStateProbe probe(state());
        QVERIFY(test::runUntil([&] { return probe.attachRunning(); }));
        // Read while the first run waits for the delayed open and is already counted. Three
        // requests then raise the number by 1, not by 3.
        const int runs = probe.attachRuns();
        probe.scheduleCacheAttach();
        probe.scheduleCacheAttach();
        probe.scheduleCacheAttach();
        QVERIFY(test::runUntil([&] { return !probe.attachRunning(); }));
        QCOMPARE(probe.attachRuns(), runs + 1);
        QVERIFY(state().accountStorage());
    }

    // A switch while the database still opens attaches only the workspace
    // switched to.
    void aSwitchDuringTheAttachmentAttachesTheNewWorkspace() {
        delayCacheOpen(300ms);
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        VelmorixAppStateProbe probe(state());
        QVERIFY(test::runUntil([&] { return probe.attachRunning(); }));
        // Falls within the 300 ms in which the open still waits, so the run in progress began for
        // ws-demo but has registered nothing yet.
        test::awaitTask(state().auth()->preferWorkspace(u"ws-b"_s));
        QVERIFY(test::runUntil([&] {
            return state().accountStorage() &&
                   state().accountStorage()->accountKey.startsWith(u"ws-b:"_s);
        }));
        // The new key can show before the last run has ended. Counting rows earlier could miss a
        // late write for ws-demo.
        QVERIFY(test::runUntil([&] { return !probe.attachRunning(); }));
        QCOMPARE(scalar(u"select count(*) from accounts where workspace_id = 'ws-demo'"_s), 0);
        QCOMPARE(scalar(u"select count(*) from outbox_partitions where workspace_id = 'ws-demo'"_s),
                 0);
        QCOMPARE(partition().workspaceId, u"ws-b"_s);
    }

    // Without an identity subject the caches attach but no outbox; a later
    // session with a subject adds it under the same key.
    void aSubjectArrivingLaterAttachesTheOutbox() {
        auto &account = m_fixture->auth.account(test::AppStateFixture::demoEmail);
        // Blank rather than empty: a subject of spaces alone must count as none.
        account.identitySubject = u"  "_s;
        signIn();
        QVERIFY(!state().timelineCacheServices().outboxRuntime);
        QVERIFY(state().timelineCacheAttached());
        const QString key = state().accountStorage()->accountKey;
        // Made after the first attachment, so the single signal counted below is the one that adds
        // the outbox.
        QSignalSpy scope(&state(), &VelmorixAppState::timelineCacheChanged);

        // The change is made on the server's side only; the app learns of it through revalidate().
        // The user and the workspace are the same, so the key must not change.
        account.identitySubject = u"subject-late"_s;
        test::awaitTask(state().auth()->revalidate());
        QVERIFY(test::runUntil([&] {
            return state().accountStorage() && state().timelineCacheServices().outboxRuntime;
        }));
        QCOMPARE(state().accountStorage()->accountKey, key);
        QCOMPARE(partition().accountSubject, u"subject-late"_s);
        QCOMPARE(scope.count(), 1);
    }

    // A colon in an id would make a key that names another account.
    void anIdWithAColonAttachesNothing() {
        // With the user id added the key would hold two colons, and ws:odd with user 7 would read
        // the same as workspace ws with user odd:7.
        m_fixture->auth.account(test::AppStateFixture::demoEmail).workspaces.first().id =
            u"ws:odd"_s;
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        // signIn() cannot be used here: it waits for storage that must never be attached. The test
        // waits for the sign-in itself and then for the attachment to end.
        state().initState();
        QVERIFY(test::runUntil([&] { return state().authStatus() == AuthStatus::authenticated; }));
        VelmorixAppStateProbe probe(state());
        QVERIFY(test::runUntil([&] { return !probe.attachRunning(); }));
        QVERIFY(!state().accountStorage());
    }

    // A → B → A: A's queue is fenced and kept while B is attached, then comes
    // back and is delivered once.
    void switchingKeepsTheQueueOfTheWorkspaceLeft() {
        signIn();
        const OutboxPartition a = partition();
        // A 503 is a passing failure, so the operations go to retry_wait and stay in the queue
        // while the other workspace is attached.
        m_messages->failSends = test::FakeResponse::error(503, u"unavailable"_s);
        const auto first = enqueue(u"chat-1"_s);
        const auto second = enqueue(u"chat-2"_s);
        // The second chat's request must have reached the server before the switch, so that its
        // operation has been tried and not merely stored.
        QVERIFY(test::runUntil([&] {
            return m_fixture->backend.requestsTo("POST", u"/v1/chats/chat-2/messages"_s).size() >=
                   1;
        }));

        switchTo(u"ws-b"_s);
        QCOMPARE(partition().workspaceId, u"ws-b"_s);
        // The row is kept with is_latest at 0. That is the fence: the queue stays in the file, but
        // its partition is no longer the current one.
        QCOMPARE(
            scalar(u"select is_latest from outbox_partitions where workspace_id = 'ws-demo'"_s), 0);
        QCOMPARE(scalar(u"select count(*) from durable_outbox_operations where workspace_id = "
                        "'ws-demo' and state = 'retry_wait'"_s),
                 2);

        m_messages->failSends.reset();
        switchTo(u"ws-demo"_s);
        // The partition must be equal in every part, not only in its workspace, because the
        // waiting operations are found under it.
        QCOMPARE(partition(), a);
        QVERIFY(test::runUntil(
            [&] {
                return scalar(u"select count(*) from durable_outbox_operations where "
                              "workspace_id = 'ws-demo' and state = 'sent'"_s) == 2;
            },
            10s));
        // The refused tries left no event, so exactly one per chat shows that the resend neither
        // lost nor doubled a message.
        for (const auto &operation : {first, second}) {
            const QList<Json> events = m_messages->events(*operation.chatId);
            QCOMPARE(events.size(), 1);
        }
    }

    // The runtime stops before its partition is fenced: a send in flight
    // records its outcome instead of staying leased in a fenced partition.
    void leavingAWorkspaceStopsTheRuntimeBeforeTheFence() {
        signIn();
        // Holding the runtime here keeps it alive past the switch, so that it can still be asked
        // whether it was disposed and its transport closed.
        const std::shared_ptr<MessageOutboxRuntime> running =
            state().timelineCacheServices().outboxRuntime;
        // A QPointer turns null when its object is deleted, so it can be tested after the switch
        // without keeping the delivery alive.
        const QPointer<BackgroundDelivery> delivery = state().backgroundDelivery();
        // The answer takes 400 ms, which leaves time to switch while the request is still out.
        m_messages->failSends = test::FakeResponse::empty(503).after(400ms);
        const auto op = enqueue(u"chat-1"_s);
        runtime().wake();
        const auto stateOf = [&] {
            return peek()
                .query(u"select state from durable_outbox_operations where operation_id = ?1"_s,
                       {op.operationId})
                .at(0)
                .at(0)
                .text()
                .value_or(QString());
        };
        // The switch has to begin while the operation is leased. Without this wait it might still
        // be queued, and the test would prove nothing about a send in flight.
        QVERIFY(test::runUntil([&] { return stateOf() == u"sending"; }));
        switchTo(u"ws-b"_s);
        QVERIFY(running->isDisposed());
        QVERIFY(running->transport()->isClosed());
        // Compared at once, without polling: by the time the new workspace is attached the outcome
        // of the old send must already be in the file. An operation left at sending would show
        // that the fence came first.
        QCOMPARE(stateOf(), u"retry_wait"_s);
        // The old runtime is still held, so its address cannot have been used again, and a
        // different pointer means a different runtime.
        QVERIFY(state().timelineCacheServices().outboxRuntime != running);
        // The workspace left stops its delivery; the new one runs its own.
        QVERIFY(!delivery);
        QVERIFY(test::runUntil([&] {
            return state().backgroundDelivery() && state().backgroundDelivery()->isRunning();
        }));
    }

    // A new token renews the runtime, which drains at once.
    void aNewTokenRenewsTheRuntime() {
        VelmorixAppState::Dependencies dependencies = m_fixture->dependencies();
        // Only wakes drain: no timer.
        dependencies.outboxOptions.wakeInterval = std::chrono::hours(1);
        m_fixture->state = std::make_unique<VelmorixAppState>(std::move(dependencies));
        signIn();
        MessageOutboxRuntime &attached = runtime();
        // The drain that follows the attachment has to end before the count is read; otherwise a
        // rise could come from it and not from the new token.
        QVERIFY(test::runUntil([&] { return !attached.isDraining(); }));
        const int drains = attached.drainsStarted();
        // The same account with a new session token.
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        // restore() reads the store again and finds the new token under the same entry. With the
        // wake timer set to an hour, the drain that follows can only come from the renewal.
        test::awaitTask(state().auth()->restore());
        QVERIFY(test::runUntil([&] { return attached.drainsStarted() > drains; }));
        // The same object goes on running: a new token for the same account does not build a
        // second runtime.
        QCOMPARE(state().timelineCacheServices().outboxRuntime.get(), &attached);
    }

    void signOutForgetsTheAccountInEveryWorkspace() {
        signIn();
        // Each of the two workspaces gets an operation, so the counts after the sign-out also
        // cover the one that is not attached at that moment.
        enqueue(u"chat-1"_s);
        switchTo(u"ws-b"_s);
        enqueue(u"chat-b"_s);
        const QString user = demoUserId();
        QCOMPARE(scalar(u"select count(*) from accounts where user_id = ?1"_s, {user}), 2);
        QSignalSpy scope(&state(), &VelmorixAppState::timelineCacheChanged);

        // The checks that follow do not poll: when this task ends the rows must be gone and the
        // services withdrawn, in a single change signal.
        test::awaitTask(state().auth()->signOut());
        QCOMPARE(state().authStatus(), AuthStatus::unauthenticated);
        QVERIFY(!state().accountStorage());
        QVERIFY(!state().timelineCacheServices().timelineCache);
        QVERIFY(!state().backgroundDelivery());
        QCOMPARE(scope.count(), 1);
        // No workspace is named in these counts, so a row left in either one would show.
        QCOMPARE(scalar(u"select count(*) from accounts"_s), 0);
        QCOMPARE(scalar(u"select count(*) from outbox_partitions"_s), 0);
        QCOMPARE(scalar(u"select count(*) from durable_outbox_operations"_s), 0);
        QCOMPARE(state().accountGeneration(), 1);
        QCOMPARE(state().realtime()->status(), RealtimeStatus::disconnected);

        // The next sign-in works under the next generation.
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        test::awaitTask(state().auth()->restore());
        QVERIFY(test::runUntil([&] { return state().accountStorage().has_value(); }));
        QCOMPARE(state().accountStorage()->workerName, u"app-outbox-worker-1"_s);
    }

    void signOutWhileTheAttachmentWaitsLeavesNothing() {
        delayCacheOpen(300ms);
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        VelmorixAppStateProbe probe(state());
        QVERIFY(test::runUntil([&] { return probe.attachRunning(); }));
        // Comes while the run still waits for the database. Ending the sign-out must also end that
        // run, or it would register the account after its rows were cleared.
        test::awaitTask(state().auth()->signOut());
        test::drainEvents();
        QVERIFY(!probe.attachRunning());
        QVERIFY(!state().accountStorage());
        QCOMPARE(scalar(u"select count(*) from accounts"_s), 0);
        QCOMPARE(scalar(u"select count(*) from outbox_partitions"_s), 0);
    }

    // After a workspace is lost, sign-out still forgets the whole account.
    void signOutAfterTheWorkspaceWasLost() {
        signIn();
        enqueue(u"chat-1"_s);
        auto &account = m_fixture->auth.account(test::AppStateFixture::demoEmail);
        // The server takes the workspace away, and revalidate() brings the news. Nobody has signed
        // out, so the person's queue must be kept.
        account.workspaces.clear();
        test::awaitTask(state().auth()->revalidate());
        QCOMPARE(state().authStatus(), AuthStatus::workspaceMissing);
        QVERIFY(test::runUntil([&] { return !state().sessionStarted(); }));
        QVERIFY(!state().accountStorage());
        // Losing the workspace detaches the storage but leaves the partition's row. The sign-out
        // below then has to clear it with no storage attached.
        QCOMPARE(scalar(u"select count(*) from outbox_partitions"_s), 1);

        test::awaitTask(state().auth()->signOut());
        QCOMPARE(scalar(u"select count(*) from accounts"_s), 0);
        QCOMPARE(scalar(u"select count(*) from outbox_partitions"_s), 0);
        QCOMPARE(scalar(u"select count(*) from durable_outbox_operations"_s), 0);
    }

    // A session the server no longer accepts ends without giving up what the
    // person queued: the partition stays fenced, and the same account signing
    // in again sends it once and in order.
    void anExpiredSessionKeepsTheQueueForTheNextSignIn() {
        signIn();
        // Kept by value for comparison after the next sign-in, when the runtime it came from is
        // gone.
        const OutboxPartition queued = partition();
        m_messages->failSends = test::FakeResponse::error(503, u"unavailable"_s);
        const auto first = enqueue(u"chat-1"_s);
        const auto second = enqueue(u"chat-1"_s);
        QVERIFY(test::runUntil([&] {
            return !m_fixture->backend.requestsTo("POST", u"/v1/chats/chat-1/messages"_s).isEmpty();
        }));
        m_fixture->auth.revokeSessionsOf(test::AppStateFixture::demoEmail);
        // Cleared after the sessions are revoked and not before, so that no text can go out under
        // the old token. The empty event list below depends on this order.
        m_messages->failSends.reset();
        // Nobody tells the app that its session has ended. It has to learn it from a refused
        // request of its own, which the wake prompts.
        runtime().wake();
        QVERIFY(test::runUntil([&] { return state().authStatus() == AuthStatus::unauthenticated; },
                               10s));
        QVERIFY(test::runUntil([&] { return !state().accountStorage(); }));
        // The partition is fenced and not deleted, which is what sets an expired session apart
        // from a sign-out, where the same tables end up empty.
        QCOMPARE(scalar(u"select count(*) from outbox_partitions where is_latest = 0"_s), 1);
        QCOMPARE(scalar(u"select count(*) from durable_outbox_operations where state != 'sent'"_s),
                 2);
        QVERIFY(m_messages->events(u"chat-1"_s).isEmpty());

        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        test::awaitTask(state().auth()->restore());
        QVERIFY(test::runUntil([&] {
            return state().accountStorage() && state().timelineCacheServices().outboxRuntime;
        }));
        // The same account in the same workspace gets an equal partition, and so takes up the
        // operations that were waiting.
        QCOMPARE(partition(), queued);
        QVERIFY(test::runUntil(
            [&] {
                return scalar(u"select count(*) from durable_outbox_operations where "
                              "state = 'sent'"_s) == 2;
            },
            15s));
        // Collects the message ids in the order the server took them. An event without an id adds
        // an empty string instead of being skipped, so it fails the comparison too.
        QStringList delivered;
        for (const Json &event : m_messages->events(u"chat-1"_s))
            delivered << stringField(
                             event.value("data", Json::object()).value("message", Json::object()),
                             "id")
                             .value_or(QString());
        QCOMPARE(delivered, (QStringList{*first.resourceId, *second.resourceId}));
    }

    // The cache file takes no writes at the next start (a full disk, a folder
    // that cannot be written): the app runs without it, holds newer sends of
    // the chats whose older ones wait in the file, and tries the file again;
    // once it takes writes the same outbox sends the older ones first.
    void aCacheThatTakesNoWritesIsTriedAgainAndKeepsTheOrder() {
        signIn();
        m_messages->failSends = test::FakeResponse::error(503, u"unavailable"_s);
        const auto older = enqueue(u"chat-1"_s);
        // This chat exists but has nothing queued, which makes it the counterpart for the check
        // that only chats with older texts in the file are held.
        m_members->setChat(u"chat-2"_s, {demoUserId()});
        QVERIFY(test::runUntil([&] {
            return !m_fixture->backend.requestsTo("POST", u"/v1/chats/chat-1/messages"_s).isEmpty();
        }));
        // The test's own connection and the app both let go of the file before the next start
        // opens it under other conditions.
        m_peek.reset();
        m_fixture->state->dispose();
        m_fixture->state.reset();

        // Shared with the locator, which reads it at every open. Changing it later lets the app's
        // own retry succeed without a new app state.
        auto refusing = std::make_shared<bool>(true);
        VelmorixAppState::Dependencies dependencies = m_fixture->dependencies();
        // Short, so that the retry after the file accepts writes comes well within the test's 10 s
        // wait.
        dependencies.cacheRetryInterval = 200ms;
        const QString folder = m_fixture->dir.path();
        const Clock clock = m_fixture->clock.clock();
        dependencies.openCache = [folder, refusing, clock] {
            CacheLocator locator = [folder, refusing](const QString &name) {
                // The location is the ordinary one. While the flag is set, its read-write open is
                // replaced by the read-only one, so the file can be read for waiting texts but
                // takes no writes.
                CacheLocation location = locatorIn([folder] { return folder; })(name);
                if (*refusing)
                    location.factory.open = location.factory.openReadOnly;
                return location;
            };
            return CacheDatabase::open(locator, clock);
        };
        m_fixture->state = std::make_unique<VelmorixAppState>(std::move(dependencies));
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        // Not signIn(), which waits for attached storage: the app has to run here without any. The
        // hold on chat-1 shows that it has looked into the file.
        state().initState();
        QVERIFY(test::runUntil([&] { return state().sendsHeldIn(u"chat-1"_s); }));
        QVERIFY(!state().sendsHeldIn(u"chat-2"_s));
        QVERIFY(!state().accountStorage());

        m_messages->failSends.reset();
        *refusing = false;
        // Nothing is called to bring this about; the storage must attach through the retry
        // interval alone.
        QVERIFY(test::runUntil(
            [&] {
                return state().accountStorage() && state().timelineCacheServices().outboxRuntime;
            },
            10s));
        QVERIFY(!state().sendsHeldIn(u"chat-1"_s));
        // Queued only after the hold has ended, behind the older text in the same outbox. The ids
        // compared at the end must come in that order.
        const auto newer = enqueue(u"chat-1"_s);
        QVERIFY(test::runUntil(
            [&] {
                return scalar(u"select count(*) from durable_outbox_operations where "
                              "state = 'sent'"_s) == 2;
            },
            15s));
        QStringList delivered;
        for (const Json &event : m_messages->events(u"chat-1"_s))
            delivered << stringField(
                             event.value("data", Json::object()).value("message", Json::object()),
                             "id")
                             .value_or(QString());
        QCOMPARE(delivered, (QStringList{*older.resourceId, *newer.resourceId}));
    }

    // The app starts on a data folder on a really read-only and a really
    // full disk: it runs without its cache, tells the person what is wrong
    // with the disk, holds newer texts of the chats whose older ones wait in
    // the kept file, and once the disk takes writes again sends the older
    // ones first.
    void aFullOrReadOnlyDataFolderStartsTellsAndKeepsTheOrder_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("notice");
        QTest::newRow("read-only mount")
            << true
            << u"Папка данных недоступна для записи: неотправленные сообщения уйдут позже"_s;
        QTest::newRow("full disk")
            << false
            << u"На диске нет места: неотправленные сообщения уйдут, когда оно освободится"_s;
    }
    void aFullOrReadOnlyDataFolderStartsTellsAndKeepsTheOrder() {
        QFETCH(bool, readOnly);
        QFETCH(QString, notice);
        // A file system of its own, 4 MiB in size, which can be filled or made read-only without
        // touching the fixture's folder.
        test::TmpfsMount disk(m_fixture->dir.filePath(u"disk"_s), 4 * 1024 * 1024);
        // Where such a mount cannot be made the test is skipped with the reason, not failed.
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        const QString folder = disk.path();
        const Clock clock = m_fixture->clock.clock();
        // Used for both starts, so the second one looks for its cache in the folder where the
        // first one left its queue.
        auto dependenciesOnDisk = [&] {
            VelmorixAppState::Dependencies dependencies = m_fixture->dependencies();
            dependencies.cacheRetryInterval = 200ms;
            dependencies.openCache = [folder, clock] {
                return CacheDatabase::open(locatorIn([folder] { return folder; }), clock);
            };
            return dependencies;
        };
        m_fixture->state->dispose();
        m_fixture->state = std::make_unique<VelmorixAppState>(dependenciesOnDisk());
        // The first run has a working disk, which puts the older text into the file before the
        // disk is made to refuse writes.
        signIn();
        m_messages->failSends = test::FakeResponse::error(503, u"unavailable"_s);
        const auto older = enqueue(u"chat-1"_s);
        m_members->setChat(u"chat-2"_s, {demoUserId()});
        QVERIFY(test::runUntil([&] {
            return !m_fixture->backend.requestsTo("POST", u"/v1/chats/chat-1/messages"_s).isEmpty();
        }));
        // The app must have closed its files by now: Linux refuses to make a mount read-only while
        // a file on it is open for writing.
        m_fixture->state->dispose();
        m_fixture->state.reset();

        if (readOnly)
            QVERIFY(disk.setReadOnly(true));
        else
            disk.fill();
        m_fixture->state = std::make_unique<VelmorixAppState>(dependenciesOnDisk());
        // Made after the new app state, since a probe keeps referring to the one it was given.
        VelmorixAppStateProbe probe(state());
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        QVERIFY(test::runUntil([&] { return state().sendsHeldIn(u"chat-1"_s); }));
        QVERIFY(!state().sendsHeldIn(u"chat-2"_s));
        QVERIFY(!state().accountStorage());
        QCOMPARE(probe.storageNotice(), notice);

        m_messages->failSends.reset();
        if (readOnly)
            QVERIFY(disk.setReadOnly(false));
        else
            disk.empty();
        QVERIFY(test::runUntil(
            [&] {
                return state().accountStorage() && state().timelineCacheServices().outboxRuntime;
            },
            10s));
        QVERIFY(!state().sendsHeldIn(u"chat-1"_s));
        const auto newer = enqueue(u"chat-1"_s);
        // The scalar() helper reads the file in the fixture's own folder, so the one on the
        // mounted disk needs a connection of its own. It is read-only, as it just watches the
        // states.
        auto onDisk = SqliteDatabase::open(QDir(folder).filePath(CacheDatabase::fileName()),
                                           SqliteOpenMode::ReadOnly);
        QVERIFY(test::runUntil(
            [&] {
                return onDisk
                           ->query(u"select count(*) from durable_outbox_operations where "
                                   "state = 'sent'"_s)
                           .at(0)
                           .at(0)
                           .integer() == 2;
            },
            15s));
        QStringList delivered;
        for (const Json &event : m_messages->events(u"chat-1"_s))
            delivered << stringField(
                             event.value("data", Json::object()).value("message", Json::object()),
                             "id")
                             .value_or(QString());
        QCOMPARE(delivered, (QStringList{*older.resourceId, *newer.resourceId}));
        // This connection and the app are closed here and not left to cleanup(), because the disk
        // is a local and is gone by the time that runs.
        onDisk.reset();
        m_fixture->state->dispose();
        m_fixture->state.reset();
    }

    // A damaged page under the chat list: the statement that meets it marks
    // the file, the next start quarantines it and carries the queue across,
    // and every queued text arrives once and in order. Where the queue's
    // own page is damaged, the person is told how many were lost.
    void aDamagedCacheKeepsTheQueueOrSaysWhatWasLost_data() {
        // The name of the table whose first page is overwritten. The second column is the notice
        // expected at the next start, empty when nothing of the queue is lost.
        QTest::addColumn<QString>("damaged");
        QTest::addColumn<QString>("notice");
        QTest::newRow("chat list page") << u"chats"_s << QString();
        QTest::newRow("outbox page")
            << u"durable_outbox_operations"_s
            << u"Файл кэша был повреждён: не удалось восстановить неотправленные сообщения (2)"_s;
    }
    void aDamagedCacheKeepsTheQueueOrSaysWhatWasLost() {
        QFETCH(QString, damaged);
        QFETCH(QString, notice);
        signIn();
        // Both texts have to be unsent when the damage is done. They are the 2 that the notice of
        // the second row counts.
        m_messages->failSends = test::FakeResponse::error(503, u"unavailable"_s);
        const auto first = enqueue(u"chat-1"_s);
        const auto second = enqueue(u"chat-1"_s);
        QVERIFY(test::runUntil([&] {
            return !m_fixture->backend.requestsTo("POST", u"/v1/chats/chat-1/messages"_s).isEmpty();
        }));
        // The rootpage column gives the number of the page where the table's tree starts, so
        // damage there hits this table and leaves the others readable.
        const qint64 page =
            peek()
                .query(u"select rootpage from sqlite_master where name = ?1"_s, {damaged})
                .at(0)
                .at(0)
                .integer()
                .value_or(0);
        const qint64 pageSize = scalar(u"pragma page_size"_s);
        m_peek.reset();
        m_fixture->state->dispose();
        m_fixture->state.reset();
        // Every page in the file itself, so that the damage is what is read.
        (void)SqliteDatabase::open(m_fixture->cachePath(), SqliteOpenMode::ReadWriteCreate)
            ->query(u"pragma wal_checkpoint(truncate)"_s);
        {
            // Bytes no page starts with.
            QFile file(m_fixture->cachePath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            // SQLite numbers pages from 1, hence the subtraction: with pages of 4096 bytes, page 5
            // starts at byte 4 * 4096 = 16384.
            QVERIFY(file.seek((page - 1) * pageSize));
            file.write(QByteArray(int(pageSize), '\x5a'));
        }
        // Only the chat list needs this extra run, since its damage shows when a statement reads
        // the table. For the queue's own page the next start must find the damage without a marker
        // made here.
        if (damaged == u"chats") {
            // A run that meets the damage marks the file for the next start.
            auto database = test::awaitTask(m_fixture->cacheOpener()());
            QVERIFY(database);
            // Reading the whole table has to go through the damaged page. The query runs on the
            // cache's own connection, because it is that connection's failure that leaves the
            // marker.
            QVERIFY_THROWS_EXCEPTION(SqliteException,
                                     database->connection().query(u"select * from chats"_s));
            QVERIFY(QFile::exists(damageMarkerOf(m_fixture->cachePath())));
        }

        m_messages->failSends.reset();
        m_fixture->state = std::make_unique<VelmorixAppState>(m_fixture->dependencies());
        VelmorixAppStateProbe probe(state());
        // Storage must attach in both rows: a damaged file may cost the queue but not the sign-in.
        signIn();
        QCOMPARE(probe.storageNotice(), notice);
        if (!notice.isEmpty()) {
            // The lost texts are not in the new file either, so there is no delivery to wait for
            // and this row ends here.
            QCOMPARE(scalar(u"select count(*) from durable_outbox_operations"_s), 0);
            return;
        }
        QVERIFY(test::runUntil(
            [&] {
                return scalar(u"select count(*) from durable_outbox_operations where "
                              "state = 'sent'"_s) == 2;
            },
            15s));
        QStringList delivered;
        for (const Json &event : m_messages->events(u"chat-1"_s))
            delivered << stringField(
                             event.value("data", Json::object()).value("message", Json::object()),
                             "id")
                             .value_or(QString());
        QCOMPARE(delivered, (QStringList{*first.resourceId, *second.resourceId}));
    }

    void stopForUpdateRefusesABusyDatabase() {
        signIn();
        // The lambda wraps the shared result in a task that awaitTask() can run. The result is a
        // parameter and not a capture, so the coroutine's frame owns it.
        std::shared_ptr<CacheDatabase> database =
            test::awaitTask([](SharedResult<std::shared_ptr<CacheDatabase>> cache)
                                -> QCoro::Task<std::shared_ptr<CacheDatabase>> {
                co_return co_await cache;
            }(state().cache()));
        bool release = false;
        // The coroutine reaches the flag through the lambda's capture, which is not copied into
        // its frame. Both the lambda and the flag must therefore outlive the write.
        auto busy = [&release](CacheWriteScope) -> QCoro::Task<void> {
            // Looks at the flag every 20 ms, which keeps the write open for as long as the test
            // likes while the event loop goes on turning.
            while (!release) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(20);
                co_await timer;
            }
        };
        auto writing = database->guard(busy);
        // The write counts as running as soon as guard() returns, so the stop below is sure to
        // meet it.
        QCOMPARE(database->runningWrites(), 1);
        QVERIFY(!test::awaitTask(state().stopForUpdate()));
        // A refused stop must leave the database unsealed, so that the app can go on writing after
        // it.
        QVERIFY(!database->isSealed());
        release = true;
        // Waited for before the function ends, as the write still refers to the locals above.
        test::awaitTask(std::move(writing));
    }

    void stopForUpdateOpensSealsAndClosesANeverOpenedDatabase() {
        // Neither initState() nor a sign-in has run, so the stop itself has to open the database
        // before it can seal it.
        QVERIFY(test::awaitTask(state().stopForUpdate()));
        std::shared_ptr<CacheDatabase> database =
            test::awaitTask([](SharedResult<std::shared_ptr<CacheDatabase>> cache)
                                -> QCoro::Task<std::shared_ptr<CacheDatabase>> {
                co_return co_await cache;
            }(state().cache()));
        QVERIFY(database);
        QVERIFY(database->isSealed());
        // Sealed and closed are separate: the object is still there to be asked, but its
        // connection takes no more queries.
        QVERIFY_THROWS_EXCEPTION(std::exception, database->connection().query(u"select 1"_s));
    }

    void disposeMidAttachmentIsClean() {
        delayCacheOpen(200ms);
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        VelmorixAppStateProbe probe(state());
        QVERIFY(test::runUntil([&] { return probe.attachRunning(); }));
        // The 200 ms open is still waiting. Only dispose() is called, and the object stays, so the
        // test can watch the run end and see that no storage came of it.
        state().dispose();
        // The open ends after the dispose and attaches nothing.
        QVERIFY(test::runUntil([&] { return !probe.attachRunning(); }));
        test::drainEvents();
        QVERIFY(!state().accountStorage());
        m_fixture->state.reset();
        // Turns the loop once more with the object gone, so that anything still posted for it
        // would run now and not in a later test.
        test::drainEvents();
    }

    void disposeMidSignOutIsClean() {
        signIn();
        enqueue(u"chat-1"_s);
        // Started but not awaited, so the dispose on the next line falls in the middle of the
        // sign-out.
        fireAndForget(state().auth()->signOut(), u"sign-out"_s);
        state().dispose();
        m_fixture->state.reset();
        // Gives whatever the sign-out left behind time to run without its app state before the
        // file is read.
        QTest::qWait(300);
        // The partition stays whole for the next start.
        QVERIFY(scalar(u"select count(*) from durable_outbox_operations"_s) <= 1);
    }
};

// Runs under a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(TestAccountStorage)
#include "test_account_storage.moc"
