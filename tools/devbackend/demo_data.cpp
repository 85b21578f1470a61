/*
 * Fills the fake backends with the demo accounts, chats, messages and administration data, or
 * restores them from a saved state. loadDemoState comes first, because the other seeders look up
 * the accounts and chats it provides and give up when these are missing. Most of the seeders check
 * for their own earlier result, so a repeated call does not double the data, and report whether
 * they added anything. The demo workspace id, the account addresses and the title of the team
 * group are what ties them together.
 */
#include "demo_data.h"

#include "demo_home_data.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_invites_backend.h"
#include "fakes/fake_messages_backend.h"
#include "fakes/fake_people_backend.h"
#include "fakes/fake_workspaces_backend.h"

using namespace Qt::StringLiterals;

namespace velmorix::demo {
namespace {

void seedAccounts(test::FakeAuthBackend &auth) {
    auth.addDemoAccount(demoEmail, password, u"Демо Пользователь"_s, workspaceId);
    // Relies on the account having been created with a workspace, as first() needs a non-empty
    // list.
    auth.account(demoEmail).workspaces.first().name = u"Демо"_s;
    auth.account(demoEmail).workspaces.first().capabilities =
        test::FakeAuthBackend::ownerCapabilities();
    auth.addDemoAccount(newcomerEmail, password, u"Новый Пользователь"_s);
    // The newcomer is meant to belong to no workspace, so whatever the account was created with is
    // removed.
    auth.account(newcomerEmail).workspaces.clear();
}

// The second member of the demo workspace; answers whether it was added.
bool ensureColleague(test::FakeAuthBackend &auth) {
    // Nothing happens when the colleague is already there, nor when the demo account is missing,
    // as in a state without the demo data.
    if (auth.hasAccount(colleagueEmail) || !auth.hasAccount(demoEmail))
        return false;
    auth.addDemoAccount(colleagueEmail, password, u"Демо Коллега"_s, workspaceId);
    test::FakeAuthBackend::Workspace &workspace = auth.account(colleagueEmail).workspaces.first();
    workspace.name = u"Демо"_s;
    workspace.role = u"member"_s;
    workspace.capabilities = {u"workspace.members.read"_s};
    return true;
}

// Files written when a workspace made in onboarding gave its owner no say
// over its people: every owner gets what an owner holds.
bool ensureOwnersManage(test::FakeAuthBackend &auth) {
    const QStringList owner = test::FakeAuthBackend::ownerCapabilities();
    bool changed = false;
    for (const auto &account : auth.accounts())
        for (const auto &w : account.workspaces) {
            if (w.role != u"owner"_s)
                continue;
            // Works on a copy and appends just what is missing, so extra capabilities and their
            // order survive. Holding A where an owner holds A and B gives A, B; on the next run
            // nothing is missing and the copy equals the original, which skips the write.
            QStringList capabilities = w.capabilities;
            for (const QString &c : owner)
                if (!capabilities.contains(c))
                    capabilities << c;
            if (capabilities == w.capabilities)
                continue;
            // The loop's references are const, so the change goes through auth.account(), and the
            // workspace is found again by its id.
            for (auto &mine : auth.account(account.email).workspaces)
                if (mine.id == w.id)
                    mine.capabilities = capabilities;
            changed = true;
        }
    return changed;
}

void seedChats(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats) {
    if (!auth.hasAccount(demoEmail) || !auth.hasAccount(colleagueEmail))
        return;
    const QString demo = auth.account(demoEmail).userId;
    const QString colleague = auth.account(colleagueEmail).userId;
    // Later seeders look for this direct chat between the two accounts and for the group titled
    // "Команда" below. Renaming that group would leave them without a target, and they would
    // return without adding anything.
    const QString direct = chats.ensureDirect(workspaceId, demo, colleague);
    const QString team =
        chats.createGroup(workspaceId, demo, u"Команда"_s, {colleague}, u"group"_s, u"public"_s);
    const QString ideas = chats.createGroup(workspaceId, colleague, u"Идеи и предложения"_s, {demo},
                                            u"group"_s, u"private"_s);
    const QString news =
        chats.createGroup(workspaceId, demo, u"Новости"_s, {colleague}, u"channel"_s, u"public"_s);
    // These lines go to the chats backend. The history in the messages backend is filled
    // separately by loadDemoMessages, which repeats some of the same texts.
    chats.postMessage(news, demo, u"Добро пожаловать в демо-пространство!"_s);
    chats.postMessage(team, demo, u"Всем привет! Созвон в 11:00."_s);
    chats.postMessage(team, colleague, u"Буду, спасибо."_s);
    chats.postMessage(ideas, colleague, u"Предлагаю обсудить новый дизайн списка чатов."_s);
    chats.postMessage(direct, colleague, u"Привет! Посмотришь мой черновик?"_s);
    chats.postMessage(direct, colleague, u"Он в общей папке."_s);
}

} // namespace

// The keys must match those that loadDemoState looks up. Messages are not part of this state;
// loadDemoMessages receives them as separate rows.
Json snapshotOf(const test::FakeAuthBackend &auth, const test::FakeWorkspacesBackend &workspaces,
                const test::FakeChatsBackend &chats) {
    return Json{{"auth", auth.snapshot()},
                {"workspaces", workspaces.snapshot()},
                {"chats", chats.snapshot()}};
}

bool loadDemoState(const Json &saved, test::FakeAuthBackend &auth,
                   test::FakeWorkspacesBackend &workspaces, test::FakeChatsBackend &chats) {
    // With nothing saved, the order matters: the colleague is added once the demo account exists,
    // and the chats need both.
    if (saved.empty()) {
        seedAccounts(auth);
        ensureColleague(auth);
        seedChats(auth, chats);
        seedHomeDemo(auth, chats);
        return true;
    }
    if (const Json *state = findField(saved, "auth"))
        auth.restore(*state);
    if (const Json *state = findField(saved, "workspaces"))
        workspaces.restore(*state);
    // Runs after the restore, since it has to see the saved accounts. States saved without the
    // colleague gain one here, before the chats that need both people.
    bool added = ensureColleague(auth);
    // The call comes before `|| added` so that it runs even when the colleague was just added; the
    // return below does the same.
    added = ensureOwnersManage(auth) || added;
    if (const Json *state = findField(saved, "chats")) {
        chats.restore(*state);
    } else {
        // Files from before chats existed get the demo chats once.
        seedChats(auth, chats);
        added = true;
    }
    // True means that the state now holds more than was saved, even if just one of the steps
    // changed something.
    return seedHomeDemo(auth, chats) || added;
}

void addDemoPages(test::FakeMessagesBackend &messages) {
    // The links posted by loadDemoMessages and by the showcase group point to this page, by the
    // same name.
    messages.addPage(demoPageName, u"Velmorix — командный мессенджер"_s,
                     u"Демо-страница локального бэкенда: из неё собирается превью ссылки."_s);
}

bool loadDemoMessages(const QList<Json> &rows, test::FakeAuthBackend &auth,
                      const test::FakeChatsBackend &chats, test::FakeMessagesBackend &messages) {
    // Saved rows replace the demo conversation entirely. The answer is false because restoring
    // adds nothing new.
    if (!rows.isEmpty()) {
        messages.restoreRows(rows);
        return false;
    }
    if (!auth.hasAccount(demoEmail) || !auth.hasAccount(colleagueEmail))
        return false;
    const QString demo = auth.account(demoEmail).userId;
    const QString colleague = auth.account(colleagueEmail).userId;
    const auto direct = chats.directChatOf(workspaceId, demo, colleague);
    QString team;
    for (const auto &chat : chats.chatsIn(workspaceId))
        if (chat.title == u"Команда")
            team = chat.id;
    if (!direct || team.isEmpty())
        return false;

    const Json draft = messages.post(*direct, colleague, u"Привет! Посмотришь мой черновик?"_s);
    // The third argument makes this a reply: it is the id of the message just posted, or an empty
    // string if the result has none.
    messages.post(*direct, demo, u"Конечно, пришли ссылку."_s,
                  fromStd(draft.value("id", std::string())));
    const Json link = messages.post(*direct, colleague,
                                    u"Вот он: "_s + messages.pageUrl(demoPageName).toString() +
                                        u" — и спасибо!"_s);
    messages.react(*direct, fromStd(link.value("id", std::string())), demo, u"👍"_s);

    // The mention's range is taken from the same string that opens the message, so the two cannot
    // drift apart. It covers 0 to 13, with the "@" included and the end exclusive.
    const QString mentioned = u"@Демо Коллега"_s;
    const QString call = mentioned + u", созвон в 11:00 — ссылку пришлю."_s;
    const Json mentions = {
        {"version", 1},
        {"mentions",
         Json::array({{{"userId", toStd(colleague)}, {"start", 0}, {"end", mentioned.size()}}})}};
    const Json meeting = messages.post(team, demo, call, std::nullopt, mentions);
    // One message takes the reply, the reaction and the pin, so its id is kept for all three.
    const QString meetingId = fromStd(meeting.value("id", std::string()));
    messages.post(team, colleague, u"Буду, спасибо."_s, meetingId);
    messages.react(team, meetingId, colleague, u"🎉"_s);
    messages.pinMessage(team, meetingId, demo);
    return true;
}

bool seedAdministration(test::FakeAuthBackend &auth, test::FakePeopleBackend &people,
                        test::FakeInvitesBackend &invites) {
    static const QString studioId = u"ws-studio"_s;
    static const QString archiveId = u"ws-archive"_s;
    if (!auth.hasAccount(demoEmail))
        return false;
    // A reference into the stored account, good until accounts are added further down, as that may
    // move them. Both new workspaces are therefore appended before the member loop starts.
    auto &demoWorkspaces = auth.account(demoEmail).workspaces;
    // The studio workspace marks a finished run: if it is there, none of the members or
    // invitations are created again.
    for (const auto &w : demoWorkspaces)
        if (w.id == studioId)
            return false;
    const QStringList manage = test::FakeAuthBackend::ownerCapabilities();
    for (auto &w : demoWorkspaces)
        if (w.id == workspaceId)
            w.capabilities = manage;
    test::FakeAuthBackend::Workspace studio{studioId, u"Студия"_s, u"owner"_s, manage, false};
    test::FakeAuthBackend::Workspace archive{archiveId, u"Архив 2024"_s, u"owner"_s, manage, true};
    // Counted from the moment of seeding, so a state restored later has fewer days left.
    archive.purgeAt = systemNow() + std::chrono::days(12);
    demoWorkspaces << studio << archive;

    static const char16_t *const first[] = {u"Алексей", u"Мария", u"Иван",   u"Ольга",
                                            u"Дмитрий", u"Елена", u"Сергей", u"Наталья",
                                            u"Павел",   u"Анна",  u"Игорь",  u"Татьяна"};
    static const char16_t *const last[] = {u"Смирнов", u"Кузнецова", u"Попов", u"Волкова",
                                           u"Соколов"};
    constexpr int extra = 57;
    QString inactive;
    for (int i = 0; i < extra; ++i) {
        // Numbers are padded to two digits, from member01 to member57. An address that already
        // exists is skipped and keeps its data.
        const QString email = u"member%1@velmorix.local"_s.arg(i + 1, 2, 10, QChar(u'0'));
        if (auth.hasAccount(email))
            continue;
        // The first name changes with each member and the last name after every twelve: member 1
        // gets first[0] and last[0], member 14 gets first[1] and last[1]. That allows 60 distinct
        // pairs, enough for the 57 members.
        const QString name =
            QString::fromUtf16(first[i % 12]) + u' ' + QString::fromUtf16(last[(i / 12) % 5]);
        auth.addDemoAccount(email, password, name, workspaceId);
        auto &w = auth.account(email).workspaces.first();
        w.name = u"Демо"_s;
        w.role = i == 0 ? u"admin"_s : u"member"_s;
        w.capabilities = {u"workspace.members.read"_s};
        // Stays empty if this account already existed, and then the membership change after the
        // loop is skipped.
        if (i == 1)
            inactive = auth.account(email).userId;
    }
    if (!inactive.isEmpty())
        people.setMembership(workspaceId, inactive,
                             {u"inactive"_s, systemNow() - std::chrono::days(3), 2});
    // Adding accounts may move them: look the demo account up again.
    for (auto &w : auth.account(demoEmail).workspaces)
        if (w.id == workspaceId)
            w.memberCount = extra + 2;

    // Invitation links in every state.
    const QString demo = auth.account(demoEmail).userId;
    invites.createWorkspaceInvite(workspaceId, demo);
    invites.createWorkspaceInvite(workspaceId, demo, 5);
    // Creating an invitation cannot give it a past, so the used, revoked, expired and exhausted
    // ones are created normally and then edited in place through the pointer, once it is known not
    // to be null.
    if (auto *used = invites.invite(invites.createWorkspaceInvite(workspaceId, demo, 5).id))
        used->usedCount = 2;
    invites.createWorkspaceInvite(workspaceId, demo, 1, u"guest@example.com"_s);
    if (auto *revoked = invites.invite(invites.createWorkspaceInvite(workspaceId, demo).id)) {
        revoked->state = u"revoked"_s;
        revoked->revokedAt = systemNow() - std::chrono::days(1);
    }
    // Just the date is moved into the past here; unlike the revoked and exhausted invitations,
    // this one keeps the state it was created with.
    if (auto *expired = invites.invite(invites.createWorkspaceInvite(workspaceId, demo).id))
        expired->expiresAt = systemNow() - std::chrono::days(2);
    if (auto *spent = invites.invite(invites.createWorkspaceInvite(workspaceId, demo, 1).id)) {
        spent->usedCount = 1;
        spent->state = u"exhausted"_s;
    }
    return true;
}

bool ensureDemoGroupExtras(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                           test::FakeMessagesBackend &messages) {
    if (!auth.hasAccount(demoEmail) || !auth.hasAccount(colleagueEmail))
        return false;
    const QString demo = auth.account(demoEmail).userId;
    const QString colleague = auth.account(colleagueEmail).userId;
    QString team;
    const auto all = chats.chatsIn(workspaceId);
    for (const auto &chat : all)
        if (chat.type == u"group" && chat.title == u"Команда")
            team = chat.id;
    if (team.isEmpty())
        return false;
    // A thread under the team group, whoever started it, counts as done, which keeps a second call
    // from posting the two messages again.
    for (const auto &chat : all)
        if (chat.type == u"thread" && chat.parentChatId == team)
            return false;

    const Json plan = messages.post(team, colleague, u"Обсудим план релиза в ветке?"_s);
    // A thread hangs on an existing message, so that message is posted first and its id passed on.
    const QString open = chats.createThread(team, fromStd(plan.value("id", std::string())),
                                            colleague, u"План релиза"_s);
    // The colleague started this thread, so the demo user is added explicitly.
    chats.addMember(open, demo);
    const Json retro = messages.post(team, demo, u"Итоги ретро — в ветке, она уже закрыта."_s);
    chats.createThread(team, fromStd(retro.value("id", std::string())), demo, u"Ретро"_s, true);

    return true;
}

} // namespace velmorix::demo

namespace velmorix::demo {

// Tops the demo user's list up to `count` instead of adding that many. With 4 chats and a count of
// 6 it creates "Группа 5" and "Группа 6" and returns 2; with 6 or more it creates none.
int seedBulkChats(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats, int count) {
    if (!auth.hasAccount(demoEmail))
        return 0;
    const QString demo = auth.account(demoEmail).userId;
    int have = 0;
    for (const auto &chat : chats.chatsIn(workspaceId)) {
        const auto *member = chat.member(demo);
        // The condition adds 0 or 1. Chats without the demo user, those the user archived and
        // threads do not count, and the null test has to come before `archived` is read.
        have += member && !member->archived && chat.type != u"thread"_s;
    }
    int added = 0;
    for (int n = have + 1; n <= count; ++n, ++added)
        chats.createGroup(workspaceId, demo, u"Группа %1"_s.arg(n), {}, u"group"_s, u"private"_s);
    return added;
}

} // namespace velmorix::demo
