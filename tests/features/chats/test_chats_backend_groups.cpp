// The chats fake's drafts, threads and group administration as the app's
// interface sees them: the refusals with their codes and texts, and what a
// successful edit leaves behind.

#include "chat_list_rig.h"

using namespace velmorix;
using namespace velmorix::test;
using namespace Qt::StringLiterals;

// Checks group administration, bots, drafts and threads by calling ChatsApi as two people: ann,
// who owns the group, and bob, a plain member. init() builds the accounts, the group and the bot
// list directly in the fake server, and the tests then act through each person's API object and
// session token. Most edits carry a command id, which has to be new for each new command, since a
// repeated id is answered from the first run. Results are read back by a further request or from
// the account log.
class TestChatsBackendGroups : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatsServer> m_server;
    std::unique_ptr<ChatListClient> m_ann;
    std::unique_ptr<ChatListClient> m_bob;
    QString ann, bob, cat, group, annToken, bobToken;

    // Waits for a request that is expected to fail and hands back its exception, so that code and
    // text can be checked in one expression. The task is moved because a QCoro::Task cannot be
    // copied.
    template<typename T> ChatsApiException refusal(QCoro::Task<T> task) {
        return awaitFailure<ChatsApiException>(std::move(task));
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<ChatsServer>();
        ann = m_server->auth.addDemoAccount(u"ann@x"_s, u"pw"_s, u"Анна"_s);
        bob = m_server->auth.addDemoAccount(u"bob@x"_s, u"pw"_s, u"Боб"_s);
        cat = m_server->auth.addDemoAccount(u"cat@x"_s, u"pw"_s, u"Катя"_s);
        group = m_server->chats.createGroup(m_server->workspace, ann, u"Группа"_s, {bob});
        // The one bot the workspace offers; any other id, such as "bot-x" below, counts as
        // unknown.
        m_server->chats.bots = {{u"bot-1"_s, u"Помощник"_s}};
        m_ann = std::make_unique<ChatListClient>(*m_server, u"ann@x"_s);
        m_bob = std::make_unique<ChatListClient>(*m_server, u"bob@x"_s);
        annToken = m_server->auth.issueSession(u"ann@x"_s);
        bobToken = m_server->auth.issueSession(u"bob@x"_s);
    }
    // Both clients were built on *m_server, so they have to go before it.
    void cleanup() {
        m_ann.reset();
        m_bob.reset();
        m_server.reset();
    }

    void refusalsCarryTheirCodes() {
        ChatsApi &a = *m_ann->api;
        ChatsApi &b = *m_bob->api;
        struct Case {
            const char *name;
            // A callable rather than a started task, so each request is sent only when the loop
            // reaches its row.
            std::function<ChatsApiException()> run;
            QString code;
            QString message;
        };
        // Every row has its own command id, so no row can receive another's remembered answer. The
        // draft row claims revision 3 although no draft has been saved, and the demotion would
        // leave the group without an owner.
        const QList<Case> cases = {
            {"a member removes the owner",
             [&] { return refusal(b.removeMember(bobToken, group, ann, u"c1"_s)); },
             u"group_action_forbidden"_s, u"У вас нет прав на это действие"_s},
            {"an active member is added again",
             [&] { return refusal(a.addMembers(annToken, group, u"c2"_s, {bob})); },
             u"member_already_active"_s, u"Этот коллега уже в чате"_s},
            {"a stranger is added",
             [&] { return refusal(a.addMembers(annToken, group, u"c3"_s, {u"nobody"_s})); },
             u"member_not_found"_s, u"Этот коллега больше не участник workspace"_s},
            {"an unknown bot",
             [&] { return refusal(a.addBot(annToken, group, u"bot-x"_s, u"c4"_s)); },
             u"bot_not_found"_s, u"Этот бот недоступен в workspace"_s},
            {"the owner demoted",
             [&] { return refusal(a.setMemberRole(annToken, group, ann, u"c5"_s, u"member"_s)); },
             u"last_owner_required"_s, u"Вы единственный владелец — сначала назначьте другого"_s},
            {"a stale draft revision",
             [&] { return refusal(a.saveDraft(annToken, group, u"c6"_s, 3, u"x"_s, {})); },
             u"draft_conflict"_s, u"Черновик изменился на другом устройстве"_s},
        };
        for (const Case &c : cases) {
            const ChatsApiException e = c.run();
            // The code is optional; an absent one never equals a string, so a refusal without a
            // code fails here too. The row's name is the failure text, since the loop alone would
            // not show which case broke.
            QVERIFY2(e.code() == c.code, c.name);
            QVERIFY2(e.message() == c.message, c.name);
        }
        awaitTask(a.addBot(annToken, group, u"bot-1"_s, u"c7"_s));
        // The bot is already in the group, so a new id, "c8", is refused. The repeat of "c7" below
        // succeeds only because its first answer is remembered.
        QCOMPARE(refusal(a.addBot(annToken, group, u"bot-1"_s, u"c8"_s)).code(),
                 std::optional<QString>(u"bot_already_member"_s));
        // A repeated command id answers as the first time.
        awaitTask(a.addBot(annToken, group, u"bot-1"_s, u"c7"_s));
    }

    void anEditChangesTitleDescriptionAndPhoto() {
        ChatsApi &a = *m_ann->api;
        // After the title come the description with a flag that clears it, then the attachment id
        // with a flag that clears the photo. "c2" sets both flags and removes both; "c4" passes no
        // attachment and leaves the photo flag off, which keeps att-2.
        awaitTask(a.updateGroup(annToken, group, u"c1"_s, u"Новое"_s, u"Описание"_s, false,
                                u"att-1"_s, false));
        GroupChatDetails details = awaitTask(a.groupDetails(annToken, group));
        QCOMPARE(details.title, u"Новое"_s);
        QCOMPARE(details.description, std::optional<QString>(u"Описание"_s));
        // The attachment id is turned into a download path relative to the server.
        QCOMPARE(details.avatarUrl, std::optional<QString>(u"/v1/attachments/att-1/download"_s));
        awaitTask(a.updateGroup(annToken, group, u"c2"_s, u"Новое"_s, QString(), true, std::nullopt,
                                true));
        details = awaitTask(a.groupDetails(annToken, group));
        QCOMPARE(details.description, std::nullopt);
        QCOMPARE(details.avatarUrl, std::nullopt);
        // Without a photo argument the photo stays.
        awaitTask(a.updateGroup(annToken, group, u"c3"_s, u"Новое"_s, QString(), true, u"att-2"_s,
                                false));
        awaitTask(a.updateGroup(annToken, group, u"c4"_s, u"Ещё"_s, QString(), true, std::nullopt,
                                false));
        QCOMPARE(awaitTask(a.groupDetails(annToken, group)).avatarUrl,
                 std::optional<QString>(u"/v1/attachments/att-2/download"_s));
        QCOMPARE(refusal(m_bob->api->updateGroup(bobToken, group, u"c5"_s, u"Моё"_s, QString(),
                                                 true, std::nullopt, false))
                     .code(),
                 std::optional<QString>(u"group_action_forbidden"_s));
    }

    void threadsAreFollowedLeftClosedAndReopened() {
        ChatsApi &a = *m_ann->api;
        ChatsApi &b = *m_bob->api;
        const QString thread = m_server->chats.createThread(group, u"m-1"_s, ann, u"Ветка"_s);
        // Belonging to the group is not enough: a thread appears in bob's own list once he joins
        // it.
        QCOMPARE(int(awaitTask(b.myThreads(bobToken)).items.size()), 0);
        QVERIFY(awaitTask(b.joinThread(bobToken, thread, true)).threadJoined());
        QCOMPARE(int(awaitTask(b.myThreads(bobToken)).items.size()), 1);
        QCOMPARE(refusal(b.archiveThread(bobToken, thread, true)).code(),
                 std::optional<QString>(u"thread_archive_forbidden"_s));
        QVERIFY(awaitTask(a.archiveThread(annToken, thread, true)).archived());
        // Archiving hides the thread from bob's own list although he has not left it; the group's
        // archived list still has it.
        QCOMPARE(int(awaitTask(b.myThreads(bobToken)).items.size()), 0);
        QCOMPARE(int(awaitTask(b.threads(bobToken, group, true)).items.size()), 1);
        QCOMPARE(int(awaitTask(b.threads(bobToken, group, false)).items.size()), 0);
        awaitTask(a.archiveThread(annToken, thread, false));
        QVERIFY(!awaitTask(b.joinThread(bobToken, thread, false)).threadJoined());
        // After bob leaves the thread, it stays in the group's open list, because leaving changes
        // only his own following.
        QCOMPARE(int(awaitTask(b.threads(bobToken, group, false)).items.size()), 1);
        // Threads stay out of the chat list.
        for (const ChatListItem &row : awaitTask(a.list(annToken)).items)
            QVERIFY(row.kind() != ChatKind::thread);
        // Each change reached the account's log as a thread state.
        int states = 0;
        // Each comparison adds 0 or 1. bob's join, the archiving, the reopening and his leaving
        // make 4; neither creating the thread nor his refused attempt to archive it adds one.
        for (const Json &event : m_server->chats.accountLog(bob, m_server->workspace))
            states += event.at("type") == "thread.state.updated";
        QCOMPARE(states, 4);
    }
};

QTEST_GUILESS_MAIN(TestChatsBackendGroups)
#include "test_chats_backend_groups.moc"
