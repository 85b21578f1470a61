// The group store against the chats fake: loading and paging the roster,
// membership events and their coalesced reloads, presence, member commands
// with their busy marks, bots added one by one, the edit, the loss of the
// group, and a member added by one user reloading another user's pane.

#include "chat_list_rig.h"
#include "features/chats/data/group_store.h"

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The scope tells the store whom an event concerns. Tests change its id or its type to make events
// that the store has to pass over.
Json groupEvent(const QString &chatId, const QString &type, const Json &data,
                const QString &scope = u"chat"_s) {
    return Json{{"type", toStd(type)},
                {"id", toStd(newUuidV7())},
                {"scope", {{"type", toStd(scope)}, {"id", toStd(chatId)}}},
                {"data", data}};
}

} // namespace

class TestGroupStore : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    // Gives the store raw pointers to its api and realtime, so it has to outlive m_store.
    std::unique_ptr<ChatListClient> m_client;
    std::unique_ptr<GroupStore> m_store;
    QString ann, bob, cat, group;
    // Counts calls of the store's "group lost" callback; m_revalidations does the same for a
    // refused session.
    int m_lost = 0;
    int m_revalidations = 0;
    int m_commands = 0;
    std::optional<QString> m_token;

    GroupStore &store() { return *m_store; }
    // All stores made in one test share the counters and the command numbering, so ids such as
    // cmd-1 and cmd-2 do not repeat between two stores.
    std::unique_ptr<GroupStore> makeStore(ChatListClient &client, const QString &selfId) {
        return std::make_unique<GroupStore>(
            client.api.get(), group, selfId, [this] { ++m_lost; }, [this] { ++m_revalidations; },
            client.realtime.get(), [this] { return m_token; },
            [this] { return u"cmd-%1"_s.arg(++m_commands); });
    }
    int requestsTo(const QByteArray &method, const QString &path) {
        return int(m_server->backend.requestsTo(method, path).size());
    }
    // Each load or reload reads the group's details once, so these reads serve as the number of
    // reloads.
    int reloads() { return requestsTo("GET", u"/v1/chats/"_s + group); }
    QStringList names() {
        QStringList list;
        for (const ChatMember &m : store().members())
            list << m.displayName;
        return list;
    }
    // The pointer leads into the store's own list and holds until the roster changes. That is why
    // the tests call this again after each step and do not keep the result.
    const ChatMember *member(const QString &userId) {
        for (const ChatMember &m : store().members())
            if (m.userId == userId)
                return &m;
        return nullptr;
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        cat = m_server->auth.addDemoAccount(u"cat@x"_s, u"pw"_s, u"Катя"_s);
        // cat has an account but stays outside the group, so tests can add her or use her as a
        // stranger.
        group = m_server->chats.createGroup(m_server->workspace, ann, u"Группа"_s, {bob});
        m_server->chats.bots = {{u"bot-1"_s, u"Помощник"_s}, {u"bot-2"_s, u"Сводки"_s}};
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        m_token = m_server->auth.issueSession(u"ann@x"_s);
        // Qt Test uses one object for all test functions, so the counters have to start over here.
        m_lost = m_revalidations = m_commands = 0;
        QVERIFY(m_client->connectSocket());
        m_store = makeStore(*m_client, ann);
    }
    void cleanup() {
        // The store may be missing: init() stops before making it if the socket does not connect,
        // and one test frees it on its own.
        if (m_store)
            m_store->dispose();
        if (m_client)
            QVERIFY(m_client->exchangesIdle());
        m_store.reset();
        m_client.reset();
        m_server.reset();
        // A reload an event started may still be waiting on its request; the
        // aborted reply resumes it from a queued call, which must run before
        // the test ends or its frames are never freed.
        drainEvents();
    }

    void loadsDetailsAndTheFirstPageThenPagesOn() {
        for (int i = 0; i < 60; ++i) {
            // The number is padded to two digits, "07" and not "7", so that the names sort in the
            // order they were added.
            const QString userId = m_server->auth.addDemoAccount(
                u"p%1@x"_s.arg(i), u"pw"_s, u"Участник %1"_s.arg(i, 2, 10, QChar(u'0')));
            m_server->chats.addMember(group, userId);
        }
        awaitTask(store().load());
        QCOMPARE(store().phase(), GroupPhase::ready);
        QCOMPARE(store().details()->title, u"Группа"_s);
        QVERIFY(store().details()->capabilities.addMembers);
        // The group has 62 members, the 60 added plus ann and bob. The first page brings 50 and
        // loadMore() the other 12, after which there is no cursor.
        QCOMPARE(int(store().members().size()), 50);
        QCOMPARE(store().members().front().userId, ann);
        QVERIFY(store().isSelf(ann));
        QVERIFY(store().nextMemberCursor());
        awaitTask(store().loadMore());
        QCOMPARE(int(store().members().size()), 62);
        QVERIFY(!store().nextMemberCursor());
        QVERIFY(!store().loadingMore());
        QCOMPARE(m_server->backend.requestsTo("GET", u"/v1/chats/%1/members"_s.arg(group))
                     .first()
                     .query.queryItemValue(u"limit"_s),
                 u"50"_s);
    }

    void failuresOfTheLoad() {
        struct Case {
            const char *name;
            FakeResponse answer;
            GroupPhase phase;
            std::optional<QString> error;
            int lost;
            int revalidations;
        };
        // The status decides the outcome: 404 reports the group as lost, 401 asks for the session
        // to be checked again, and both leave the phase at loading with no error text. Any other
        // failure shown here ends in `failed` with a message.
        const QList<Case> cases = {
            {"the group is gone", FakeResponse::error(404, u"chat_not_found"_s),
             GroupPhase::loading, std::nullopt, 1, 0},
            {"a refused session", FakeResponse::error(401, u"invalid_session"_s),
             GroupPhase::loading, std::nullopt, 0, 1},
            {"another failure", FakeResponse::error(500, u"boom"_s), GroupPhase::failed,
             u"Не удалось прочитать настройки чата"_s, 0, 0},
        };
        for (const Case &c : cases) {
            m_lost = m_revalidations = 0;
            m_server->backend.route("GET", u"/v1/chats/{id}"_s, c.answer);
            // A new store for each case, since phase and error would carry over from the previous
            // one.
            auto fresh = makeStore(*m_client, ann);
            awaitTask(fresh->load());
            QVERIFY2(fresh->phase() == c.phase, c.name);
            QVERIFY2(fresh->error() == c.error, c.name);
            QVERIFY2(m_lost == c.lost, c.name);
            QVERIFY2(m_revalidations == c.revalidations, c.name);
            fresh->dispose();
        }
    }

    void membershipEventsReloadSelfRemovalLosesTheGroup() {
        awaitTask(store().load());
        const int before = reloads();
        QVERIFY(
            m_client->deliver({groupEvent(group, u"member.removed"_s, {{"userId", toStd(bob)}})}));
        // Somebody else's removal leads to one reload and does not count as losing the group.
        QVERIFY(runUntil([&] { return reloads() == before + 1; }));
        QCOMPARE(m_lost, 0);
        // Another chat, another scope, another type: nothing.
        QVERIFY(
            m_client->deliver({groupEvent(u"other"_s, u"member.added"_s, Json::object()),
                               groupEvent(group, u"member.added"_s, Json::object(), u"account"_s),
                               groupEvent(group, u"message.created"_s, Json::object())}));
        QVERIFY(m_client->exchangesIdle());
        // None of the three events above caused a read, so the count has not moved.
        QCOMPARE(reloads(), before + 1);
        QVERIFY(
            m_client->deliver({groupEvent(group, u"member.removed"_s, {{"userId", toStd(ann)}})}));
        // The user's own removal is reported during delivery, without a wait, and starts no reload
        // of a group that can no longer be read.
        QCOMPARE(m_lost, 1);
        QVERIFY(m_client->exchangesIdle());
        QCOMPARE(reloads(), before + 1);
    }

    void fiveEventsDuringAReloadLeadToExactlyOneMore() {
        awaitTask(store().load());
        // The answer is held back for 200 ms so that the rest of the burst arrives while the first
        // reload is still running.
        m_server->backend.route(
            "GET", u"/v1/chats/{id}"_s,
            FakeResponse::json(200, {{"chat", {{"id", toStd(group)}, {"title", "Группа"}}}})
                .after(200ms));
        const int before = reloads();
        QList<Json> burst;
        // Six events: the first starts a reload, and the other five, coming while it runs, are
        // merged into one more. Hence before + 2 and not before + 6.
        for (int i = 0; i < 6; ++i)
            burst << groupEvent(group, u"member.role_changed"_s, Json::object());
        QVERIFY(m_client->deliver(burst));
        QVERIFY(runUntil([&] { return reloads() == before + 2; }));
        QVERIFY(runUntil([&] { return !store().reloading(); }));
        QVERIFY(m_client->exchangesIdle());
        // Counted again after everything has settled, to catch a third reload that started late.
        QCOMPARE(reloads(), before + 2);
    }

    void aPageAnsweredAfterAReloadReplacedTheRosterAddsNothing() {
        // With ann and bob this makes 57 members, enough to leave a cursor after the first page of
        // 50.
        for (int i = 0; i < 55; ++i)
            m_server->chats.addMember(
                group, m_server->auth.addDemoAccount(u"p%1@x"_s.arg(i), u"pw"_s, u"П%1"_s.arg(i)));
        awaitTask(store().load());
        const auto firstCursor = store().nextMemberCursor();
        QVERIFY(firstCursor);
        // The next page is slow, so that a reload can overtake it.
        m_server->backend.route(
            "GET", u"/v1/chats/{id}/members"_s,
            FakeResponse::json(
                200, {{"items", Json::array({{{"userId", "late"}, {"displayName", "Опоздавший"}}})},
                      {"nextCursor", nullptr}})
                .after(300ms));
        auto paging = store().loadMore();
        QVERIFY(store().loadingMore());
        // A reload replaces the roster meanwhile (answered at once).
        m_server->backend.route(
            "GET", u"/v1/chats/{id}/members"_s,
            FakeResponse::json(
                200, {{"items", Json::array({{{"userId", "x"}}})}, {"nextCursor", "again"}}));
        QVERIFY(m_client->deliver({groupEvent(group, u"member.added"_s, Json::object())}));
        // A size of 1 means the reload has replaced the whole roster; the late page is still under
        // way.
        QVERIFY(runUntil([&] { return store().members().size() == 1; }));
        awaitTask(std::move(paging));
        // The late page belonged to the old roster, so both its member and its empty cursor are
        // dropped. The cursor "again" from the reload stays, and the loading mark is cleared all
        // the same.
        QCOMPARE(int(store().members().size()), 1);
        QCOMPARE(store().nextMemberCursor(), std::optional<QString>(u"again"_s));
        QVERIFY(!store().loadingMore());
    }

    void presenceEvents() {
        awaitTask(store().load());
        QCOMPARE(member(bob)->presence, std::optional(PresenceStatus::offline));
        const auto presence = [&](const Json &data) {
            return groupEvent(group, u"chat.member_presence.changed"_s, data);
        };
        QVERIFY(m_client->deliver({presence({{"userId", toStd(bob)},
                                             {"status", "online"},
                                             {"lastSeenAt", "2026-03-01T10:00:00Z"}})}));
        // Presence is applied to the member in place during delivery, so no wait and no reload is
        // needed.
        QCOMPARE(member(bob)->presence, std::optional(PresenceStatus::online));
        QVERIFY(member(bob)->lastSeenAt);
        // An unreadable time keeps the old one; an absent one clears it.
        QVERIFY(m_client->deliver(
            {presence({{"userId", toStd(bob)}, {"status", "away"}, {"lastSeenAt", "вчера"}})}));
        QCOMPARE(member(bob)->presence, std::optional(PresenceStatus::away));
        QVERIFY(member(bob)->lastSeenAt);
        QVERIFY(m_client->deliver({presence({{"userId", toStd(bob)}, {"status", "dnd"}})}));
        // "dnd" is not a known status and becomes `unknown`; the member is still updated.
        QCOMPARE(member(bob)->presence, std::optional(PresenceStatus::unknown));
        QVERIFY(!member(bob)->lastSeenAt);
        // As the backend announces it to the group's members.
        m_server->chats.announcePresence(bob, {{"userId", toStd(bob)}, {"status", "busy"}});
        QVERIFY(runUntil([&] { return member(bob)->presence == PresenceStatus::busy; }));
        // Someone who is not in the roster, or no user at all: nothing.
        QSignalSpy changes(&store(), &GroupStore::changed);
        QVERIFY(m_client->deliver({presence({{"userId", toStd(cat)}, {"status", "online"}}),
                                   presence({{"status", "online"}})}));
        // Not even a change signal is sent, so an event for a stranger causes no redraw.
        QCOMPARE(changes.count(), 0);
    }

    void memberCommandsMarkTheMemberAndApplyTheirEffect() {
        m_server->chats.addMember(group, cat);
        awaitTask(store().load());
        QCOMPARE(store().details()->memberCount, 3);
        auto promoting = store().setRole(bob, u"admin"_s);
        // The mark is set before the request is answered, so it can be seen without awaiting the
        // task.
        QVERIFY(store().isBusy(bob));
        // A second command on a busy member does nothing.
        QCOMPARE(awaitTask(store().removeMember(bob)), std::nullopt);
        QCOMPARE(awaitTask(std::move(promoting)), std::nullopt);
        QVERIFY(!store().isBusy(bob));
        QCOMPARE(member(bob)->role, u"admin"_s);
        // The order is owner, admin, member, so the new admin bob stands between the two.
        QCOMPARE(names(), (QStringList{u"Анна"_s, u"Боб"_s, u"Катя"_s}));

        QCOMPARE(awaitTask(store().removeMember(cat)), std::nullopt);
        // A reload that the role event started may still land after it.
        QVERIFY(runUntil([&] { return !member(cat) && store().details()->memberCount == 2; }));

        // A refusal comes back as its text and clears the mark.
        m_server->backend.route("DELETE", u"/v1/chats/{id}/members/{userId}"_s,
                                FakeResponse::error(403, u"group_action_forbidden"_s));
        // The user gets a readable text chosen from the error code, not the code itself.
        QCOMPARE(awaitTask(store().removeMember(bob)),
                 std::optional<QString>(u"У вас нет прав на это действие"_s));
        QVERIFY(!store().isBusy(bob));
        m_server->backend.route("DELETE", u"/v1/chats/{id}/members/{userId}"_s,
                                FakeResponse::error(401, u"invalid_session"_s));
        QCOMPARE(awaitTask(store().removeMember(bob)), std::optional<QString>(u"Сессия истекла"_s));
        // Of the two refusals only the 401 asked for a new session check; the 403 left the counter
        // alone.
        QCOMPARE(m_revalidations, 1);
    }

    // Also from a hostile count, which must not overflow on the way down.
    void theMemberCountNeverDropsBelowZero_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("after");
        QTest::newRow("0") << qint64(0) << qint64(0);
        QTest::newRow("-5") << qint64(-5) << qint64(0);
        QTest::newRow("int64 min") << std::numeric_limits<qint64>::min() << qint64(0);
    }
    void theMemberCountNeverDropsBelowZero() {
        QFETCH(qint64, count);
        QFETCH(qint64, after);
        // Only the details are replaced. The members still come from the fake, so bob is there to
        // be removed.
        m_server->backend.route(
            "GET", u"/v1/chats/{id}"_s,
            FakeResponse::json(200, {{"chat", {{"id", toStd(group)}, {"memberCount", count}}}}));
        awaitTask(store().load());
        QCOMPARE(awaitTask(store().removeMember(bob)), std::nullopt);
        // From 0 a plain decrement would give -1, and the smallest 64-bit number has nothing below
        // it, so the result has to be held at 0 before or instead of subtracting.
        QCOMPARE(store().details()->memberCount, after);
    }

    void botsAreAddedOneByOneAndTheFirstFailureStops() {
        awaitTask(store().load());
        const int before = reloads();
        // Answered without events, so that any reload would be the store's.
        m_server->backend.routeSequence("POST", u"/v1/chats/{id}/bots/{botId}"_s,
                                        {FakeResponse::json(200, Json::object()),
                                         FakeResponse::error(404, u"bot_not_found"_s)});
        QCOMPARE(awaitTask(store().addBots({u"bot-1"_s, u"nope"_s, u"bot-2"_s})),
                 std::optional<QString>(u"Этот бот недоступен в workspace"_s));
        QCOMPARE(requestsTo("POST", u"/v1/chats/%1/bots/bot-1"_s.arg(group)), 1);
        QCOMPARE(requestsTo("POST", u"/v1/chats/%1/bots/nope"_s.arg(group)), 1);
        QCOMPARE(requestsTo("POST", u"/v1/chats/%1/bots/bot-2"_s.arg(group)), 0);
        // The marks are gone for all three, including bot-2, whose turn never came.
        for (const QString &id : {u"bot-1"_s, u"nope"_s, u"bot-2"_s})
            QVERIFY(!store().isBusy(id));
        QVERIFY(m_client->exchangesIdle());
        QCOMPARE(reloads(), before);
        // Each bot had its own command id.
        const auto first =
            m_server->backend.requestsTo("POST", u"/v1/chats/%1/bots/bot-1"_s.arg(group));
        const auto second =
            m_server->backend.requestsTo("POST", u"/v1/chats/%1/bots/nope"_s.arg(group));
        QVERIFY(stringField(first.first().json(), "commandId") !=
                stringField(second.first().json(), "commandId"));

        // Adding members: nothing while one of them is busy.
        auto removing = store().removeMember(bob);
        // bob is still being removed, so the whole call is skipped, cat included. It is not cut
        // down to those who are free.
        QCOMPARE(awaitTask(store().addMembers({cat, bob})), std::nullopt);
        QCOMPARE(requestsTo("POST", u"/v1/chats/%1/members"_s.arg(group)), 0);
        awaitTask(std::move(removing));
        QCOMPARE(awaitTask(store().addMembers({cat})), std::nullopt);
        QVERIFY(runUntil([&] { return member(cat) != nullptr; }));
    }

    void saveSendsNullForAnEmptyDescriptionAndReloads() {
        awaitTask(store().load());
        const int before = reloads();
        auto saving = store().save(u"Новое"_s, QString(), std::nullopt, false);
        QVERIFY(store().saving());
        // A second save while one runs returns at once and sends nothing, which the single PATCH
        // below confirms.
        QCOMPARE(awaitTask(store().save(u"Ещё"_s, u"x"_s, std::nullopt, false)), std::nullopt);
        QCOMPARE(awaitTask(std::move(saving)), std::nullopt);
        QVERIFY(!store().saving());
        const Json body =
            m_server->backend.requestsTo("PATCH", u"/v1/chats/"_s + group).first().json();
        // The key is present with null, which is how an emptied description differs from one that
        // was not touched; the picture, which was not touched, has no key at all.
        QVERIFY(body.at("description").is_null());
        QVERIFY(!body.contains("avatarAttachmentId"));
        QCOMPARE(requestsTo("PATCH", u"/v1/chats/"_s + group), 1);
        QVERIFY(runUntil([&] { return store().details()->title == u"Новое"; }));
        QVERIFY(reloads() > before);
    }

    void operationsFinishedAfterANewerLoadClearTheirOwnMarks() {
        awaitTask(store().load());
        // Both commands are held for 200 ms so that the load below finishes while they are still
        // waiting.
        m_server->backend.route("PUT", u"/v1/chats/{id}/members/{userId}/role"_s,
                                FakeResponse::json(200, Json::object()).after(200ms));
        m_server->backend.route("PATCH", u"/v1/chats/{id}"_s,
                                FakeResponse::json(200, Json::object()).after(200ms));
        auto role = store().setRole(bob, u"admin"_s);
        auto save = store().save(u"Т"_s, u"о"_s, std::nullopt, false);
        auto add = store().addMembers({cat});
        // Different members and the edit may run side by side: the busy mark belongs to a user id,
        // and saving has a flag of its own.
        QVERIFY(store().isBusy(bob) && store().isBusy(cat) && store().saving());
        // A newer load supersedes them.
        awaitTask(store().load());
        // Being overtaken is not an error, so all three return no message, yet each still has to
        // clear its own mark or the member would stay busy for good.
        QCOMPARE(awaitTask(std::move(role)), std::nullopt);
        QCOMPARE(awaitTask(std::move(save)), std::nullopt);
        QCOMPARE(awaitTask(std::move(add)), std::nullopt);
        QVERIFY(!store().isBusy(bob));
        QVERIFY(!store().isBusy(cat));
        QVERIFY(!store().saving());
        // Their local effects did not apply over the newer load.
        QCOMPARE(member(bob)->role, u"member"_s);
    }

    void disposedItNotifiesNobody() {
        awaitTask(store().load());
        QSignalSpy changes(&store(), &GroupStore::changed);
        // The answer takes 100 ms, so dispose() falls in the middle of the load.
        m_server->backend.route(
            "GET", u"/v1/chats/{id}"_s,
            FakeResponse::json(200, {{"chat", {{"id", toStd(group)}}}}).after(100ms));
        auto loading = store().load();
        // Taken after load() has begun, since starting a load may itself send a change.
        const int before = changes.count();
        store().dispose();
        QVERIFY(m_client->deliver({groupEvent(group, u"member.added"_s, Json::object())}));
        awaitTask(std::move(loading));
        QCOMPARE(changes.count(), before);
        // Freed with a request still running.
        m_store.reset();
        QVERIFY(m_client->exchangesIdle());
    }

    void aMemberAddedByOneUserReloadsAnothersPane() {
        // A second user with a client and a socket of his own on the same server. It is declared
        // before his pane, so it is destroyed after it.
        ChatListClient bobs(*m_server, u"bob@x"_s);
        QVERIFY(bobs.connectSocket());
        auto bobsPane = makeStore(bobs, bob);
        awaitTask(bobsPane->load());
        QCOMPARE(int(bobsPane->members().size()), 2);
        awaitTask(store().load());
        QCOMPARE(awaitTask(store().addMembers({cat})), std::nullopt);
        // bob's store made no request of its own here; it learns of cat through the event the
        // server sends to him and the reload that follows.
        QVERIFY(runUntil([&] { return bobsPane->members().size() == 3; }));
        QCOMPARE(bobsPane->details()->memberCount, 3);
        bobsPane->dispose();
    }
};

// No window is drawn in these tests, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestGroupStore)
#include "test_group_store.moc"
