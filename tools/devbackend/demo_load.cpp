/*
 * Produces bulk data up to a requested size: numbered accounts with direct chats, and one group
 * with a long run of messages. Both functions count or look up what exists and add only the
 * difference, so they can be repeated with a larger number. Run the account seeding first, because
 * the group takes its members from those accounts at the moment it is created and is not extended
 * later.
 */
#include "demo_load.h"

#include "demo_data.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_messages_backend.h"

using namespace Qt::StringLiterals;

namespace velmorix::demo {

namespace {

const QString longChatTitle = u"Длинная история"_s;
constexpr int longChatLoadMembers = 8;

QString loadEmail(int n) {
    return u"load-%1@velmorix.local"_s.arg(n);
}

} // namespace

int seedLoadUsers(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats, int count) {
    if (!auth.hasAccount(demoEmail))
        return 0;
    const QString demo = auth.account(demoEmail).userId;
    int added = 0;
    for (int n = 1; n <= count; ++n) {
        const QString email = loadEmail(n);
        // Existing accounts are skipped and not counted: with 10 present, a count of 25 adds 15
        // and returns 15.
        if (auth.hasAccount(email))
            continue;
        auth.addDemoAccount(email, password, u"Нагрузка %1"_s.arg(n), workspaceId);
        test::FakeAuthBackend::Workspace &workspace = auth.account(email).workspaces.first();
        workspace.name = u"Демо"_s;
        workspace.role = u"member"_s;
        chats.ensureDirect(workspaceId, demo, auth.account(email).userId);
        ++added;
    }
    return added;
}

int seedLongChat(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                 test::FakeMessagesBackend &messages, int count) {
    if (count <= 0 || !auth.hasAccount(demoEmail))
        return 0;
    const QString demo = auth.account(demoEmail).userId;
    QString chat;
    for (const auto &c : chats.chatsIn(workspaceId))
        if (c.type == u"group" && c.title == longChatTitle)
            chat = c.id;
    if (chat.isEmpty()) {
        QStringList members;
        // Load accounts that do not exist yet are left out, so the group may start with fewer than
        // eight of them.
        for (int n = 1; n <= longChatLoadMembers; ++n)
            if (auth.hasAccount(loadEmail(n)))
                members << auth.account(loadEmail(n)).userId;
        chat = chats.createGroup(workspaceId, demo, longChatTitle, members);
    }
    int have = 0;
    // The comparison adds 1 or 0, so events of other types do not count towards the total.
    for (const Json &event : messages.events(chat))
        have += event.value("type", std::string()) == "message.created";
    // Writers are the group's actual members, read back from the fake, so a group from an earlier
    // run works as well.
    const QStringList writers = [&] {
        QStringList ids;
        if (const auto *c = chats.chat(chat))
            for (const auto &member : c->members)
                ids << member.userId;
        return ids;
    }();
    int added = 0;
    // Numbering continues from what is there: with 40 messages and a count of 100 it posts 41 to
    // 100 and returns 60. The remainder picks the writer in turn; with nine members, message 9
    // goes to index 0.
    for (int n = have + 1; n <= count; ++n, ++added)
        messages.post(chat, writers.at(n % writers.size()),
                      u"Сообщение %1 из длинной истории"_s.arg(n));
    return added;
}

} // namespace velmorix::demo
