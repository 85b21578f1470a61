// The dev backend's demo group: an open and a closed thread, a picture and a
// file in its attachments catalogue, and drafts, threads, roles and members
// that a restart keeps.

#include "demo_attachments.h"
#include "demo_data.h"
#include "dev_backend_store.h"
#include "dev_state.h"

#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_uploads_backend.h"
#include "fakes/fake_workspaces_backend.h"
#include "features/chats/data/chats_api.h"
#include "support/await_task.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// Starts the demo group on in-process fakes and checks it through the app's ChatsApi, once on a
// fresh store and once across a restart. load() restores what the store holds, seeds what is
// missing and tells whether it seeded anything, so false after a restart means that everything
// came back. It also creates the DevState that save() writes through, so it has to run first. A
// restart is a second DevBackend on the same database file and upload folder.
struct DevBackend {
    explicit DevBackend(const QString &folder)
        : uploads(
              http, [this](const test::RecordedRequest &r) { return auth.accountOf(r); }, folder) {
        // As the dev backend's start does.
        chats.bots.insert(demo::demoBotId, demo::demoBotName);
    }

    test::FakeBackend http;
    test::FakeAuthBackend auth{http};
    test::FakeWorkspacesBackend workspaces{http, auth};
    test::FakeChatsBackend chats{http, auth};
    test::FakeSocketHub hub{http, auth};
    test::ChatsMembership membership{chats};
    test::FakeMessagesBackend messages{http, auth, membership, &hub};
    // Set up in the constructor because it needs the folder. Its callback looks up a request's
    // account in auth, which is declared earlier and therefore destroyed later.
    test::FakeUploadsBackend uploads;
    WorkspaceScopedClient client{http.baseUrl(), [] { return std::optional(demo::workspaceId); }};
    ChatsApi api{http.baseUrl(), &client};

    // Null until load() has run; save() uses it without a check.
    std::unique_ptr<demo::DevState> devState;

    bool load(DevBackendStore &store) {
        const Json saved = demo::DevState::loadState(store);
        // A store without saved uploads is passed over, and the fake keeps its initial state.
        if (const Json *state = findField(saved, "uploads"))
            uploads.restore(*state);
        // Accounts, workspaces and chats come before the messages, whose loading takes auth and
        // chats.
        bool seeded = demo::loadDemoState(saved, auth, workspaces, chats);
        // As the dev backend's start does.
        if (demo::loadDemoMessages(store.loadRows(), auth, chats, messages)) {
            // Tied to the seeding of the messages, so a restart that finds its history does not
            // add the picture and the file again.
            demo::seedDemoAttachments(auth, chats, messages, uploads);
            seeded = true;
        }
        // The call stands left of the || on purpose: with the operands swapped it would be skipped
        // whenever something was already seeded, and a fresh group would lack its extras.
        seeded = demo::ensureDemoGroupExtras(auth, chats, messages) || seeded;
        devState = std::make_unique<demo::DevState>(
            store, demo::DevState::Parts{auth, workspaces, chats, messages, &uploads});
        return seeded;
    }
    // As after a request that was not a message's.
    void save() { devState->save(true); }
    // Finds the demo group by its title; the id is empty if there is none.
    QString team() {
        for (const auto &chat : chats.chatsIn(demo::workspaceId))
            if (chat.title == u"Команда")
                return chat.id;
        return {};
    }
    // Opens a new session on each call, so the restarted backend needs no token from before.
    QString token() { return auth.issueSession(demo::demoEmail); }
    QString id(const QString &email) { return auth.account(email).userId; }
};

} // namespace

class TestDevBackendGroups : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void theDemoGroupHasThreadsAndACatalogue() {
        DevBackendStore store(m_dir.filePath(u"fresh.db"_s));
        DevBackend backend(m_dir.filePath(u"fresh-uploads"_s));
        QVERIFY(backend.load(store));
        const QString team = backend.team();
        const QString token = backend.token();

        ThreadPage mine;
        // Declared outside the try so that the checks below can use it. The catch puts the API's
        // own error text into the test failure.
        try {
            mine = test::awaitTask(backend.api.myThreads(token));
        } catch (const ChatsApiException &e) {
            QFAIL(qPrintable(e.toString()));
        }
        // The home demo follows threads of its own chats too.
        const auto inTeam = std::find_if(mine.items.begin(), mine.items.end(), [&](const auto &t) {
            // The parent is optional; compared this way, a thread without one simply does not
            // match.
            return t.parentChatId() == std::optional<QString>(team);
        });
        QVERIFY(inTeam != mine.items.end());
        QCOMPARE(inTeam->title(), u"План релиза"_s);
        QCOMPARE(std::count_if(mine.items.begin(), mine.items.end(),
                               [&](const auto &t) {
                                   return t.parentChatId() == std::optional<QString>(team);
                               }),
                 1);
        // The last argument asks for the archived threads, and the one found is checked to be
        // archived.
        const ThreadPage closed = test::awaitTask(backend.api.threads(token, team, true));
        QCOMPARE(int(closed.items.size()), 1);
        QVERIFY(closed.items.front().archived());

        const auto media =
            test::awaitTask(backend.api.attachments(token, ChatAttachmentCategory::media, team));
        QCOMPARE(int(media.items.size()), 1);
        QVERIFY(media.items.front().isImage());
        QCOMPARE(media.items.front().displayName, std::optional<QString>(u"Демо Пользователь"_s));
        const auto files =
            test::awaitTask(backend.api.attachments(token, ChatAttachmentCategory::files, team));
        QCOMPARE(int(files.items.size()), 1);
        QCOMPARE(files.items.front().fileName, u"Отчёт за квартал.pdf"_s);

        // Seeded once.
        QVERIFY(!demo::ensureDemoGroupExtras(backend.auth, backend.chats, backend.messages));
    }

    void draftsThreadsRolesAndMembersSurviveARestart() {
        const QString path = m_dir.filePath(u"state.db"_s);
        const QString folder = m_dir.filePath(u"uploads"_s);
        QString team;
        Json before;
        int followed = 0;
        {
            DevBackendStore store(path);
            DevBackend backend(folder);
            QVERIFY(backend.load(store));
            team = backend.team();
            const QString token = backend.token();
            // Saved with 0 here; after the restart the row has to show the text with draft
            // revision 1.
            test::awaitTask(
                backend.api.saveDraft(token, team, u"c1"_s, 0, u"черновик"_s, std::nullopt));
            test::awaitTask(backend.api.setMemberRole(token, team, backend.id(demo::colleagueEmail),
                                                      u"c2"_s, u"admin"_s));
            test::awaitTask(backend.api.addBot(token, team, demo::demoBotId, u"c3"_s));
            followed = int(test::awaitTask(backend.api.myThreads(token)).items.size());
            // Without this, a count of zero on both sides would pass the comparison after the
            // restart.
            QVERIFY(followed >= 1);
            backend.save();
            // Taken after the save with no change in between, so it is what the second backend
            // must reproduce.
            before = backend.chats.snapshot();
        }
        DevBackendStore store(path);
        DevBackend restarted(folder);
        // False means nothing was seeded again; otherwise the checks below could pass on fresh
        // demo data.
        QVERIFY(!restarted.load(store));
        QVERIFY(restarted.chats.snapshot() == before);
        const QString token = restarted.token();
        const GroupChatDetails details = test::awaitTask(restarted.api.groupDetails(token, team));
        // The demo user, the colleague and the bot added before the restart.
        QCOMPARE(details.memberCount, 3);
        const ChatMemberPage members = test::awaitTask(restarted.api.members(token, team));
        // Name and role are joined, as in "name:role", so one lookup checks both and the order of
        // the members does not matter.
        QStringList roles;
        for (const ChatMember &m : members.items)
            roles << m.displayName + u':' + m.role;
        QVERIFY(roles.contains(u"Демо Коллега:admin"_s));
        QVERIFY(roles.contains(u"Демо-бот:member"_s));
        const ChatListPage list = test::awaitTask(restarted.api.list(token));
        // Stays false when the group's row is missing from the list, so that case fails too.
        bool drafted = false;
        for (const ChatListItem &row : list.items)
            if (row.id() == team)
                drafted =
                    row.draft() && row.draft()->text == u"черновик" && row.draftRevision() == 1;
        QVERIFY(drafted);
        QCOMPARE(int(test::awaitTask(restarted.api.myThreads(token)).items.size()), followed);
        // The catalogue needs the messages and the uploads together; one picture, as before, shows
        // that it was neither lost nor doubled.
        QCOMPARE(int(test::awaitTask(
                         restarted.api.attachments(token, ChatAttachmentCategory::media, team))
                         .items.size()),
                 1);
    }
};

QTEST_GUILESS_MAIN(TestDevBackendGroups)
#include "test_dev_backend_groups.moc"
