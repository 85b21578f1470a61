// Followed and held threads against the chats fake: thread states, the
// reload after every catch-up with its overlay, change detection, parent
// titles fetched once and kept or forgotten as their chats leave, and the
// merge of partial thread rows into held ones.

#include "chat_list_rig.h"

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Wraps a row in an account-scoped envelope. Each call makes a new event id, so delivering the
// same row twice gives two distinct events rather than a repeat of one.
Json threadStateOf(const Json &row) {
    return Json{{"type", "thread.state.updated"},
                {"id", toStd(newUuidV7())},
                {"scope", {{"type", "account"}, {"id", "u"}}},
                {"data", {{"thread", row}}}};
}

// Keeps the order of the rows, so comparing its result checks the sorting as well as the
// membership.
QStringList idsOf(const std::vector<ChatListItem> &rows) {
    QStringList ids;
    for (const ChatListItem &row : rows)
        ids << row.id();
    return ids;
}

} // namespace

class TestChatListThreads : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    // Declared after the server it is built on, so that it is also destroyed first if cleanup does
    // not get that far.
    std::unique_ptr<ChatListClient> m_client;
    QString ann, bob, group;

    ChatListStore &store() { return *m_client->store; }
    // Gives the row as Ann sees it, with her own flags and counts. The chat must exist in the
    // fake, because the lookup is dereferenced unchecked. The result is a snapshot: tests edit it
    // freely, and later changes in the fake do not reach it.
    Json rowOf(const QString &id) { return m_server->chats.rowFor(*m_server->chats.chat(id), ann); }
    QString token() { return m_server->auth.issueSession(u"ann@x"_s); }
    // A parent title is fetched by reading the parent chat itself, so the number of GETs recorded
    // for its path tells how many fetches were made.
    int titleReads(const QString &chatId) {
        return int(m_server->backend.requestsTo("GET", u"/v1/chats/"_s + chatId).size());
    }

private Q_SLOTS:
    // Runs before each test, so no threads, routes or recorded requests carry over. Bob creates
    // the group and Ann only joins it, while the client under test is signed in as Ann.
    void init() {
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        group = m_server->chats.createGroup(m_server->workspace, bob, u"Группа"_s, {ann});
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        QVERIFY(m_client->connectSocket());
    }
    void cleanup() {
        // The client goes first because it was constructed on the server and must not outlive it.
        m_client.reset();
        m_server.reset();
    }

    void threadStatesFollowAndUnfollowWithTotals() {
        QVERIFY(m_client->loadLive());
        // The threads load can still be running after loadLive returns, so an empty list proves
        // something only once the store is no longer busy.
        QVERIFY(runUntil([&] { return !store().threadsBusy(); }));
        QVERIFY(store().threads().empty());
        const QString thread = m_server->chats.createThread(group, u"m-1"_s, ann, u"Ветка"_s);
        QVERIFY(m_client->settle());
        QCOMPARE(idsOf(store().threads()), QStringList{thread});
        // The counts are changed in a copy of the row alone. As this is the only followed thread,
        // the totals must equal its own 4 and 1.
        Json counted = rowOf(thread);
        counted["unreadCount"] = 4;
        counted["mentionCount"] = 1;
        QVERIFY(m_client->deliver({threadStateOf(counted)}));
        QCOMPARE(store().threadsUnread(), 4);
        QCOMPARE(store().threadsMentions(), 1);
        // Held-only and listed rows do not count in the threads totals.
        QCOMPARE(store().totalUnread(), 0);

        // Closing it unfollows it.
        awaitTask(m_client->api->archiveThread(token(), thread, true));
        // The thread was closed through the API and not through the store, so the store has to
        // learn of it from the server while things settle.
        QVERIFY(m_client->settle());
        QVERIFY(store().threads().empty());
        QCOMPARE(store().threadsUnread(), 0);
    }

    void anEventDuringTheLoadSurvivesItAndAnIdenticalReloadIsSilent() {
        const QString first = m_server->chats.createThread(group, u"m-1"_s, ann, u"Первая"_s);
        QVERIFY(m_client->loadLive());
        QVERIFY(runUntil([&] { return !store().threadsBusy(); }));
        QCOMPARE(idsOf(store().threads()), QStringList{first});

        // The next load answers late with the old list; a thread followed
        // meanwhile must not be undone by it.
        const Json stale = {{"items", Json::array({rowOf(first)})}, {"nextCursor", nullptr}};
        m_server->backend.route("GET", u"/v1/threads/mine"_s,
                                FakeResponse::json(200, stale).after(300ms));
        // The task is kept instead of awaited, which leaves the load open while the second thread
        // is created. The answer was built before that thread existed and comes 300 ms late.
        auto loading = store().loadThreads();
        QVERIFY(store().threadsBusy());
        const QString second = m_server->chats.createThread(group, u"m-2"_s, ann, u"Вторая"_s);
        QVERIFY(m_client->settle());
        awaitTask(std::move(loading));
        // Size and membership are checked, not order: the two threads are created moments apart,
        // and the order depends on their activity times.
        QCOMPARE(idsOf(store().threads()).size(), 2);
        QVERIFY(idsOf(store().threads()).contains(second));

        // The same rows once more: nothing changes, nobody hears of it.
        const Json same = {{"items", Json::array({rowOf(first), rowOf(second)})},
                           {"nextCursor", nullptr}};
        m_server->backend.route("GET", u"/v1/threads/mine"_s, FakeResponse::json(200, same));
        // This first load takes in whatever still differs between the held rows and the new
        // answer. Only the second one, started after the spy is attached, compares identical rows.
        awaitTask(store().loadThreads());
        QSignalSpy changes(&store(), &ChatListStore::changed);
        awaitTask(store().loadThreads());
        QCOMPARE(changes.count(), 0);

        // A cursor that comes back ends the load without a change.
        const Json looping = {{"items", Json::array()}, {"nextCursor", "again"}};
        // The route gives the same answer to every request: the first page names the cursor
        // "again", and the page read with it names "again" once more. Following it would never
        // end. The items are empty too, so the two held threads show that a load broken off this
        // way does not replace the list.
        m_server->backend.route("GET", u"/v1/threads/mine"_s, FakeResponse::json(200, looping));
        awaitTask(store().loadThreads());
        QCOMPARE(idsOf(store().threads()).size(), 2);
        QCOMPARE(changes.count(), 0);
    }

    void aParentOutsideTheListIsNamedAfterOneFetch() {
        const QString a = m_server->chats.createThread(group, u"m-1"_s, ann, u"А"_s);
        // Two threads share one parent, so the single title read expected below also shows that
        // the second thread does not cause a fetch of its own.
        const QString b = m_server->chats.createThread(group, u"m-2"_s, ann, u"Б"_s);
        Q_UNUSED(a);
        Q_UNUSED(b);
        // Ann archived the group: it is not in her list.
        awaitTask(m_client->api->setArchived(token(), group, true));
        QVERIFY(m_client->loadLive());
        // With the group absent from the list no listed row can supply the title, so it has to
        // come from a fetch.
        QVERIFY(!store().contains(group));
        QVERIFY(runUntil([&] { return store().parentTitleOf(group).has_value(); }));
        QCOMPARE(store().parentTitleOf(group), std::optional<QString>(u"Группа"_s));
        // The reads are counted after the threads load has ended, since a count taken as soon as
        // the title appears could miss a second request.
        QVERIFY(runUntil([&] { return !store().threadsBusy(); }));
        QCOMPARE(titleReads(group), 1);
        // A thread state of the same parent reads nothing more.
        QVERIFY(m_client->deliver({threadStateOf(rowOf(a))}));
        QCOMPARE(titleReads(group), 1);

        // Once listed, the listed row names it.
        awaitTask(m_client->api->setArchived(token(), group, false));
        QVERIFY(m_client->settle());
        QVERIFY(store().contains(group));
        QCOMPARE(store().parentTitleOf(group), std::optional<QString>(u"Группа"_s));
    }

    void archivingTheParentKeepsItsTitleDeletingForgetsIt() {
        const QString owned =
            m_server->chats.createGroup(m_server->workspace, ann, u"Своя"_s, {bob});
        m_server->chats.createThread(group, u"m-1"_s, ann, u"В группе"_s);
        m_server->chats.createThread(owned, u"m-2"_s, ann, u"В своей"_s);
        QVERIFY(m_client->loadLive());
        // Both threads must be held before their parents leave the list, as the titles are kept
        // for the sake of the threads.
        QVERIFY(runUntil([&] { return store().threads().size() == 2; }));

        // An empty optional means that the call went through, and any error would fail the
        // comparison. The row leaves the list, yet its title stays known for the thread that is
        // still held.
        QCOMPARE(awaitTask(store().setArchived(group, true)), std::nullopt);
        QVERIFY(!store().contains(group));
        QCOMPARE(store().parentTitleOf(group), std::optional<QString>(u"Группа"_s));

        QCOMPARE(awaitTask(store().deleteChat(owned)), std::nullopt);
        QCOMPARE(store().parentTitleOf(owned), std::nullopt);
    }

    void aPartialRowMergesIntoTheHeldOne() {
        QVERIFY(m_client->loadLive());
        const QString thread = m_server->chats.createThread(group, u"m-1"_s, bob, u"Ветка"_s);
        Json full = rowOf(thread);
        // The numbers are chosen so that the partial row is newer in one respect and older in the
        // other: preferences go from 2 to 3, the draft revision from 5 to 4.
        full["preferencesVersion"] = 2;
        full["draftRevision"] = 5;
        full["draft"] = {{"revision", 5}, {"text", "черновик"}};
        store().holdOpen(ChatListItem::fromJson(full));

        // Without a parent: only a newer preferences version is taken; a
        // lower draft revision keeps the held draft.
        Json partial = {{"id", toStd(thread)},     {"type", "thread"},   {"title", "другое"},
                        {"preferencesVersion", 3}, {"draftRevision", 4}, {"draft", nullptr}};
        store().holdOpen(ChatListItem::fromJson(partial));
        auto held = store().byId(thread);
        // The partial row carries another title and no parent, and neither replaces what is held:
        // the title stays, and so does the link to the group checked below.
        QCOMPARE(held->title(), u"Ветка"_s);
        QCOMPARE(held->preferencesVersion(), 3);
        QCOMPARE(held->draftRevision(), 5);
        QCOMPARE(held->draft()->text, u"черновик"_s);
        QCOMPARE(held->parentChatId(), std::optional<QString>(group));

        // A full row overwrites the keys; its draft counts when not older.
        Json renamed = rowOf(thread);
        renamed["title"] = "Новое имя";
        renamed["draftRevision"] = 6;
        renamed["draft"] = nullptr;
        // This row comes by event rather than through holdOpen, and it is merged into the same
        // held thread. Revision 6 is above the held 5, so its null draft counts as a cleared draft
        // and removes the text.
        QVERIFY(m_client->deliver({threadStateOf(renamed)}));
        held = store().byId(thread);
        QCOMPARE(held->title(), u"Новое имя"_s);
        QCOMPARE(held->draftRevision(), 6);
        QVERIFY(!held->draft());
        // byId finds a thread that is only held, while contains and totalUnread speak of the chat
        // list, where it must not appear.
        QVERIFY(!store().contains(thread));
        QCOMPARE(store().totalUnread(), 0);
    }

    void threadsOrderByActivityThenIdIgnoringPins() {
        QVERIFY(m_client->loadLive());
        // Builds just the fields that following and sorting need. These threads exist only in the
        // events; the fake knows nothing of them.
        const auto thread = [&](const QString &id, const QString &at, bool pinned) {
            Json row = {{"id", toStd(id)}, {"type", "thread"}, {"parentChatId", toStd(group)},
                        {"joined", true},  {"pinned", pinned}, {"lastActivityAt", toStd(at)}};
            return threadStateOf(row);
        };
        QVERIFY(m_client->deliver({thread(u"t-b"_s, u"2026-01-01T10:00:00Z"_s, false),
                                   thread(u"t-a"_s, u"2026-01-01T10:00:00Z"_s, false),
                                   thread(u"t-c"_s, u"2026-01-01T09:00:00Z"_s, true),
                                   thread(u"t-d"_s, u"2026-01-01T11:00:00Z"_s, false)}));
        // 11:00 comes first, then the two at 10:00 by ascending id, although t-b was delivered
        // before t-a. The pinned t-c at 09:00 comes last; if pins counted, it would lead.
        QCOMPARE(idsOf(store().threads()), (QStringList{u"t-d"_s, u"t-a"_s, u"t-b"_s, u"t-c"_s}));
    }

    void aClearDropsTheThreadsAndALateLoadChangesNothing() {
        m_server->chats.createThread(group, u"m-1"_s, ann, u"Ветка"_s);
        QVERIFY(m_client->loadLive());
        QVERIFY(runUntil([&] { return store().threads().size() == 1; }));
        m_server->backend.route(
            "GET", u"/v1/threads/mine"_s,
            FakeResponse::json(200, {{"items", Json::array({rowOf(group)})}}).after(200ms));
        // The load is in flight when the store is cleared. Awaiting it afterwards makes sure its
        // answer has been handled before the list is checked a second time.
        auto loading = store().loadThreads();
        store().clear();
        QVERIFY(store().threads().empty());
        awaitTask(std::move(loading));
        QVERIFY(store().threads().empty());
    }
};

// Runs on a core application without a GUI. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestChatListThreads)
#include "test_chat_list_threads.moc"
