// The demo data of the dev backend: seeded once, kept across restarts, and
// added to state files written before it existed.

#include "demo_data.h"
#include "demo_gazebos.h"
#include "demo_guests.h"
#include "demo_home_data.h"
#include "dev_backend_store.h"

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_gazebos_backend.h"
#include "fakes/fake_invites_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_people_backend.h"
#include "fakes/fake_socket_hub.h"
#include "fakes/fake_workspaces_backend.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// Bundles the fakes that make up one dev backend, so that a test can play a server's life: load a
// saved state, seed demo data, take a snapshot and load that into a second instance as a restart.
// The load call answers true when demo data had to be added and false when the state already had
// it, and most seeding functions here follow the same rule. The tests therefore tend to call a
// seeder twice, expecting true and then false, and afterwards check accounts, chats, invitations
// and rooms through the fakes.
struct DevBackend {
    // Members are constructed in the order of declaration and each initialiser uses earlier
    // members, so http stays first, auth second, and hub and membership ahead of messages.
    test::FakeBackend http;
    test::FakeAuthBackend auth{http};
    test::FakeWorkspacesBackend workspaces{http, auth};
    test::FakeChatsBackend chats{http, auth};
    test::FakeSocketHub hub{http, auth};
    test::ChatsMembership membership{chats};
    test::FakeMessagesBackend messages{http, auth, membership, &hub};

    bool load(const Json &saved) { return demo::loadDemoState(saved, auth, workspaces, chats); }
    // Covers accounts, workspaces and chats only. The messages fake is not passed in, so message
    // history takes no part in the snapshot comparisons below.
    Json snapshot() const { return demo::snapshotOf(auth, workspaces, chats); }
    QString id(const QString &email) { return auth.account(email).userId; }
    // The chats between the demo user and the colleague alone.
    QList<test::FakeChatsBackend::Chat> pairChats() {
        const QSet<QString> pair{id(demo::demoEmail), id(demo::colleagueEmail)};
        QList<test::FakeChatsBackend::Chat> out;
        for (const auto &chat : chats.chatsIn(demo::workspaceId)) {
            if (chat.type == u"thread"_s)
                continue;
            // Stays true until a member outside the pair turns up, so a chat with just one of the
            // two would count as well, while one with a third person drops out.
            bool inPair = true;
            for (const auto &member : chat.members)
                inPair = inPair && pair.contains(member.userId);
            if (inPair)
                out << chat;
        }
        return out;
    }
};

} // namespace

// The temporary directory belongs to the test object and is removed with it, so a state file
// written there lives long enough to be opened a second time.
class TestDevBackendDemo : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    // The long list for the start-up bench: the listed chats (no threads,
    // none archived) topped up to the count, not beyond, also after a
    // restart from the saved state.
    void bulkChatsTopUpTheDemoAccount() {
        DevBackend backend;
        QVERIFY(backend.load(Json::object()));
        const QString demoId = backend.id(demo::demoEmail);
        // Takes the backend as a parameter so that the same count can be made before and after the
        // restart. The demo user's id from the first instance serves for both, because ids are
        // part of the saved state.
        const auto demoChats = [&demoId](const DevBackend &b) {
            int n = 0;
            for (const auto &chat : b.chats.chatsIn(demo::workspaceId)) {
                const auto *member = chat.member(demoId);
                // Adds 1 or 0. The null check comes first because the demo user need not be a
                // member of every chat in the workspace.
                n += member && !member->archived && chat.type != u"thread"_s;
            }
            return n;
        };
        const int seeded = demoChats(backend);
        // A target below the present number adds nothing and gives 0, not a negative count.
        QCOMPARE(demo::seedBulkChats(backend.auth, backend.chats, seeded - 1), 0);
        // The result is the number added, not the total: with 30 chats listed beforehand, 170
        // would be added to reach 200.
        QCOMPARE(demo::seedBulkChats(backend.auth, backend.chats, 200), 200 - seeded);
        QCOMPARE(demoChats(backend), 200);

        DevBackend restarted;
        (void)restarted.load(backend.snapshot());
        QCOMPARE(demo::seedBulkChats(restarted.auth, restarted.chats, 200), 0);
        QCOMPARE(demoChats(restarted), 200);
    }

    // Administration to try: three workspaces (one pending deletion), about
    // sixty members with an administrator and a deactivated one, links in
    // every state; seeded once.
    void administrationIsSeededOnce() {
        DevBackend backend;
        QVERIFY(backend.load(Json::object()));
        test::FakePeopleBackend people(backend.http, backend.auth);
        // Gets a pointer to people, which therefore has to be declared first and outlive it.
        test::FakeInvitesBackend invites(backend.http, backend.auth, nullptr, &people);
        QVERIFY(demo::seedAdministration(backend.auth, people, invites));
        QVERIFY(!demo::seedAdministration(backend.auth, people, invites));
        // The order of the list matters to the checks: index 0 is the populated workspace and
        // index 2 the one awaiting deletion.
        const auto &workspaces = backend.auth.account(demo::demoEmail).workspaces;
        QCOMPARE(workspaces.size(), 3);
        QVERIFY(workspaces.at(2).pendingDeletion);
        QVERIFY(workspaces.at(2).purgeAt.has_value());
        QVERIFY(workspaces.at(0).capabilities.contains(u"workspace.members.deactivate"_s));
        // The two named accounts and the 57 numbered ones, which the loops below look up one by
        // one.
        QCOMPARE(workspaces.at(0).memberCount, std::optional(59));
        int admins = 0;
        int inactive = 0;
        int members = 0;
        for (const QString &email : {demo::demoEmail, demo::colleagueEmail}) {
            QVERIFY(backend.auth.hasAccount(email));
            ++members;
        }
        for (int i = 1; i <= 57; ++i) {
            // Pads the number to two digits with zeros, so 1 gives member01 and 57 gives member57.
            const QString email = u"member%1@velmorix.local"_s.arg(i, 2, 10, QChar(u'0'));
            QVERIFY(backend.auth.hasAccount(email));
            ++members;
            const auto &account = backend.auth.account(email);
            // The role is read from the account's first workspace, the status from the people
            // fake. Only the numbered accounts are looked at, so the demo user and the colleague
            // cannot affect either count.
            admins += account.workspaces.first().role == u"admin"_s;
            inactive +=
                people.membershipOf(demo::workspaceId, account.userId).status == u"inactive"_s;
        }
        QCOMPARE(members, 59);
        QCOMPARE(admins, 1);
        QCOMPARE(inactive, 1);
        QSet<QString> states;
        for (const auto &invite : invites.invites())
            states << invite.state;
        QVERIFY(states.contains(u"active"_s));
        QVERIFY(states.contains(u"revoked"_s));
        QVERIFY(states.contains(u"exhausted"_s));
    }

    // A private group of the demo user's with two guest invitations, seeded
    // once; the printed link is a live link invite, made only when missing.
    void guestInvitationsAreSeededOnce() {
        DevBackend backend;
        QVERIFY(backend.load(Json::object()));
        // This time the chats are handed over instead of the people, as these invitations lead
        // into a chat.
        test::FakeInvitesBackend invites(backend.http, backend.auth, nullptr, nullptr,
                                         &backend.chats);
        QVERIFY(demo::seedGuestInvitations(backend.auth, backend.chats, invites));
        QVERIFY(!demo::seedGuestInvitations(backend.auth, backend.chats, invites));
        QString group;
        for (const auto &chat : backend.chats.chatsIn(demo::workspaceId))
            if (chat.title == demo::guestsGroupTitle)
                group = chat.id;
        QVERIFY(!group.isEmpty());
        QCOMPARE(backend.chats.chat(group)->accessType, u"private"_s);
        QVERIFY(backend.chats.chat(group)->member(backend.id(demo::guestEmail)));
        QCOMPARE(invites.invites().size(), 2);
        // Starts as true so that the check after the call proves the function wrote false, and did
        // not just leave the variable alone.
        bool made = true;
        const QString link = demo::guestInviteLink(backend.auth, backend.chats, invites, made);
        QVERIFY(!made);
        QVERIFY(link.startsWith(u"velmorix://chat-invite/"_s));
        // Walks over copies and changes the stored invitation through its id. An invitation
        // without an email is a link, so afterwards no live link is left and the next call has to
        // make one.
        for (auto invite : invites.invites())
            if (!invite.email)
                invites.invite(invite.id)->state = u"revoked"_s;
        QVERIFY(!demo::guestInviteLink(backend.auth, backend.chats, invites, made).isEmpty());
        QVERIFY(made);
        // The two seeded invitations plus the new link; the revoked one stays in the list.
        QCOMPARE(invites.invites().size(), 3);
    }

    void aNewFileGetsAccountsAndChats() {
        DevBackend backend;
        QVERIFY(backend.load(Json::object()));
        QVERIFY(backend.auth.hasAccount(demo::newcomerEmail));
        const auto &colleague = backend.auth.account(demo::colleagueEmail);
        QCOMPARE(colleague.displayName, u"Демо Коллега"_s);
        QCOMPARE(colleague.password, std::optional<QString>(demo::password));
        QCOMPARE(colleague.workspaces.size(), 1);
        QCOMPARE(colleague.workspaces.first().id, demo::workspaceId);
        QCOMPARE(colleague.workspaces.first().role, u"member"_s);

        const auto chats = backend.pairChats();
        QCOMPARE(chats.size(), 4);
        QStringList types;
        for (const auto &chat : chats)
            types << chat.type;
        QCOMPARE(types.count(u"direct"_s), 1);
        QCOMPARE(types.count(u"group"_s), 2);
        QCOMPARE(types.count(u"channel"_s), 1);
        // Gathers owners from the groups only, leaving out the direct chat and the channel. Both
        // lists are sorted because the order of chats and ids is not part of the rule, and one
        // person owning both groups would fail the comparison.
        QStringList owners;
        for (const auto &chat : chats)
            for (const auto &member : chat.members)
                if (member.role == u"owner"_s && chat.type == u"group"_s)
                    owners << member.userId;
        owners.sort();
        QStringList both{backend.id(demo::demoEmail), backend.id(demo::colleagueEmail)};
        both.sort();
        QCOMPARE(owners, both); // a group owned by each
        const auto direct = backend.chats.directChatOf(
            demo::workspaceId, backend.id(demo::demoEmail), backend.id(demo::colleagueEmail));
        QVERIFY(direct);
        // Builds the row as the demo user sees it: the direct chat carries the other person's name
        // as its title, and the two unread messages are counted for this viewer.
        const Json row =
            backend.chats.rowFor(*backend.chats.chat(*direct), backend.id(demo::demoEmail));
        QCOMPARE(row.at("title").get<std::string>(), std::string("Демо Коллега"));
        QCOMPARE(row.at("unreadCount").get<int>(), 2);
    }

    void chatsSurviveARestart() {
        const QString path = m_dir.filePath(u"state.db"_s);
        QString chatId;
        Json before;
        {
            DevBackend backend;
            DevBackendStore store(path);
            QVERIFY(backend.load(store.load()));
            // A group the seeding does not know, so finding it later proves that the saved state
            // was read back and not simply seeded afresh.
            chatId = backend.chats.createGroup(demo::workspaceId, backend.id(demo::demoEmail),
                                               u"После рестарта"_s, {});
            before = backend.snapshot();
            store.save(before);
        }
        // Both the first backend and its store went out of scope above, so the path is opened
        // again only after the earlier store is destroyed.
        DevBackend restarted;
        DevBackendStore store(path);
        QVERIFY(!restarted.load(store.load()));
        QVERIFY(restarted.chats.chat(chatId));
        QCOMPARE(restarted.chats.chat(chatId)->title, u"После рестарта"_s);
        // Compares the whole state, so a field lost or altered on the way through the store fails
        // here even if the group itself came back.
        QVERIFY(restarted.snapshot() == before);
    }

    void anOlderFileIsSeededOnce() {
        DevBackend old;
        QVERIFY(old.load(Json::object()));
        // What a file of the previous version held: no colleague, no chats,
        // and an owner who could not manage the people of their workspace.
        Json saved = old.snapshot();
        saved.erase("chats");
        Json &accounts = saved["auth"]["accounts"];
        // Erasing invalidates the iterator, so the loop must stop right after it; one account per
        // email makes that enough.
        for (auto it = accounts.begin(); it != accounts.end(); ++it)
            if (it->at("email").get<std::string>() == demo::colleagueEmail.toStdString()) {
                accounts.erase(it);
                break;
            }
        for (Json &account : accounts)
            if (account.at("email").get<std::string>() == demo::demoEmail.toStdString())
                account["workspaces"][0]["capabilities"] =
                    Json::array({"workspace.members.read", "workspace.delete"});

        DevBackend upgraded;
        QVERIFY(upgraded.load(saved));
        QVERIFY(upgraded.auth.hasAccount(demo::colleagueEmail));
        QCOMPARE(upgraded.pairChats().size(), 4);
        // Completing the older file must give as many chats as a fresh one, neither fewer nor
        // duplicates.
        QCOMPARE(upgraded.chats.chatsIn(demo::workspaceId).size(),
                 old.chats.chatsIn(demo::workspaceId).size());
        // Sessions and accounts of the old file are kept.
        QCOMPARE(upgraded.id(demo::demoEmail), old.id(demo::demoEmail));
        // The saved owner held two capabilities and must now hold the full owner set. Sorting both
        // lists keeps their order out of the comparison.
        QStringList ownerHolds =
            upgraded.auth.account(demo::demoEmail).workspaces.first().capabilities;
        ownerHolds.sort();
        QStringList ownerCapabilities = test::FakeAuthBackend::ownerCapabilities();
        ownerCapabilities.sort();
        QCOMPARE(ownerHolds, ownerCapabilities);
        // The colleague, a plain member, gets the read capability alone, so the completion must
        // not hand owner rights to everyone.
        QCOMPARE(upgraded.auth.account(demo::colleagueEmail).workspaces.first().capabilities,
                 QStringList{u"workspace.members.read"_s});

        DevBackend again;
        QVERIFY(!again.load(upgraded.snapshot()));
        QCOMPARE(again.pairChats().size(), 4);
        // Loading a completed state again has to leave it exactly as it was, or each restart would
        // change the file.
        QVERIFY(again.snapshot() == upgraded.snapshot());
    }

    // The home screen's demo list: every row form once, seeded once, and
    // added to a file that has only the first demo chats.
    void theHomeListShowsEveryRowForm() {
        DevBackend backend;
        QVERIFY(backend.load(Json::object()));
        // The conversations come with the messages, once.
        QVERIFY(demo::seedHomeDemoMessages(backend.auth, backend.chats, backend.messages));
        QVERIFY(!demo::seedHomeDemoMessages(backend.auth, backend.chats, backend.messages));
        const QString me = backend.id(demo::demoEmail);
        int pinned = 0, muted = 0, archived = 0, mentioned = 0, crowded = 0, silent = 0;
        QSet<QString> types;
        QSet<QString> peers;
        const auto chats = backend.chats.chatsIn(demo::workspaceId);
        // The bounds include threads, which the loop below counts separately and keeps out of the
        // row checks.
        QVERIFY2(chats.size() >= 28 && chats.size() <= 34,
                 qPrintable(QString::number(chats.size())));
        int threads = 0, drafts = 0;
        for (const auto &chat : chats) {
            if (chat.type == u"thread"_s) {
                ++threads;
                continue;
            }
            const Json row = backend.chats.rowFor(chat, me);
            // The draft field may be absent or hold something other than an object, and neither
            // counts as a draft.
            drafts += row.contains("draft") && row.at("draft").is_object();
            const auto *member = chat.member(me);
            QVERIFY(member);
            types.insert(chat.type);
            pinned += member->pinned;
            muted += member->muted;
            archived += member->archived;
            mentioned += member->mentionCount > 0;
            crowded += member->unreadCount > 99;
            silent += chat.lastMessage.is_null();
            // Every chat that gets this far has the demo user as a member, so this set ends up
            // holding that user and everyone they have a direct chat with.
            if (chat.type == u"direct"_s)
                for (const auto &m : chat.members)
                    peers.insert(m.userId);
        }
        QCOMPARE(types, (QSet<QString>{u"direct"_s, u"group"_s, u"channel"_s}));
        QCOMPARE(threads, 3);
        QCOMPARE(drafts, 1);
        QVERIFY(pinned >= 3);
        QVERIFY(muted >= 3);
        QCOMPARE(archived, 2);
        QVERIFY(mentioned >= 2);
        QCOMPARE(crowded, 1);
        QCOMPARE(silent, 1); // a direct chat without messages
        // Counts people of the demo workspace with whom no direct chat exists yet. The demo user
        // is already among the peers and is not counted.
        int withoutDirect = 0;
        for (const auto &account : backend.auth.accounts())
            if (!account.workspaces.isEmpty() &&
                account.workspaces.first().id == demo::workspaceId &&
                !peers.contains(account.userId))
                ++withoutDirect;
        QVERIFY(withoutDirect >= 3);

        // Once only; a file with the first demo chats alone gets it once.
        DevBackend again;
        QVERIFY(!again.load(backend.snapshot()));
        QCOMPARE(again.chats.chatsIn(demo::workspaceId).size(), chats.size());
        // Cuts the state back to small chats: those with more than two members go, and so does one
        // further chat picked out by its title. Loading it must then report an addition and end
        // with more chats than were kept.
        Json older = backend.snapshot();
        Json kept = Json::array();
        for (const Json &chat : older["chats"]["chats"])
            if (chat.at("members").size() <= 2 &&
                chat.at("title").get<std::string>() != "Дизайн интерфейса")
                kept.push_back(chat);
        older["chats"]["chats"] = kept;
        DevBackend upgraded;
        QVERIFY(upgraded.load(older));
        QVERIFY(std::size_t(upgraded.chats.chatsIn(demo::workspaceId).size()) > kept.size());
    }

    // The demo rooms: an open one, a recorded one with a long history, a
    // disabled one and the demo group's own; an older file that has the
    // first two gets the rest, and nothing is added twice.
    void gazebosAreSeededAndCompleted() {
        DevBackend backend;
        QVERIFY(backend.load(Json::object()));
        test::FakeGazebosBackend gazebos(backend.http, backend.auth, backend.hub);
        // These two rooms are added by hand to play the older state. The call below must recognise
        // them and add only the other two, which gives the four expected.
        const QString open = gazebos.addGazebo(demo::workspaceId, u"Общая комната"_s, 0);
        const QString recorded = gazebos.addGazebo(demo::workspaceId, u"Переговорная"_s, 1, true);
        QVERIFY(demo::ensureDemoGazebos(backend.chats, gazebos));
        QVERIFY(!demo::ensureDemoGazebos(backend.chats, gazebos));

        QCOMPARE(gazebos.gazeboIds().size(), 4);
        QCOMPARE(demo::colleagueRoom(gazebos), open);
        // The long history is expected in a room that was there before the demo rooms were
        // completed.
        QCOMPARE(gazebos.sessionCount(recorded), 55);
        QString group;
        QString disabled;
        // Ids are made at run time, so the two added rooms are found by their fields. A room with
        // a string as chatId belongs to a chat; the key must be present in each room, since it is
        // read from a const object.
        for (const QString &id : gazebos.gazeboIds()) {
            const Json wire = *gazebos.gazebo(id);
            if (wire["chatId"].is_string())
                group = id;
            if (wire["status"] == "disabled")
                disabled = id;
        }
        QVERIFY(gazebos.gazebo(disabled)->at("title") == "Архив");
        QVERIFY(gazebos.gazebo(group)->at("title") == "Команда");
        QVERIFY(gazebos.gazebo(group)->at("recordingEnabled") == true);
        QCOMPARE(gazebos.sessionCount(group), 3);

        // A restart keeps them all.
        test::FakeGazebosBackend again(backend.http, backend.auth, backend.hub);
        // The second instance shares the fakes but starts from the snapshot alone, so a false
        // answer below shows that the snapshot holds all that the completion looks for.
        again.restore(gazebos.snapshot());
        QVERIFY(!demo::ensureDemoGazebos(backend.chats, again));
    }
};

// Nothing here handles images or windows, so a core application without the GUI is enough.
QTEST_GUILESS_MAIN(TestDevBackendDemo)
#include "test_dev_backend_demo.moc"
