#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "core/presence_status.h"
#include "features/chats/domain/chat_list_item.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace velmorix {

// One person or bot in a group. Optional members that are absent or of
// another type take their defaults; only a missing user id fails.
struct ChatMember {
    QString userId;
    std::optional<QString> avatarUrl;
    std::optional<Instant> joinedAt;
    bool guest = false;
    // None when the answer had no presence object.
    std::optional<PresenceStatus> presence;
    std::optional<Instant> lastSeenAt;
    bool maySendDirectMessage = false;
    // True, false or not stated.
    std::optional<bool> mayBeRemoved;
    QString displayName;
    QString role = QStringLiteral("member");

    // Raises FormatException("chat member without a userId").
    [[nodiscard]] static ChatMember fromJson(const Json &object);

    struct Changes {
        std::optional<QString> role;
        std::optional<PresenceStatus> presence;
        std::optional<Instant> lastSeenAt; // none keeps the old time
        bool clearLastSeenAt = false;
    };
    [[nodiscard]] ChatMember copyWith(const Changes &changes) const;

    [[nodiscard]] bool isOwner() const { return role == u"owner"; }
    [[nodiscard]] bool isAdmin() const { return role == u"admin"; }

    // The roster order: owner, administrators, everyone else, each by the
    // lower-cased display name. Negative when `a` comes first.
    [[nodiscard]] static int compare(const ChatMember &a, const ChatMember &b);
};

struct ChatMemberPage {
    std::vector<ChatMember> items;
    std::optional<QString> nextCursor; // an empty text stays an empty cursor

    // `items` must be an array ("members response without items").
    [[nodiscard]] static ChatMemberPage fromJson(const Json &object);
};

// What the signed-in member may do in a group.
struct GroupCapabilities {
    bool edit = false;
    bool addMembers = false;
    bool removeMembers = false;
    bool manageAdmins = false;
    bool pinMessages = false;
    bool transferOwnership = false;
    bool deleteGroup = false; // JSON key "delete"
    bool manageGazebo = false;
    bool leave = false;
    bool readInvites = false;
    bool inviteGuests = false;
    bool removeGuests = false;
    bool changeAccessType = false;
    bool forwardMessages = false;

    // Each flag is true only for the boolean true under its key, except
    // `manageGazebo` (absent: the value of `edit`) and `forwardMessages`
    // (true unless it is the boolean false). Without an object every flag is
    // false but `forwardMessages`.
    [[nodiscard]] static GroupCapabilities fromJson(const Json *object);
    // While no details are loaded: every flag false.
    [[nodiscard]] static GroupCapabilities none() { return {}; }

    bool operator==(const GroupCapabilities &) const = default;
};

// One group as the signed-in member sees it (the `chat` object of
// GET /v1/chats/{id}).
struct GroupChatDetails {
    bool external = false;
    QString id;
    QString title;
    std::optional<QString> description;
    std::optional<QString> avatarUrl;
    QString accessType = QStringLiteral("private");
    QString role = QStringLiteral("member");
    std::int64_t memberCount = 0;
    std::optional<std::int64_t> onlineCount;
    GroupCapabilities capabilities;

    // Raises FormatException("group details without an id").
    [[nodiscard]] static GroupChatDetails fromJson(const Json &object);
    [[nodiscard]] GroupChatDetails copyWith(std::int64_t newMemberCount) const;
};

// Threads of a chat, or the threads the user follows.
struct ThreadPage {
    std::vector<ChatListItem> items;
    std::optional<QString> nextCursor; // only a non-empty text counts

    // `items` must be an array ("thread page without items").
    [[nodiscard]] static ThreadPage fromJson(const Json &object);
};

} // namespace velmorix
