// The stores that screens make for a chat pane, built from the composition
// root's accessors: they load through the root's interface, token and
// socket, and a pane closed while they wait leaves nothing behind.

#include "app_state_fixture.h"

#include "fakes/chats_live_relay.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_socket_hub.h"
#include "features/chats/data/archived_chats_store.h"
#include "features/chats/data/chat_attachment_store.h"
#include "features/chats/data/draft_sync.h"
#include "features/chats/data/group_store.h"
#include "features/chats/data/group_threads_store.h"
#include "support/await_task.h"
#include "support/events_drained.h"
#include "support/exchanges_idle.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace velmorix;

// Each case works on a root that is already signed in: init() builds the fakes, creates a group
// with two members and one thread, and waits for a live chat list and an open socket. The cases
// then construct stores from state(), load them through the event loop and dispose of them before
// they are destroyed. The fakes share the fixture's backend and accounts, so cleanup() has to take
// the root down before them and the fixture last.
class TestChatPaneWiring : public QObject {
    Q_OBJECT

    std::unique_ptr<test::AppStateFixture> m_fixture;
    std::unique_ptr<test::FakeChatsBackend> m_chats;
    std::unique_ptr<test::FakeSocketHub> m_hub;
    std::unique_ptr<test::ChatsLiveRelay> m_relay;
    // Ids set anew by init(): the two members of the group, then the group itself.
    QString m_demo, m_colleague, m_group;

    VelmorixAppState &state() { return *m_fixture->state; }

    // The store keeps the raw pointer inside its callback, so the caller's counter must outlive
    // the store. The user id is read at the time of the call, which is why this may run only after
    // sign-in.
    std::unique_ptr<GroupStore> groupStore(int *lost) {
        return std::make_unique<GroupStore>(
            state().chatsApi(), m_group, state().knownUserId(), [lost] { ++*lost; },
            state().revalidateDetached(), state().realtime(), state().tokenGetter());
    }
    // The callback does nothing because no case here looks at it; the rest comes from the root, as
    // in groupStore().
    std::unique_ptr<ChatAttachmentStore> catalogue() {
        return std::make_unique<ChatAttachmentStore>(
            m_group, state().chatsApi(), [] {}, state().revalidateDetached(), state().realtime(),
            state().tokenGetter());
    }

private Q_SLOTS:
    void init() {
        m_fixture = std::make_unique<test::AppStateFixture>();
        m_chats = std::make_unique<test::FakeChatsBackend>(m_fixture->backend, m_fixture->auth,
                                                           m_fixture->clock.clock());
        m_hub = std::make_unique<test::FakeSocketHub>(m_fixture->backend, m_fixture->auth);
        m_relay = std::make_unique<test::ChatsLiveRelay>(*m_chats, *m_hub);
        m_demo = m_fixture->auth.account(test::AppStateFixture::demoEmail).userId;
        // The colleague joins the same workspace as the demo user, so the group made next has two
        // members, the creator and this one.
        m_colleague = m_fixture->auth.addDemoAccount(u"colleague@velmorix.local"_s, u"pw"_s,
                                                     u"Демо Коллега"_s, u"ws-demo"_s);
        m_group = m_chats->createGroup(u"ws-demo"_s, m_demo, u"Команда"_s, {m_colleague});
        // This single thread is the one that the thread store and the root's chat list are later
        // expected to show.
        m_chats->createThread(m_group, u"m-1"_s, m_demo, u"Ветка"_s);
        // The session must be stored before initState(), which then signs in with it without any
        // login step.
        m_fixture->storeSessionOf(test::AppStateFixture::demoEmail);
        state().initState();
        // Both conditions are needed: the list has to be live and must already hold the new group,
        // or a case could start on a half-loaded root.
        QVERIFY(test::runUntil([&] {
            return state().chatList()->phase() == ChatListPhase::live &&
                   state().chatList()->contains(m_group);
        }));
        // The socket connects separately from the list, so it gets its own wait.
        QVERIFY(test::runUntil([&] { return m_hub->clients().size() == 1; }));
    }
    // Events already queued run first, while the root is still alive. Disposal can queue more, so
    // the loop is drained again before anything is destroyed.
    void cleanup() {
        test::drainEvents();
        if (m_fixture->state)
            m_fixture->state->dispose();
        test::drainEvents();
        // The root goes while the fakes it talks to still exist. The relay follows, since it was
        // built on the hub and the chats backend, and the fixture is last because both of those
        // use its backend and accounts.
        m_fixture->state.reset();
        m_relay.reset();
        m_hub.reset();
        m_chats.reset();
        m_fixture.reset();
    }

    void eachStoreBuildsFromTheRootAndLoads() {
        QCOMPARE(state().knownUserId(), m_demo);
        int lost = 0;
        auto group = groupStore(&lost);
        test::awaitTask(group->load());
        QCOMPARE(group->phase(), GroupPhase::ready);
        // The demo user and the colleague from init() make 2.
        QCOMPARE(int(group->members().size()), 2);
        QVERIFY(group->isSelf(m_demo));

        GroupThreadsStore threads(state().chatsApi(), m_group, state().tokenGetter());
        test::awaitTask(threads.load());
        QCOMPARE(int(threads.active().items.size()), 1);

        ArchivedChatsStore archive(state().chatsApi(), state().tokenGetter());
        test::awaitTask(archive.refresh());
        QCOMPARE(archive.phase(), ArchivePhase::ready);

        auto files = catalogue();
        // The attachments path gets an explicit empty list, so the tab opened next has nothing to
        // show.
        m_fixture->backend.route("GET", u"/v1/chats/{id}/attachments"_s,
                                 test::FakeResponse::json(200, {{"items", Json::array()}}));
        test::awaitTask(files->open(ChatAttachmentCategory::files));
        QVERIFY(files->tab(ChatAttachmentCategory::files).isEmpty());

        // The root's followed threads, and a draft through the root's list.
        QVERIFY(test::runUntil([&] { return state().chatList()->threads().size() == 1; }));
        QCOMPARE(test::awaitTask(state().chatList()->saveDraft(m_group, std::nullopt, u"x"_s)),
                 std::nullopt);

        // The stores are disposed of by hand before the scope ends. The counter was declared
        // before the group store, so it is destroyed after it.
        group->dispose();
        threads.dispose();
        archive.dispose();
        files->dispose();
    }

    void aDraftSyncOnTheRootsListOutlivesItsScreen() {
        // A bare text holder: setting the text emits nothing, so the case has to send textChanged
        // itself after an edit.
        class Composer final : public DraftComposerText {
        public:
            QString value;
            QString text() const override { return value; }
            void setTextAtEnd(const QString &text) override { value = text; }
        };
        auto composer = std::make_unique<Composer>();
        // The answer is held back for 150 ms so that the save is still in flight when the screen
        // is destroyed.
        m_fixture->backend.route(
            "PUT", u"/v1/chats/{id}/draft"_s,
            test::FakeResponse::json(200, {{"chat", {{"id", toStd(m_group)}}}}).after(150ms));
        auto owned =
            std::make_unique<DraftSync>(composer.get(), m_group, state().chatList(), nullptr);
        // Ownership is about to be handed over, so this guarded pointer is the only way left to
        // see when the object is deleted; it turns null by itself.
        QPointer<DraftSync> sync = owned.get();
        composer->value = u"на потом"_s;
        Q_EMIT composer->textChanged();
        // The chat closes mid-save: the edit is saved at once, the screen goes.
        DraftSync::dispose(std::move(owned));
        // The text source dies right after dispose() while the save is pending, so from here on
        // the sync may not read it.
        composer.reset();
        // Exactly one request is expected: closing must send the pending edit, and must not send
        // it twice.
        QVERIFY(test::runUntil([&] {
            return m_fixture->backend.requestsTo("PUT", u"/v1/chats/%1/draft"_s.arg(m_group))
                       .size() == 1;
        }));
        QVERIFY(test::runUntil([&] { return sync.isNull(); }));
        // Waits for the list's own draft bookkeeping to finish, so that no write for this group
        // runs on into cleanup().
        test::awaitTask(state().chatList()->draftWritesSettled(m_group));
    }

    void aPaneClosedMidRequestLeavesNothingBehind() {
        // One body carries both an items list and a chat object, so the same delayed reply can
        // serve the single chat and its lists.
        for (const char *path : {"/v1/chats/{id}", "/v1/chats/{id}/members",
                                 "/v1/chats/{id}/threads", "/v1/chats/{id}/attachments"})
            m_fixture->backend.route(
                "GET", QString::fromLatin1(path),
                test::FakeResponse::json(
                    200, {{"items", Json::array()}, {"chat", {{"id", toStd(m_group)}}}})
                    .after(150ms));
        m_fixture->backend.route(
            "GET", u"/v1/chats"_s,
            test::FakeResponse::json(200, {{"items", Json::array()}}).after(150ms));
        int lost = 0;
        auto group = groupStore(&lost);
        auto threads =
            std::make_unique<GroupThreadsStore>(state().chatsApi(), m_group, state().tokenGetter());
        auto archive =
            std::make_unique<ArchivedChatsStore>(state().chatsApi(), state().tokenGetter());
        auto files = catalogue();
        // The loads are started but not awaited. The case does not turn the event loop again until
        // the stores are destroyed, so the delayed answers can only arrive afterwards.
        fireAndForget(group->load(), u"test"_s);
        fireAndForget(threads->load(), u"test"_s);
        fireAndForget(archive->refresh(), u"test"_s);
        fireAndForget(files->open(ChatAttachmentCategory::media), u"test"_s);
        group->dispose();
        threads->dispose();
        archive->dispose();
        files->dispose();
        group.reset();
        threads.reset();
        archive.reset();
        files.reset();
        // Their answers come back to stores that are gone.
        QVERIFY(test::waitExchangesIdle(*state().http()));
        // The counter is still in scope here, so a late answer that reached the group store's
        // callback would show as a value above 0.
        QCOMPARE(lost, 0);
    }
};

// Runs init() and cleanup() around every case. The include below is needed because the Q_OBJECT
// class is defined in a source file, not in a header.
QTEST_MAIN(TestChatPaneWiring)
#include "test_chat_pane_wiring.moc"
