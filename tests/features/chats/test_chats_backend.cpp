// The chats fake against the real interfaces, over loopback.

#include "core/errors.h"
#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_people_backend.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/domain/chat_preview.h"
#include "features/users/data/users_api.h"
#include "support/await_task.h"

#include <QTest>

using namespace velmorix;
using namespace Qt::StringLiterals;

namespace {

// Keeps the order of the rows, so comparing the result with a QStringList checks sorting as well
// as membership.
QStringList idsOf(const std::vector<ChatListItem> &items) {
    QStringList ids;
    for (const auto &item : items)
        ids << item.id();
    return ids;
}

} // namespace

// Drives ChatsApi and UsersApi over HTTP against a fake server and checks what each person sees of
// the same chats. Every test starts with the same accounts: ann and bob share ws-demo, while cy
// belongs to ws-other. A request names the person by session token, but its workspace comes from
// m_workspace through the client's callback, so a test changes workspace by assigning that field.
// Messages are posted straight into m_chats, and their effects are then read back through the API.
class TestChatsBackend : public QObject {
    Q_OBJECT
    std::unique_ptr<test::FakeBackend> m_backend;
    std::unique_ptr<test::FakeAuthBackend> m_auth;
    std::unique_ptr<test::FakeChatsBackend> m_chats;
    std::unique_ptr<WorkspaceScopedClient> m_client;
    std::unique_ptr<ChatsApi> m_api;
    std::unique_ptr<test::FakePeopleBackend> m_people;
    std::unique_ptr<UsersApi> m_users;
    QString m_workspace = u"ws-demo"_s;
    QString ann, bob, cy; // user ids
    QString annToken, bobToken, cyToken;

private Q_SLOTS:
    // Builds from the bottom up: each fake takes a reference to earlier ones, and the API objects
    // need the address of a backend that already exists. Qt Test calls this before each test
    // function.
    void init() {
        m_backend = std::make_unique<test::FakeBackend>();
        m_auth = std::make_unique<test::FakeAuthBackend>(*m_backend);
        m_chats = std::make_unique<test::FakeChatsBackend>(*m_backend, *m_auth);
        // The people directory and its direct chat ids.
        m_people =
            std::make_unique<test::FakePeopleBackend>(*m_backend, *m_auth, nullptr, m_chats.get());
        ann = m_auth->addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна Ли"_s);
        bob = m_auth->addDemoAccount(u"bob@x"_s, u"pw"_s, u"Bob"_s);
        // The extra argument puts cy outside ws-demo, which makes cy the outsider in the direct
        // chat, directory and group checks.
        cy = m_auth->addDemoAccount(u"cy@x"_s, u"pw"_s, u"Cy"_s, u"ws-other"_s);
        annToken = m_auth->issueSession(u"ann@x"_s);
        bobToken = m_auth->issueSession(u"bob@x"_s);
        cyToken = m_auth->issueSession(u"cy@x"_s);
        // The callback captures this and reads m_workspace when it is called, so an assignment in
        // the middle of a test affects the requests that follow. A copy of the string would pin
        // the client to ws-demo.
        m_client = std::make_unique<WorkspaceScopedClient>(
            m_backend->baseUrl(), [this] { return std::optional<QString>(m_workspace); });
        m_api = std::make_unique<ChatsApi>(m_backend->baseUrl(), m_client.get());
        m_users = std::make_unique<UsersApi>(m_backend->baseUrl(), m_client.get());
    }
    // Releases users of an object before the object itself. Without this, the next init() would
    // replace m_backend while the previous auth, chats and people fakes were still built on the
    // old one.
    void cleanup() {
        m_users.reset();
        m_api.reset();
        m_client.reset();
        m_people.reset();
        m_chats.reset();
        m_auth.reset();
        m_backend.reset();
        // Qt Test runs all test functions on one object, so a test that fails while in ws-other
        // would otherwise leave that workspace to the next.
        m_workspace = u"ws-demo"_s;
    }

    // A direct chat belongs to the pair, not to whoever asked first: ann to bob and bob to ann
    // give the same id, while the title is worked out for the viewer.
    void oneDirectChatPerPair() {
        const auto first = test::awaitTask(m_api->createDirect(annToken, bob));
        QCOMPARE(first.kind(), ChatKind::direct);
        QCOMPARE(first.title(), u"Bob"_s); // the other's name
        const auto again = test::awaitTask(m_api->createDirect(bobToken, ann));
        QCOMPARE(again.id(), first.id());
        QCOMPARE(again.title(), u"Анна Ли"_s);

        auto e = test::awaitFailure<ChatsApiException>(m_api->createDirect(annToken, ann));
        QCOMPARE(e.code(), std::optional<QString>(u"self_chat_not_allowed"_s));
        QCOMPARE(e.message(), u"Нельзя создать чат с самим собой"_s);
        // cy has an account but not in ws-demo, and is refused with the text for a colleague who
        // is no longer in the workspace.
        e = test::awaitFailure<ChatsApiException>(m_api->createDirect(annToken, cy));
        QCOMPARE(e.message(), u"Этот коллега больше не участник workspace"_s);

        // The directory knows the direct chat, and says so when there is none.
        const auto page = test::awaitTask(m_users->list(annToken));
        QCOMPARE(page.items.size(), std::size_t(2));
        for (const auto &person : page.items) {
            // Known to have no chat differs from not known: ann's own row must be known and still
            // have an empty id.
            QVERIFY(person.directChatKnown());
            QCOMPARE(person.directChatId(),
                     person.id() == bob ? std::optional(first.id()) : std::nullopt);
        }
        const auto &self = page.items.back(); // "Bob" sorts before "Анна Ли"
        QCOMPARE(self.id(), ann);
        QCOMPARE(self.firstName(), u"Анна"_s);
        QCOMPARE(self.lastName(), std::optional<QString>(u"Ли"_s));
        QCOMPARE(self.presence(), PresenceStatus::offline);
    }

    void usersSearchAndPaging() {
        // With ann and bob these make 62 people in ws-demo, which come back as pages of 50 and 12.
        // The second page has no cursor, and that ends the paging.
        for (int i = 0; i < 60; ++i)
            m_auth->addDemoAccount(u"p%1@x"_s.arg(i), u"pw"_s,
                                   u"Person %1"_s.arg(i, 2, 10, QChar(u'0')));
        auto page = test::awaitTask(m_users->list(annToken));
        QCOMPARE(page.items.size(), std::size_t(50));
        QVERIFY(page.nextCursor);
        page = test::awaitTask(m_users->list(annToken, page.nextCursor));
        QCOMPARE(page.items.size(), std::size_t(12));
        QVERIFY(!page.nextCursor);
        // The lower-case query finds "Анна Ли", so the search ignores case in Cyrillic too.
        page = test::awaitTask(m_users->list(annToken, std::nullopt, u"анна"_s));
        QCOMPARE(page.items.size(), std::size_t(1));
        QVERIFY(test::awaitTask(m_users->byId(annToken, bob)));
        QVERIFY(!test::awaitTask(m_users->byId(annToken, cy))); // another workspace
        QVERIFY_THROWS_EXCEPTION(UsersSessionInvalidException,
                                 test::awaitTask(m_users->list(u"dead"_s)));
    }

    void groupsMembersAndCapabilities() {
        // The padded name comes back trimmed. Only bob is passed, yet the member count is 2,
        // because the creator joins as owner.
        const auto group =
            test::awaitTask(m_api->createGroup(annToken, u" Команда "_s, {bob}, u"public"_s));
        QCOMPARE(group.title(), u"Команда"_s);
        QCOMPARE(group.kind(), ChatKind::group);
        QCOMPARE(previewOf(group), std::optional<QString>(u"Группа создана"_s));

        const auto mine = test::awaitTask(m_api->groupDetails(annToken, group.id()));
        QCOMPARE(mine.role, u"owner"_s);
        QCOMPARE(mine.memberCount, std::int64_t(2));
        // Capabilities depend on the viewer: ann may delete the group or hand it over, while bob
        // may leave it and forward messages but not edit or delete it.
        QVERIFY(mine.capabilities.deleteGroup && mine.capabilities.transferOwnership);
        const auto theirs = test::awaitTask(m_api->groupDetails(bobToken, group.id()));
        QVERIFY(!theirs.capabilities.edit && !theirs.capabilities.deleteGroup);
        QVERIFY(theirs.capabilities.leave && theirs.capabilities.forwardMessages);

        const auto members = test::awaitTask(m_api->members(annToken, group.id()));
        QCOMPARE(members.items.size(), std::size_t(2));
        QVERIFY(members.items.front().isOwner());
        QCOMPARE(members.items.back().mayBeRemoved, std::optional(true));

        // Not a member: the chat does not exist for them.
        m_workspace = u"ws-other"_s;
        // cy has to ask from ws-other. In ws-demo the request would be turned away for the
        // workspace and would not show how a non-member is answered.
        auto e = test::awaitFailure<ChatsApiException>(m_api->groupDetails(cyToken, group.id()));
        QCOMPARE(e.code(), std::optional<QString>(u"chat_not_found"_s));
        // The same missing chat that makes groupDetails() throw is an ordinary answer here.
        QCOMPARE(test::awaitTask(m_api->accessTo(cyToken, group.id())), ChatAccess::gone);
        m_workspace = u"ws-demo"_s;
        QCOMPARE(test::awaitTask(m_api->accessTo(bobToken, group.id())), ChatAccess::present);

        e = test::awaitFailure<ChatsApiException>(m_api->deleteChat(bobToken, group.id()));
        QCOMPARE(e.message(), u"У вас нет прав на это действие"_s);
        // bob is still a member at this point, but ann is the sole owner and a group must keep
        // one.
        e = test::awaitFailure<ChatsApiException>(m_api->leaveChat(annToken, group.id()));
        QCOMPARE(e.code(), std::optional<QString>(u"last_owner_required"_s));

        (void)test::awaitTask(m_api->leaveChat(bobToken, group.id()));
        const auto rows = test::awaitTask(m_api->list(annToken)).items;
        QCOMPARE(rows.size(), std::size_t(1));
        // A service message has an empty sender id, which tells it apart from something a person
        // wrote.
        QCOMPARE(rows.front().lastMessage()->senderId, QString());
        QCOMPARE(previewOf(rows.front()), std::optional<QString>(u"Bob вышел(ла) из группы"_s));
        QVERIFY(test::awaitTask(m_api->list(bobToken)).items.empty());
        const auto direct = test::awaitTask(m_api->createDirect(annToken, bob));
        e = test::awaitFailure<ChatsApiException>(m_api->leaveChat(annToken, direct.id()));
        QCOMPARE(e.code(), std::optional<QString>(u"group_command_not_allowed"_s));
    }

    void preferencesAndArchive() {
        const auto chat = test::awaitTask(m_api->createDirect(annToken, bob));
        // "k1" identifies the command and 0 is the preferences version the caller last saw. A
        // change made against the current version raises it by one, here from 0 to 1.
        const auto pinned =
            test::awaitTask(m_api->setPinned(annToken, chat.id(), u"k1"_s, 0, true));
        QVERIFY(pinned.pinned());
        QCOMPARE(pinned.preferencesVersion(), std::int64_t(1));
        // The same command again gets the first answer, not a conflict.
        const auto repeated =
            test::awaitTask(m_api->setPinned(annToken, chat.id(), u"k1"_s, 0, true));
        QCOMPARE(repeated.preferencesVersion(), std::int64_t(1));
        const auto e = test::awaitFailure<ChatsApiException>(
            m_api->setMuted(annToken, chat.id(), u"k2"_s, 0, true));
        QCOMPARE(e.code(), std::optional<QString>(u"preference_conflict"_s));
        QCOMPARE(e.message(), u"Настройки изменились на другом устройстве"_s);
        // "k2" was refused above with version 0 and succeeds with version 1, so a refused command
        // does not use up its id. Muting leaves the earlier pin in place.
        const auto muted = test::awaitTask(m_api->setMuted(annToken, chat.id(), u"k2"_s, 1, true));
        QVERIFY(muted.muted() && muted.pinned());
        // Bob's own settings are untouched.
        QVERIFY(!test::awaitTask(m_api->list(bobToken)).items.front().pinned());

        (void)test::awaitTask(m_api->setArchived(annToken, chat.id(), true));
        QVERIFY(test::awaitTask(m_api->list(annToken)).items.empty());
        const auto archived = test::awaitTask(m_api->list(annToken, true)).items;
        QCOMPARE(idsOf(archived), QStringList{chat.id()});
        QVERIFY(archived.front().archived());
    }

    void unreadAndOrder() {
        const auto direct = test::awaitTask(m_api->createDirect(annToken, bob));
        const auto group =
            test::awaitTask(m_api->createGroup(bobToken, u"G"_s, {ann}, u"private"_s));
        m_chats->postMessage(direct.id(), bob, u"привет"_s);
        // The last argument marks a mention, so ann ends up with 2 unread messages but 1 mention.
        m_chats->postMessage(direct.id(), bob, u"@Анна ты тут?"_s, true);
        const auto rows = test::awaitTask(m_api->list(annToken)).items;
        QCOMPARE(idsOf(rows), QStringList({direct.id(), group.id()}));
        QCOMPARE(rows.front().unreadCount(), std::int64_t(2));
        QCOMPARE(rows.front().mentionCount(), std::int64_t(1));
        QCOMPARE(rows.front().lastMessage()->senderName, std::optional<QString>(u"Bob"_s));
        QCOMPARE(test::awaitTask(m_api->list(bobToken)).items.front().unreadCount(),
                 std::int64_t(0));
        // Answering reads the chat.
        m_chats->postMessage(direct.id(), ann, u"да"_s);
        const auto answered = test::awaitTask(m_api->list(annToken)).items.front();
        QCOMPARE(answered.unreadCount(), std::int64_t(0));
        QCOMPARE(answered.mentionCount(), std::int64_t(0));
        // Posting moves the author's read position to the end of the chat, which is why both
        // counters drop to 0.
        QCOMPARE(answered.lastReadSequence(), answered.lastSequence());
    }

    void syncPagesTheAccountLog() {
        const auto first = test::awaitTask(m_api->list(annToken));
        QCOMPARE(first.accountCursor, std::optional<QString>(u"s0"_s));
        QCOMPARE(first.accountSequence, std::optional<std::int64_t>(0));
        const auto chat = test::awaitTask(m_api->createDirect(annToken, bob));
        // Creating the chat logs one event for ann and each message one more: 151 in all, read
        // below as 100 and then 51.
        for (int i = 0; i < 150; ++i)
            m_chats->postMessage(chat.id(), bob, u"m%1"_s.arg(i));

        auto page = test::awaitTask(m_api->sync(annToken, *first.accountCursor));
        QCOMPARE(page.events.size(), std::size_t(100));
        QVERIFY(page.hasMore && !page.resetRequired);
        QCOMPARE(page.sequence, std::optional<std::int64_t>(100));
        // Refers into page.events, so it must be read before page is assigned the next result.
        const Json &event = page.events.front();
        QCOMPARE(event.at("type").get<std::string>(), std::string("chat.list_item.upserted"));
        QCOMPARE(event.at("scope").at("type").get<std::string>(), std::string("account"));
        QCOMPARE(event.at("sequence").get<std::int64_t>(), std::int64_t(1));
        QCOMPARE(ChatListItem::fromJson(event.at("data").at("item")).id(), chat.id());

        page = test::awaitTask(m_api->sync(annToken, *page.nextCursor));
        QCOMPARE(page.events.size(), std::size_t(51));
        QVERIFY(!page.hasMore);
        // Each event carries the whole row as it stood then, so the last one counts all 150
        // messages from bob.
        QCOMPARE(page.events.back().at("data").at("item").at("unreadCount").get<int>(), 150);
        page = test::awaitTask(m_api->sync(annToken, *page.nextCursor));
        QVERIFY(page.events.empty() && !page.resetRequired);

        // Archiving removes the row with an archive refresh.
        (void)test::awaitTask(m_api->setArchived(annToken, chat.id(), true));
        const auto log = m_chats->accountLog(ann, m_workspace);
        const Json &removed = log.last();
        QCOMPARE(removed.at("type").get<std::string>(), std::string("chat.list_item.removed"));
        QVERIFY(removed.at("data").at("refreshArchive").get<bool>());

        // A position past the end, text that is no cursor and a negative position all tell the
        // client to start over instead of failing the request.
        for (const QString &cursor : {u"s999"_s, u"garbage"_s, u"s-1"_s})
            QVERIFY(test::awaitTask(m_api->sync(annToken, cursor)).resetRequired);
        // After pruning up to 10, a client at s5 has missed events that are gone and must reset.
        // One at s10 needs event 11 next, so it can carry on.
        m_chats->pruneLog(ann, m_workspace, 10);
        QVERIFY(test::awaitTask(m_api->sync(annToken, u"s5"_s)).resetRequired);
        QVERIFY(!test::awaitTask(m_api->sync(annToken, u"s10"_s)).resetRequired);
    }

    void workspaceAndSessionChecks() {
        m_workspace = u"ws-other"_s;
        auto e = test::awaitFailure<ChatsApiException>(m_api->list(annToken));
        QCOMPARE(e.code(), std::optional<QString>(u"workspace_access_denied"_s));
        m_workspace = u"ws-demo"_s;
        QVERIFY_THROWS_EXCEPTION(ChatsSessionInvalidException,
                                 test::awaitTask(m_api->list(u"dead"_s)));
    }

    void snapshotRoundTrip() {
        const auto chat = test::awaitTask(m_api->createDirect(annToken, bob));
        (void)test::awaitTask(m_api->setPinned(annToken, chat.id(), u"k1"_s, 0, true));
        m_chats->postMessage(chat.id(), bob, u"hi"_s);
        const Json saved = m_chats->snapshot();

        test::FakeBackend other;
        test::FakeAuthBackend auth(other);
        // The accounts and sessions must come along too: the calls below use ann's old token and
        // id on the second backend.
        auth.restore(m_auth->snapshot());
        test::FakeChatsBackend restored(other, auth);
        restored.restore(saved);
        QVERIFY(restored.snapshot() == saved);
        QCOMPARE(restored.rowFor(*restored.chat(chat.id()), ann).dump(),
                 m_chats->rowFor(*m_chats->chat(chat.id()), ann).dump());
        // A repeated command is still recognised after a restart.
        WorkspaceScopedClient client(other.baseUrl(), [] { return std::optional(u"ws-demo"_s); });
        ChatsApi api(other.baseUrl(), &client);
        // The restored chat is already at version 1 while the request says 0, so without the saved
        // "k1" this would be a preference conflict.
        QCOMPARE(test::awaitTask(api.setPinned(annToken, chat.id(), u"k1"_s, 0, true))
                     .preferencesVersion(),
                 std::int64_t(1));
        // New ids never collide with restored ones.
        QVERIFY(test::awaitTask(api.createGroup(annToken, u"G"_s, {}, u"public"_s)).id() !=
                chat.id());

        Json broken = saved;
        // A chat without its member list is rejected, and the failed restore must leave the
        // previously loaded chats in place.
        broken["chats"][0].erase("members");
        QVERIFY_THROWS_EXCEPTION(FormatException, restored.restore(broken));
        QVERIFY(restored.chat(chat.id()));
    }
};

// Runs under a QCoreApplication, whose event loop is enough for network requests without a
// display. The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestChatsBackend)
#include "test_chats_backend.moc"
