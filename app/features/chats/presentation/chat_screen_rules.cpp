/*
 * Stateless rules that turn group and member records into Russian labels and menu entries for the
 * chat screens. memberMenu() decides which actions apply and labelOf() words each one, so
 * permissions and texts can change separately.
 */
#include "chat_screen_rules.h"

#include "features/workspace/presentation/invite_card_rules.h"

using namespace Qt::StringLiterals;

namespace velmorix {

QString identitySubtitle(const GroupChatDetails &details) {
    if (details.accessType == u"public")
        return u"Публичная"_s;
    const std::int64_t count = details.memberCount;
    // Russian plurals look at the last two digits first: 11 to 14 keep "участников" whatever the
    // last digit. So 112 gives "112 участников", while 21 gives "21 участник" and 103 gives "103
    // участника".
    const std::int64_t lastTwo = count % 100;
    const std::int64_t last = count % 10;
    QString word = u"участников"_s;
    if (lastTwo < 11 || lastTwo > 14) {
        if (last == 1)
            word = u"участник"_s;
        else if (last >= 2 && last <= 4)
            word = u"участника"_s;
    }
    return QString::number(count) + u' ' + word;
}

QString labelOf(MemberMenuEntry entry) {
    switch (entry) {
    case MemberMenuEntry::makeAdmin:
        return u"Сделать администратором"_s;
    case MemberMenuEntry::removeAdmin:
        return u"Снять администратора"_s;
    case MemberMenuEntry::makeOwner:
        return u"Сделать владельцем"_s;
    case MemberMenuEntry::remove:
        return u"Исключить"_s;
    }
    return {};
}

std::vector<MemberMenuEntry> memberMenu(const ChatMember &member, bool isSelf,
                                        const GroupCapabilities &capabilities) {
    std::vector<MemberMenuEntry> entries;
    if (isSelf)
        return entries;
    const bool owner = member.isOwner();
    const bool admin = member.isAdmin();
    // Guests can be made neither admin nor owner. An ordinary member may get both entries, and an
    // admin who is not the owner can still be offered ownership below.
    if (capabilities.manageAdmins && !member.guest && !owner && !admin)
        entries.push_back(MemberMenuEntry::makeAdmin);
    if (capabilities.manageAdmins && admin)
        entries.push_back(MemberMenuEntry::removeAdmin);
    if (capabilities.transferOwnership && !member.guest && !owner)
        entries.push_back(MemberMenuEntry::makeOwner);
    // A per-member answer wins in both directions: false hides the entry despite removeMembers,
    // and true offers it even for an owner. The `!owner` test belongs to the fallback branch only.
    const bool removable =
        member.mayBeRemoved ? *member.mayBeRemoved : capabilities.removeMembers && !owner;
    if (removable)
        entries.push_back(MemberMenuEntry::remove);
    return entries;
}

QString roleLabel(const QString &role) {
    if (role == u"owner")
        return u"Владелец"_s;
    if (role == u"admin")
        return u"Администратор"_s;
    // An empty or unfamiliar role, or one in different letter case, reads as a plain member.
    return u"Участник"_s;
}

bool guestEmailPlausible(const QString &email) {
    // The workspace invitation form reads addresses by the same rule; an
    // empty address is "ready" there (a link) but not plausible here.
    return !email.trimmed().isEmpty() && InviteCardRules::createReady(email);
}

} // namespace velmorix
