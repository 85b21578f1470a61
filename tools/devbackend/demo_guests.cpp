/*
 * Builds a private group with a guest from another workspace and its invitations, then hands out a
 * usable link to it on request. The group, found by type and title, is the only sign that seeding
 * was done, so the link function gives an empty string until the seeding has run. Both work on the
 * same fakes, and the link function reuses an invitation before it makes one.
 */
#include "demo_guests.h"

#include "demo_data.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_chats_backend.h"
#include "fakes/fake_invites_backend.h"

using namespace Qt::StringLiterals;

namespace velmorix::demo {

namespace {

QString guestsGroup(const test::FakeChatsBackend &chats) {
    for (const auto &chat : chats.chatsIn(workspaceId))
        if (chat.type == u"group" && chat.title == guestsGroupTitle)
            return chat.id;
    return {};
}

} // namespace

bool seedGuestInvitations(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                          test::FakeInvitesBackend &invites) {
    if (!auth.hasAccount(demoEmail) || !auth.hasAccount(colleagueEmail) ||
        !guestsGroup(chats).isEmpty())
        return false;
    const QString demo = auth.account(demoEmail).userId;
    const QString colleague = auth.account(colleagueEmail).userId;
    const QString group = chats.createGroup(workspaceId, demo, guestsGroupTitle, {colleague},
                                            u"group"_s, u"private"_s);
    chats.postMessage(group, demo, u"Сюда зовём подрядчиков гостями."_s);
    // A guest from another workspace, who came in through an earlier link.
    if (!auth.hasAccount(guestEmail)) {
        // The account must exist before its workspace can be renamed, since the name is changed in
        // place on the account's first workspace.
        auth.addDemoAccount(guestEmail, password, u"Павел Подрядчиков"_s, u"ws-partner"_s);
        auth.account(guestEmail).workspaces.first().name = u"Подрядчик"_s;
    }
    // Stands outside the check above, so a guest account already in the state joins the new group
    // as well.
    chats.addMember(group, auth.account(guestEmail).userId);
    // No email makes this the link that guestInviteLink can return; the next one has an address
    // and is skipped there.
    invites.createGroupInvite(workspaceId, group, demo, std::nullopt, u"Для подрядчика"_s);
    invites.createGroupInvite(workspaceId, group, demo, u"partner@example.com"_s);
    return true;
}

QString guestInviteLink(test::FakeAuthBackend &auth, test::FakeChatsBackend &chats,
                        test::FakeInvitesBackend &invites, bool &made) {
    made = false;
    const QString group = guestsGroup(chats);
    if (group.isEmpty() || !auth.hasAccount(demoEmail))
        return {};
    // A missing maxUses means no limit; with a limit of 3, an invitation used twice still
    // qualifies and one used three times does not.
    for (const auto &invite : invites.invites())
        if (invite.chatId == group && !invite.email && invite.state == u"active" &&
            invite.expiresAt > systemNow() &&
            (!invite.maxUses || invite.usedCount < *invite.maxUses))
            return test::FakeInvitesBackend::linkOf(invite);
    made = true;
    return test::FakeInvitesBackend::linkOf(
        invites.createGroupInvite(workspaceId, group, auth.account(demoEmail).userId));
}

} // namespace velmorix::demo
