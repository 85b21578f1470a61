#include "demo_data.h"

#include "demo_home_data.h"
#include "support/fake_auth_backend.h"
#include "support/fake_chats_backend.h"
#include "support/fake_messages_backend.h"
#include "support/fake_workspaces_backend.h"

using namespace Qt::StringLiterals;

namespace velmorix::demo {
namespace {

void seedAccounts(test::FakeAuthBackend &auth) {
    auth.addDemoAccount(demoEmail, password, u"Демо Пользователь"_s, workspaceId);
    auth.account(demoEmail).workspaces.first().name = u"Демо"_s;
    auth.addDemoAccount(newcomerEmail, password, u"Новый Пользователь"_s);
    auth.account(newcomerEmail).workspaces.clear();
}

// The second member of the demo workspace; answers whether it was added.
bool ensureColleague(test::FakeAuthBackend &auth) {
    if (auth.hasAccount(colleagueEmail) || !auth.hasAccount(demoEmail))
        return false;
    auth.addDemoAccount(colleagueEmail, password, u"Демо Коллега"_s, workspaceId);
    test::FakeAuthBackend::Workspace &workspace = auth.account(colleagueEmail).workspaces.first();
    workspace.name = u"Демо"_s;
    workspace.role = u"member"_s;
    workspace.capabilities = {u"workspace.members.read"_s};
    return true;
}

void seedChats(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats) {
    if (!auth.hasAccount(demoEmail) || !auth.hasAccount(colleagueEmail))
        return;
    const QString demo = auth.account(demoEmail).userId;
    const QString colleague = auth.account(colleagueEmail).userId;
    const QString direct = chats.ensureDirect(workspaceId, demo, colleague);
    const QString team =
        chats.createGroup(workspaceId, demo, u"Команда"_s, {colleague}, u"group"_s, u"public"_s);
    const QString ideas = chats.createGroup(workspaceId, colleague, u"Идеи и предложения"_s, {demo},
                                            u"group"_s, u"private"_s);
    const QString news =
        chats.createGroup(workspaceId, demo, u"Новости"_s, {colleague}, u"channel"_s, u"public"_s);
    chats.postMessage(news, demo, u"Добро пожаловать в демо-пространство!"_s);
    chats.postMessage(team, demo, u"Всем привет! Созвон в 11:00."_s);
    chats.postMessage(team, colleague, u"Буду, спасибо."_s);
    chats.postMessage(ideas, colleague, u"Предлагаю обсудить новый дизайн списка чатов."_s);
    chats.postMessage(direct, colleague, u"Привет! Посмотришь мой черновик?"_s);
    chats.postMessage(direct, colleague, u"Он в общей папке."_s);
}

} // namespace

Json snapshotOf(const test::FakeAuthBackend &auth, const test::FakeWorkspacesBackend &workspaces,
                const test::FakeChatsBackend &chats) {
    return Json{{"auth", auth.snapshot()},
                {"workspaces", workspaces.snapshot()},
                {"chats", chats.snapshot()}};
}

bool loadDemoState(const Json &saved, test::FakeAuthBackend &auth,
                   test::FakeWorkspacesBackend &workspaces, test::FakeChatsBackend &chats) {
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
    bool added = ensureColleague(auth);
    if (const Json *state = findField(saved, "chats")) {
        chats.restore(*state);
    } else {
        // Files from before chats existed get the demo chats once.
        seedChats(auth, chats);
        added = true;
    }
    return seedHomeDemo(auth, chats) || added;
}

void addDemoPages(test::FakeMessagesBackend &messages) {
    messages.addPage(demoPageName, u"Velmorix — командный мессенджер"_s,
                     u"Демо-страница локального бэкенда: из неё собирается превью ссылки."_s);
}

bool loadDemoMessages(const QList<Json> &rows, test::FakeAuthBackend &auth,
                      const test::FakeChatsBackend &chats, test::FakeMessagesBackend &messages) {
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
    messages.post(*direct, demo, u"Конечно, пришли ссылку."_s,
                  fromStd(draft.value("id", std::string())));
    const Json link = messages.post(*direct, colleague,
                                    u"Вот он: "_s + messages.pageUrl(demoPageName).toString() +
                                        u" — и спасибо!"_s);
    messages.react(*direct, fromStd(link.value("id", std::string())), demo, u"👍"_s);

    const QString mentioned = u"@Демо Коллега"_s;
    const QString call = mentioned + u", созвон в 11:00 — ссылку пришлю."_s;
    const Json mentions = {
        {"version", 1},
        {"mentions",
         Json::array({{{"userId", toStd(colleague)}, {"start", 0}, {"end", mentioned.size()}}})}};
    const Json meeting = messages.post(team, demo, call, std::nullopt, mentions);
    const QString meetingId = fromStd(meeting.value("id", std::string()));
    messages.post(team, colleague, u"Буду, спасибо."_s, meetingId);
    messages.react(team, meetingId, colleague, u"🎉"_s);
    messages.pinMessage(team, meetingId, demo);
    return true;
}

} // namespace velmorix::demo
