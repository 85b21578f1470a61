// Drafts in the chat list against the chats fake: one write at a time per
// chat, each with the revision the previous answer brought, silent
// roll-backs, spent drafts hidden from late rows (also after a restart over
// a real cache file), held threads, and a draft reaching the user's other
// session.

#include "chat_list_rig.h"
#include "features/cache/cache_database.h"
#include "features/cache/chat_list_cache.h"

#include <QTemporaryDir>

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Gives the row a new event id per call, so a repeated row still arrives as a separate event.
Json upsertOf(const Json &row) {
    return Json{{"type", "chat.list_item.upserted"},
                {"id", toStd(newUuidV7())},
                {"scope", {{"type", "account"}, {"id", "u"}}},
                {"data", {{"item", row}}}};
}

// Writes the revision in both places a row carries it, so the two always agree. The row is taken
// by value, and the caller's copy stays as it was.
Json withDraft(Json row, std::int64_t revision, const QString &text) {
    row["draftRevision"] = revision;
    row["draft"] = {{"revision", revision}, {"text", toStd(text)}, {"replyToMessageId", nullptr}};
    return row;
}

QString draftText(const std::optional<ChatListItem> &row) {
    return row && row->draft() ? row->draft()->text : u"<none>"_s;
}

} // namespace

// Tests compare three views of one draft: what the store shows, what the requests carried, and
// what the fake backend holds.
class TestChatListDrafts : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    std::unique_ptr<ChatListClient> m_client;
    QString ann, bob, group;

    // Looks the store up on every call, because the restart test swaps it through makeStore().
    ChatListStore &store() { return *m_client->store; }
    Json serverRow(const QString &id) {
        return m_server->chats.rowFor(*m_server->chats.chat(id), ann);
    }
    // The bodies sent to the group's draft address with one method, so tests can check which
    // revision a write was based on.
    QList<Json> draftBodies(const QByteArray &method) {
        QList<Json> bodies;
        for (const RecordedRequest &r :
             m_server->backend.requestsTo(method, u"/v1/chats/%1/draft"_s.arg(group)))
            bodies << r.json();
        return bodies;
    }
    // Raises the server's draft of the group to `revision` through the API.
    void serverDraftAt(std::int64_t revision, const QString &text) {
        // Each save expects the revision the one before it produced. For 7 the loop sends 0 to 6
        // with ids seed-0 to seed-6, and the last save brings revision 7. This assumes a draft
        // still at 0. The store is bypassed, so callers run settle() before they look at it.
        for (std::int64_t r = 0; r < revision; ++r)
            awaitTask(m_client->api->saveDraft(m_server->auth.issueSession(u"ann@x"_s), group,
                                               u"seed-%1"_s.arg(r), r, text, std::nullopt));
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        group = m_server->chats.createGroup(m_server->workspace, ann, u"Группа"_s, {bob});
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        QVERIFY(m_client->connectSocket());
        QVERIFY(m_client->loadLive());
    }
    void cleanup() {
        m_client.reset();
        m_server.reset();
    }

    void twoQuickSavesRunOneAfterTheOtherWithTheRevisionTheFirstBrought() {
        // Keeps the first answer back long enough for the second save to be queued behind it.
        m_server->chats.draftDelay = 150ms;
        QSignalSpy changes(&store(), &ChatListStore::changed);
        auto first = store().saveDraft(group, std::nullopt, u"При"_s);
        auto second = store().saveDraft(group, u"m-1"_s, u"Привет"_s);
        // The first shows at once; the second has not run yet.
        QCOMPARE(draftText(store().byId(group)), u"При"_s);
        // The second goes out only once the first answered: it carries the
        // revision that answer brought (below).
        QVERIFY(runUntil([&] { return draftBodies("PUT").size() == 1; }));
        QCOMPARE(awaitTask(std::move(first)), std::nullopt);
        QCOMPARE(awaitTask(std::move(second)), std::nullopt);
        const QList<Json> bodies = draftBodies("PUT");
        QCOMPARE(bodies.size(), 2);
        // The first write is based on revision 0 and its answer brings 1, which the second then
        // expects. Sent together, both would have carried 0.
        QCOMPARE(intField(bodies[0], "expectedRevision"), std::optional<std::int64_t>(0));
        QCOMPARE(intField(bodies[1], "expectedRevision"), std::optional<std::int64_t>(1));
        QCOMPARE(intField(bodies[1], "version"), std::optional<std::int64_t>(1));
        QCOMPARE(stringField(bodies[1], "replyToMessageId"), std::optional<QString>(u"m-1"_s));
        const auto row = store().byId(group);
        QCOMPARE(row->draftRevision(), 2);
        QCOMPARE(draftText(row), u"Привет"_s);
        QCOMPARE(row->draft()->replyToMessageId, std::optional<QString>(u"m-1"_s));
        // A lower bound, as answers and events may signal changes beyond the two saves themselves.
        QVERIFY(changes.count() >= 2);
    }

    void aFailedSaveRestoresThePreviousDraftAndTheNextWriteStillRuns() {
        // Puts revision 1 in place, so the failing save has a real draft to return to.
        QCOMPARE(awaitTask(store().saveDraft(group, std::nullopt, u"один"_s)), std::nullopt);
        m_server->chats.failNextDrafts = 1;
        m_server->chats.draftDelay = 100ms;
        auto failing = store().saveDraft(group, std::nullopt, u"два"_s);
        auto next = store().saveDraft(group, std::nullopt, u"три"_s);
        QCOMPARE(draftText(store().byId(group)), u"два"_s);
        // A failed draft save gives no text, unlike a failed pin: the rollback is the whole
        // reaction.
        QCOMPARE(awaitTask(std::move(failing)), std::nullopt);
        // Rolled back, with the next write queued behind.
        QCOMPARE(awaitTask(std::move(next)), std::nullopt);
        QCOMPARE(draftText(store().byId(group)), u"три"_s);
        // "один" brought revision 1 and "три" brought 2. The failed save in between used up no
        // revision, so the queued write had to go out expecting 1.
        QCOMPARE(store().byId(group)->draftRevision(), 2);

        // A refused clear still spends the revision it cleared: the draft
        // stays hidden rather than coming back after it was sent.
        m_server->chats.failNextDrafts = 1;
        m_server->chats.draftDelay = 0ms;
        QCOMPARE(awaitTask(store().clearDraft(group)), std::nullopt);
        QCOMPARE(draftText(store().byId(group)), u"<none>"_s);
        QCOMPARE(store().byId(group)->draftRevision(), 2);
    }

    void aRefusedSessionRollsBackRevalidatesAndSaysSo() {
        m_server->backend.route("PUT", u"/v1/chats/{id}/draft"_s,
                                FakeResponse::error(401, u"invalid_session"_s));
        // An expired session is the draft failure that does return a text, since the user has to
        // act on it.
        QCOMPARE(awaitTask(store().saveDraft(group, std::nullopt, u"x"_s)),
                 std::optional<QString>(u"Сессия истекла"_s));
        QCOMPARE(draftText(store().byId(group)), u"<none>"_s);
        QCOMPARE(m_client->revalidations, 1);
        // Writes for chats neither listed nor held send nothing.
        QCOMPARE(awaitTask(store().saveDraft(u"nope"_s, std::nullopt, u"x"_s)), std::nullopt);
        m_client->signOut();
        QCOMPARE(awaitTask(store().clearDraft(group)), std::optional<QString>(u"Сессия истекла"_s));
        // The single PUT is the refused save, so the store did not send it again after asking for
        // revalidation.
        QCOMPARE(m_server->backend.requestsTo("PUT", u"/v1/chats/%1/draft"_s.arg(group)).size(), 1);
    }

    void aClearedRevisionHidesLateRowsThatStillCarryIt() {
        serverDraftAt(7, u"старый"_s);
        QVERIFY(m_client->settle());
        QCOMPARE(store().byId(group)->draftRevision(), 7);
        QCOMPARE(draftText(store().byId(group)), u"старый"_s);

        // The backend's own answer and event are held back: the late rows
        // below arrive while the clear is on its way.
        m_server->relay.setWithholding(true);
        m_server->chats.draftDelay = 300ms;
        auto clearing = store().clearDraft(group);
        // The revision is marked as spent within the call itself, before the backend answers. Late
        // rows can therefore be judged while the request is still travelling.
        QCOMPARE(store().spentDraftRevision(group), std::optional<std::int64_t>(7));
        QCOMPARE(draftText(store().byId(group)), u"<none>"_s);
        // A late publication of revision 7 stays hidden; revision 8 is news.
        QVERIFY(m_client->deliver({upsertOf(withDraft(serverRow(group), 7, u"старый"_s))}));
        // A draft is hidden while its revision is not above the spent one. 7 against 7 stays
        // hidden, though the row keeps its revision number, and 8 is shown.
        QCOMPARE(draftText(store().byId(group)), u"<none>"_s);
        QCOMPARE(store().byId(group)->draftRevision(), 7);
        QVERIFY(m_client->deliver({upsertOf(withDraft(serverRow(group), 8, u"новый"_s))}));
        QCOMPARE(draftText(store().byId(group)), u"новый"_s);
        QCOMPARE(awaitTask(std::move(clearing)), std::nullopt);
        // Discards the events held by the relay, so they cannot reach the store afterwards.
        m_server->relay.dropWithheld();
        const Json cleared =
            m_server->backend.requestsTo("DELETE", u"/v1/chats/%1/draft"_s.arg(group))
                .first()
                .json();
        QCOMPARE(intField(cleared, "expectedRevision"), std::optional<std::int64_t>(7));
    }

    void anOlderRowKeepsTheFresherLocalDraft() {
        serverDraftAt(6, u"шесть"_s);
        QVERIFY(m_client->settle());
        // The backend really holds revision 6. Rewinding the row to 4 imitates an event that was
        // overtaken on the way.
        Json older = withDraft(serverRow(group), 4, u"четыре"_s);
        older["title"] = "Новое имя";
        QVERIFY(m_client->deliver({upsertOf(older)}));
        const auto row = store().byId(group);
        // The row is merged by parts: its title is taken, while the draft stays because 4 is below
        // the 6 already known.
        QCOMPARE(row->title(), u"Новое имя"_s);
        QCOMPARE(row->draftRevision(), 6);
        QCOMPARE(draftText(row), u"шесть"_s);
    }

    void aClearedDraftStaysHiddenAfterARestartOverTheCache() {
        QTemporaryDir dir;
        // The database lives in the temporary directory, so the directory is declared first and
        // the database closed before the test returns.
        auto db = awaitTask(
            CacheDatabase::open(locatorIn([path = dir.path()] { return path; }), systemClock()));
        QVERIFY(db);
        awaitTask(db->registerAccount(ann, m_server->workspace));
        const auto cache = std::make_shared<ChatListCache>(
            db, *CacheDatabase::accountKey(ann, m_server->workspace));
        // Attached before the draft exists, so that the draft and its later clearing are both
        // written through.
        store().useCache(cache);
        serverDraftAt(7, u"отправлено"_s);
        QVERIFY(m_client->settle());
        // The clear never reaches the backend (the app quits offline, say):
        // the server still holds revision 7 with its text.
        m_server->chats.failNextDrafts = 1;
        QCOMPARE(awaitTask(store().clearDraft(group)), std::nullopt);
        // The cache write runs after the clear has returned, so it needs a turn of the event loop
        // before the file is read.
        drainEvents(); // the write-through
        const auto cached = awaitTask(cache->read());
        QVERIFY(cached);
        // Looks for the spent mark in the stored row itself. The new store below can learn of the
        // clear from nowhere else, because the backend refused it.
        bool marked = false;
        for (const ChatListItem &row : cached->items)
            if (row.id() == group)
                marked = intField(row.json(), "draftSpentRevision") == 7;
        QVERIFY(marked);

        // Stands in for the restart: the new store shares nothing with the old one except the
        // cache.
        m_client->makeStore();
        store().useCache(cache);
        awaitTask(store().hydrate());
        QCOMPARE(draftText(store().byId(group)), u"<none>"_s);
        // The first page brings revision 7 with its text again. The mark restored by hydrate() has
        // to outlast this load, or the sent draft would reappear.
        QVERIFY(m_client->loadLive());
        QCOMPARE(store().byId(group)->draftRevision(), 7);
        QCOMPARE(draftText(store().byId(group)), u"<none>"_s);
        // Detaches the cache and lets pending work finish before the database is closed under it.
        store().useCache(nullptr);
        drainEvents();
        db->close();
    }

    void aHeldThreadsSaveUpdatesTheHeldRow() {
        const QString thread = m_server->chats.createThread(group, u"m-root"_s, bob, u"Ветка"_s);
        const Json row = m_server->chats.rowFor(*m_server->chats.chat(thread), ann);
        // A held row sits outside the list: byId() finds it while contains() says no. Saving a
        // draft must update it there without adding the thread to the list.
        store().holdOpen(ChatListItem::fromJson(row));
        QVERIFY(!store().contains(thread));
        QCOMPARE(awaitTask(store().saveDraft(thread, std::nullopt, u"в ветке"_s)), std::nullopt);
        QVERIFY(!store().contains(thread));
        const auto held = store().byId(thread);
        QCOMPARE(draftText(held), u"в ветке"_s);
        QCOMPARE(held->draftRevision(), 1);
        // The parent must survive the update, so the save changes the draft and keeps the rest of
        // the row.
        QCOMPARE(held->parentChatId(), std::optional<QString>(group));
    }

    void settledWaitsForEveryQueuedWriteAndNeverHangsPastDispose() {
        // Store, chat and flag are passed as parameters because a coroutine keeps copies of those
        // in its frame, whereas captures would stay in the lambda object. The flag has to outlive
        // the task.
        const auto waiting = [](ChatListStore *s, QString chatId, bool *done) -> QCoro::Task<void> {
            co_await s->draftWritesSettled(chatId);
            *done = true;
        };
        bool atOnce = false;
        auto none = waiting(&store(), group, &atOnce);
        // With nothing queued the coroutine runs to its end inside the call, so the flag is set
        // without a turn of the event loop.
        QVERIFY2(atOnce, "no writes: at once");
        m_server->chats.draftDelay = 100ms;
        auto one = store().saveDraft(group, std::nullopt, u"1"_s);
        auto two = store().saveDraft(group, std::nullopt, u"12"_s);
        awaitTask(store().draftWritesSettled(group));
        // Both writes have gone out and been answered, so the wait covers the queued save as well
        // as the one already travelling.
        QCOMPARE(m_server->backend.requestsTo("PUT", u"/v1/chats/%1/draft"_s.arg(group)).size(), 2);
        QCOMPARE(store().byId(group)->draftRevision(), 2);

        // Long enough that the answer is still outstanding when dispose() is called.
        m_server->chats.draftDelay = 400ms;
        auto three = store().saveDraft(group, std::nullopt, u"123"_s);
        bool settled = false;
        auto waiter = waiting(&store(), group, &settled);
        QVERIFY(!settled);
        // No event loop runs between this call and the check, so dispose() itself must release the
        // waiter.
        store().dispose();
        QVERIFY(settled);
        QCOMPARE(awaitTask(std::move(three)), std::nullopt);
        // Both tasks are finished here, before cleanup() destroys the store they refer to.
        awaitTask(std::move(waiter));
    }

    void aDraftSavedInOneSessionReachesTheOther() {
        // A second session of the same account. It is connected and loaded before the save, so the
        // draft has to reach it as a live event and not with its first page.
        ChatListClient other(*m_server, u"ann@x"_s);
        QVERIFY(other.connectSocket());
        QVERIFY(other.loadLive());
        QCOMPARE(awaitTask(store().saveDraft(group, u"m-9"_s, u"с ноутбука"_s)), std::nullopt);
        QVERIFY(runUntil([&] { return draftText(other.store->byId(group)) == u"с ноутбука"; }));
        QCOMPARE(other.store->byId(group)->draftRevision(), 1);
        QCOMPARE(other.store->byId(group)->draft()->replyToMessageId,
                 std::optional<QString>(u"m-9"_s));
        // Bob's list hears nothing of Ann's draft.
        QCOMPARE(
            intField(m_server->chats.rowFor(*m_server->chats.chat(group), bob), "draftRevision"),
            std::optional<std::int64_t>(0));
    }
};

// This source has its own main, so it builds into a separate test program from the commands tests.
QTEST_GUILESS_MAIN(TestChatListDrafts)
#include "test_chat_list_drafts.moc"
