// The user's chat commands: shown at once, version-checked answers,
// rollbacks with their texts, leaving, deleting and archiving, creation.

#include "chat_list_rig.h"

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Wraps a list row as the account-scoped event that a live connection would bring. A new id is
// made per call, so two envelopes around the same row count as separate events.
Json upsertOf(const Json &row) {
    return Json{{"type", "chat.list_item.upserted"},
                {"id", toStd(newUuidV7())},
                {"scope", {{"type", "account"}, {"id", "u"}}},
                {"data", {{"item", row}}}};
}

} // namespace

// Every test here runs against its own fake server and client from init(). A test usually checks
// the store twice: right after the call, while the request is still travelling, and again once the
// task has been awaited.
class TestChatListCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    // Built on *m_server, so it must go first: cleanup() resets it before the server, and the
    // declaration order gives the same result on destruction.
    std::unique_ptr<ChatListClient> m_client;
    QString ann, bob, group, direct;
    QStringList m_commandIds;

    ChatListStore &store() { return *m_client->store; }
    // Dereferences the lookup unchecked, so the chat must be listed. Tests that expect a missing
    // row ask store().contains() instead.
    const ChatListItem row(const QString &id) { return *store().byId(id); }
    // The row as the fake backend currently sees it for Ann. Tests edit the returned copy to build
    // answers and events, which leaves the backend's own state alone.
    Json serverRow(const QString &id) {
        return m_server->chats.rowFor(*m_server->chats.chat(id), ann);
    }
    // Scripts an answer that arrives late. The delay gives a test time to inspect the optimistic
    // state, or to deliver an event that overtakes the answer.
    void slow(const QByteArray &method, const QString &path, FakeResponse response,
              std::chrono::milliseconds delay = 300ms) {
        response.delay = delay;
        m_server->backend.route(method, path, response);
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        // Both chats must exist before loadLive() below, so that the first page already lists
        // them.
        group = m_server->chats.createGroup(m_server->workspace, ann, u"Группа"_s, {bob});
        direct = m_server->chats.ensureDirect(m_server->workspace, ann, bob);
        m_client = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        // Qt Test runs all the slots on one object, so the list is emptied here to make numbering
        // start again at cmd-0.
        m_commandIds.clear();
        ChatListEnvironment environment;
        // Predictable command ids: the size is read before the append, so the first command gets
        // cmd-0 and the next cmd-1.
        environment.commandId = [this] {
            m_commandIds << u"cmd-%1"_s.arg(m_commandIds.size());
            return m_commandIds.last();
        };
        // Replaces the store before connecting and loading, so the store that is filled is the one
        // that uses the numbered ids.
        m_client->makeStore(std::move(environment));
        QVERIFY(m_client->connectSocket());
        QVERIFY(m_client->loadLive());
    }
    void cleanup() {
        m_client.reset();
        m_server.reset();
    }

    void aPinShowsAtOnceAndTheAnswerSettlesIt() {
        QSignalSpy changes(&store(), &ChatListStore::changed);
        // The call runs up to its first wait before returning, which is why the pin and its single
        // change signal can be checked before the task is awaited.
        auto pinning = store().setPinned(group, true);
        QVERIFY(row(group).pinned());
        QCOMPARE(changes.count(), 1);
        // For commands like this one, nullopt means there is no error text to show.
        QCOMPARE(awaitTask(std::move(pinning)), std::nullopt);
        QVERIFY(row(group).pinned());
        QCOMPARE(row(group).preferencesVersion(), 1);
        const auto body =
            m_server->backend.requestsTo("PUT", u"/v1/chats/%1/pin"_s.arg(group)).first().json();
        // The request carries the version the row had before the pin, 0, while the answer moves
        // the row to 1.
        QCOMPARE(stringField(body, "commandId"), std::optional<QString>(u"cmd-0"_s));
        QCOMPARE(intField(body, "expectedVersion"), std::optional<std::int64_t>(0));
    }

    void refusalsRollBackWithTheirTexts() {
        // One refusal and its expected effects: silent means that no text comes back, and
        // revalidates that the session is checked again.
        struct Case {
            const char *name;
            FakeResponse answer;
            bool silent;
            bool revalidates;
        };
        const QList<Case> cases = {
            {"a failure shows its message", FakeResponse::error(500, u"boom"_s), false, false},
            {"a conflict is silent", FakeResponse::error(409, u"preference_conflict"_s), true,
             false},
            {"a refused session", FakeResponse::error(401, u"invalid_session"_s), false, true},
        };
        for (const Case &c : cases) {
            m_server->backend.route("PUT", u"/v1/chats/{id}/mute"_s, c.answer);
            m_server->backend.route("PUT", u"/v1/chats/{id}/pin"_s, c.answer);
            std::optional<QString> expected, expectedMute;
            if (!c.silent) {
                // Asks the API directly for the text this refusal produces, so the store is
                // compared with the API's wording rather than a copy of it. For a silent case both
                // values stay nullopt, which then requires the store to return no text.
                expected = awaitFailure<ChatsApiException>(
                               m_client->api->setPinned(u"t"_s, group, u"x"_s, 0, true))
                               .message();
                expectedMute = awaitFailure<ChatsApiException>(
                                   m_client->api->setMuted(u"t"_s, group, u"x"_s, 0, true))
                                   .message();
            }
            // The counter runs on across the cases, so the difference is what counts. The 401 case
            // adds 2: one for the pin and one for the mute.
            const int revalidations = m_client->revalidations;
            QVERIFY2(awaitTask(store().setPinned(group, true)) == expected, c.name);
            QVERIFY2(!row(group).pinned(), c.name);
            QVERIFY2(awaitTask(store().setMuted(group, true)) == expectedMute, c.name);
            QVERIFY2(!row(group).muted(), c.name);
            QVERIFY2(m_client->revalidations - revalidations == (c.revalidates ? 2 : 0), c.name);
        }
        QCOMPARE(awaitTask(store().setPinned(u"nope"_s, true)),
                 std::optional<QString>(u"Этот чат больше недоступен"_s));
        // Signing out comes last because the cases above need a live session.
        m_client->signOut();
        QCOMPARE(awaitTask(store().setPinned(group, true)),
                 std::optional<QString>(u"Сессия истекла"_s));
    }

    void unmutingAChatMutedUntilATimeDropsTheEndAndARefusalBringsItBack() {
        // The timed mute has to arrive as an event, since the setMuted() call used here takes just
        // a flag and no end time.
        Json muted = serverRow(group);
        muted["muted"] = true;
        muted["muteUntil"] = "2030-01-01T00:00:00Z";
        QVERIFY(m_client->deliver({upsertOf(muted)}));
        QVERIFY(row(group).muteUntil());
        slow("PUT", u"/v1/chats/{id}/mute"_s, FakeResponse::error(500, u"boom"_s));
        auto unmuting = store().setMuted(group, false);
        // The flag and the end time are dropped together before the answer, so the rollback has
        // two fields to restore. Bringing back the flag alone would turn a timed mute into one
        // without an end.
        QVERIFY(!row(group).muted());
        QVERIFY(!row(group).muteUntil());
        QVERIFY(awaitTask(std::move(unmuting)));
        QVERIFY(row(group).muted());
        QVERIFY(row(group).muteUntil());
    }

    void anAnswerOlderThanTheRowIsIgnored() {
        Json answer = serverRow(group);
        answer["pinned"] = true;
        answer["preferencesVersion"] = 1;
        // The scripted answer says pinned at version 1, but the event delivered during the delay
        // brings version 5. As 1 is older than 5, applying the answer would put the old title back
        // and show a pin that the newer row lacks.
        slow("PUT", u"/v1/chats/{id}/pin"_s, FakeResponse::json(200, Json{{"chat", answer}}));
        auto pinning = store().setPinned(group, true);
        Json newer = serverRow(group);
        newer["preferencesVersion"] = 5;
        newer["title"] = "Новее";
        QVERIFY(m_client->deliver({upsertOf(newer)}));
        // The command still reports success: dropping an outdated answer is not an error for the
        // user.
        QCOMPARE(awaitTask(std::move(pinning)), std::nullopt);
        QCOMPARE(row(group).title(), u"Новее"_s);
        QVERIFY(!row(group).pinned());
    }

    void leaving() {
        // Refused: the row comes back.
        m_server->backend.route("POST", u"/v1/chats/{id}/leave"_s,
                                FakeResponse::error(409, u"last_owner_required"_s));
        // The row vanishes before the answer arrives. After the refusal its title is checked too,
        // to show that the full row returned.
        auto leaving = store().leave(group);
        QVERIFY(!store().contains(group));
        QVERIFY(awaitTask(std::move(leaving)));
        QCOMPARE(row(group).title(), u"Группа"_s);

        // Refused after an upsert brought the chat back: the newer row stays.
        slow("POST", u"/v1/chats/{id}/leave"_s, FakeResponse::error(500, u"boom"_s));
        leaving = store().leave(group);
        Json newer = serverRow(group);
        newer["title"] = "Новее";
        QVERIFY(m_client->deliver({upsertOf(newer)}));
        QVERIFY(awaitTask(std::move(leaving)));
        // The rollback may restore the removed row only while the chat is still missing. Otherwise
        // the saved copy, titled "Группа", would overwrite the newer one.
        QCOMPARE(row(group).title(), u"Новее"_s);
    }

    void deletingRevokesAndArchivingOnlyCloses() {
        QStringList closed, revoked;
        connect(&store(), &ChatListStore::chatClosed, this,
                [&](const QString &id) { closed << id; });
        connect(&store(), &ChatListStore::accessRevoked, this,
                [&](const QString &id) { revoked << id; });

        // Archiving takes the chat off the list and closes it, but Ann keeps her access, so
        // accessRevoked must stay quiet.
        QCOMPARE(awaitTask(store().setArchived(group, true)), std::nullopt);
        QVERIFY(!store().contains(group));
        QVERIFY(closed.contains(group));
        QVERIFY(revoked.isEmpty());
        // Emptied so that the next check sees just the signals caused by unarchiving.
        closed.clear();
        QCOMPARE(awaitTask(store().setArchived(group, false)), std::nullopt);
        QVERIFY(closed.isEmpty());
        // The backend's own event brings it back.
        QVERIFY(m_client->settle());
        QVERIFY(store().contains(group));

        // Deleting emits both signals: an open view has to close, and access to the chat is gone
        // as well.
        QCOMPARE(awaitTask(store().deleteChat(direct)), std::nullopt);
        QVERIFY(!store().contains(direct));
        // Once for the answer, once for the backend's own notice.
        QVERIFY(revoked.contains(direct));
        QVERIFY(closed.contains(direct));
        // A late upsert for the deleted chat, made from the group's row with the id swapped.
        // Unlike a chat whose leave is still pending, a deleted one must not be brought back by
        // such an event.
        Json late = serverRow(group);
        late["id"] = toStd(direct);
        QVERIFY(m_client->deliver({upsertOf(late)}));
        QVERIFY(!store().contains(direct));

        // Failures change nothing and say why.
        m_server->backend.route("DELETE", u"/v1/chats/{id}"_s,
                                FakeResponse::error(403, u"group_action_forbidden"_s));
        QVERIFY(awaitTask(store().deleteChat(group)));
        QVERIFY(store().contains(group));
    }

    void oneCreationAtATime() {
        const QString cy = m_server->auth.addDemoAccount(u"cy@x"_s, u"pw"_s, u"Сай"_s);
        // Forgets earlier requests, so the count of direct-chat posts below covers this test
        // alone.
        m_server->backend.clearRequests();
        auto first = store().createDirect(cy);
        QVERIFY(store().creating());
        // Here nullopt means that no chat was created. The second call is turned away while the
        // first is pending, and the single POST checked below shows that it sent nothing.
        QCOMPARE(awaitTask(store().createDirect(bob)), std::nullopt);
        const auto created = awaitTask(std::move(first));
        QVERIFY(created);
        QCOMPARE(created->title(), u"Сай"_s);
        QVERIFY(store().contains(created->id()));
        QVERIFY(!store().creating());
        QCOMPARE(m_server->backend.requestsTo("POST", u"/v1/chats/direct"_s).size(), 1);

        m_server->backend.route("POST", u"/v1/chats/group"_s, FakeResponse::error(500, u"boom"_s));
        // A failed creation also returns nullopt, so its reason is kept in createError() until
        // clearCreateError(). The creating flag must drop as well, or later creations would be
        // blocked.
        QCOMPARE(awaitTask(store().createGroup(u"Новая"_s, {bob}, u"private"_s)), std::nullopt);
        QVERIFY(store().createError());
        QVERIFY(!store().creating());
        store().clearCreateError();
        QCOMPARE(store().createError(), std::nullopt);
    }

    void standingAndMembers() {
        const QString owned = group;
        const QString joined =
            m_server->chats.createGroup(m_server->workspace, bob, u"Чужая"_s, {ann});
        // Ann is an admin in the group she created and a plain member in the one Bob created.
        QVERIFY(awaitTask(store().standingIn(owned)).admin);
        const ChatStanding member = awaitTask(store().standingIn(joined));
        QVERIFY(!member.admin);
        const auto page = awaitTask(store().membersOf(owned));
        QCOMPARE(int(page.items.size()), 2);
        m_client->signOut();
        // Without a session the two queries differ: standingIn() falls back to a standing without
        // admin rights, while membersOf() throws with the expired-session text.
        QVERIFY(!awaitTask(store().standingIn(owned)).admin);
        const auto failure = awaitFailure<ChatsApiException>(store().membersOf(owned));
        QCOMPARE(failure.message(), u"Сессия истекла"_s);
    }
};

// Runs on a core application without a GUI, which still supplies the event loop. The moc include
// is needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestChatListCommands)
#include "test_chat_list_commands.moc"
