/*
 * Reads group members, group details, capabilities and pages of members or threads from JSON, and
 * orders members for the roster. Ids and the `items` arrays are required and raise FormatException
 * when missing; most other fields fall back to a default, so a partial answer still yields a
 * record. GroupChatDetails passes its nested object to GroupCapabilities, and the pages pass each
 * object entry to ChatMember or ChatListItem, whose exceptions end the whole page. The copyWith
 * methods leave the original untouched.
 */
#include "group_records.h"

#include "core/errors.h"
#include "features/chats/domain/json_reading.h"

#include <string_view>

namespace velmorix {
namespace {

// A lower rank sorts first. Any role text other than "owner" and "admin", unknown ones included,
// ranks as 2.
int rankOf(const ChatMember &member) {
    return member.isOwner() ? 0 : (member.isAdmin() ? 1 : 2);
}

// For permissions and marks where absence must count as a refusal.
bool isTrue(const Json &object, std::string_view key) {
    return boolField(object, key).value_or(false);
}

} // namespace

ChatMember ChatMember::fromJson(const Json &object) {
    auto userId = stringField(object, "userId");
    if (!userId || userId->isEmpty())
        throw FormatException("chat member without a userId");
    ChatMember member;
    member.userId = std::move(*userId);
    member.avatarUrl = stringField(object, "avatarUrl");
    member.joinedAt = chatjson::lenientTime(object, "joinedAt");
    member.guest = isTrue(object, "guest");
    // Without a presence object both the status and the last-seen time stay none. An object
    // without a status still goes to presenceFromWire, which decides what a missing status means.
    if (const Json *presence = findField(object, "presence"); presence && presence->is_object()) {
        const auto status = stringField(*presence, "status");
        member.presence =
            presenceFromWire(status ? std::optional<QStringView>(*status) : std::nullopt);
        member.lastSeenAt = chatjson::lenientTime(*presence, "lastSeenAt");
    }
    if (const Json *capabilities = findField(object, "capabilities");
        capabilities && capabilities->is_object()) {
        member.maySendDirectMessage = isTrue(*capabilities, "sendDirectMessage");
        // Kept as three states, unlike the flag above, so that a missing answer can be told from a
        // refusal.
        member.mayBeRemoved = boolField(*capabilities, "remove");
    }
    member.displayName = stringField(object, "displayName").value_or(QString());
    member.role = stringField(object, "role").value_or(QStringLiteral("member"));
    return member;
}

ChatMember ChatMember::copyWith(const Changes &changes) const {
    ChatMember copy = *this;
    if (changes.role)
        copy.role = *changes.role;
    if (changes.presence)
        copy.presence = changes.presence;
    // Clearing wins when a new time is given as well. The flag is needed because an empty
    // `lastSeenAt` already means no change.
    if (changes.clearLastSeenAt)
        copy.lastSeenAt.reset();
    else if (changes.lastSeenAt)
        copy.lastSeenAt = changes.lastSeenAt;
    return copy;
}

// The rank decides first: an owner against an administrator gives 0 - 1, so -1 whatever the names.
// Within a rank "Anna" and "anna" compare as 0, so the order of equal names is left to the sorting
// algorithm.
int ChatMember::compare(const ChatMember &a, const ChatMember &b) {
    const int byRank = rankOf(a) - rankOf(b);
    if (byRank != 0)
        return byRank < 0 ? -1 : 1;
    const int byName =
        QString::compare(a.displayName.toLower(), b.displayName.toLower(), Qt::CaseSensitive);
    return byName < 0 ? -1 : (byName > 0 ? 1 : 0);
}

// Entries that are not objects are dropped, but an object without a user id fails the page.
ChatMemberPage ChatMemberPage::fromJson(const Json &object) {
    const Json *items = findField(object, "items");
    if (!items || !items->is_array())
        throw FormatException("members response without items");
    ChatMemberPage page;
    page.items.reserve(items->size());
    for (const Json &entry : *items)
        if (entry.is_object())
            page.items.push_back(ChatMember::fromJson(entry));
    page.nextCursor = stringField(object, "nextCursor");
    return page;
}

// Takes a pointer so that the result of a field lookup can be passed straight in, null included.
// Forwarding is the one right that holds unless it is refused, so it is set here too.
GroupCapabilities GroupCapabilities::fromJson(const Json *object) {
    GroupCapabilities flags;
    if (!object || !object->is_object()) {
        flags.forwardMessages = true;
        return flags;
    }
    const Json &o = *object;
    // Must be read before `manageGazebo`, which falls back on it. With edit true and no
    // "manageGazebo" key both flags are true; with "manageGazebo" present but null, edit alone is
    // true.
    flags.edit = isTrue(o, "edit");
    flags.addMembers = isTrue(o, "addMembers");
    flags.removeMembers = isTrue(o, "removeMembers");
    flags.manageAdmins = isTrue(o, "manageAdmins");
    flags.pinMessages = isTrue(o, "pinMessages");
    flags.transferOwnership = isTrue(o, "transferOwnership");
    flags.deleteGroup = isTrue(o, "delete");
    // A present key decides by itself, whatever its value.
    flags.manageGazebo = o.contains("manageGazebo") ? isTrue(o, "manageGazebo") : flags.edit;
    flags.leave = isTrue(o, "leave");
    flags.readInvites = isTrue(o, "readInvites");
    flags.inviteGuests = isTrue(o, "inviteGuests");
    flags.removeGuests = isTrue(o, "removeGuests");
    flags.changeAccessType = isTrue(o, "changeAccessType");
    // A null or a value that is not a boolean counts as not stated and leaves forwarding allowed.
    flags.forwardMessages = boolField(o, "forwardMessages").value_or(true);
    return flags;
}

GroupChatDetails GroupChatDetails::fromJson(const Json &object) {
    auto id = stringField(object, "id");
    if (!id || id->isEmpty())
        throw FormatException("group details without an id");
    GroupChatDetails details;
    details.external = isTrue(object, "external");
    details.id = std::move(*id);
    details.title = stringField(object, "title").value_or(QString());
    details.description = stringField(object, "description");
    details.avatarUrl = stringField(object, "avatarUrl");
    details.accessType = stringField(object, "accessType").value_or(QStringLiteral("private"));
    details.role = stringField(object, "role").value_or(QStringLiteral("member"));
    // A missing member count becomes 0, while a missing online count stays none, so it can be told
    // from nobody being online.
    details.memberCount = intField(object, "memberCount").value_or(0);
    details.onlineCount = intField(object, "onlineCount");
    details.capabilities = GroupCapabilities::fromJson(findField(object, "capabilities"));
    return details;
}

// Replaces the count alone; role, capabilities and the rest carry over.
GroupChatDetails GroupChatDetails::copyWith(std::int64_t newMemberCount) const {
    GroupChatDetails copy = *this;
    copy.memberCount = newMemberCount;
    return copy;
}

ThreadPage ThreadPage::fromJson(const Json &object) {
    const Json *items = findField(object, "items");
    if (!items || !items->is_array())
        throw FormatException("thread page without items");
    ThreadPage page;
    page.items.reserve(items->size());
    for (const Json &row : *items)
        if (row.is_object())
            page.items.push_back(ChatListItem::fromJson(row));
    // An empty cursor is dropped here, whereas ChatMemberPage keeps it, so the two cannot be
    // tested for a next page in the same way.
    if (auto cursor = stringField(object, "nextCursor"); cursor && !cursor->isEmpty())
        page.nextCursor = std::move(cursor);
    return page;
}

} // namespace velmorix
