#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "core/presence_status.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

// One person of the current workspace as the directory, the profile and the
// member lists see them. Copies share one immutable body, and the `with…`
// copies answer the very same record when nothing changes: stores tell a
// real change from a repeated event by `isSameRecord`.
class WorkspaceUser final {
public:
    // Raises FormatException("user without an id") unless `id` is non-empty
    // text. Optional members of another JSON type read as absent.
    [[nodiscard]] static WorkspaceUser fromJson(const Json &object);

    [[nodiscard]] const QString &id() const { return d->id; }
    [[nodiscard]] const std::optional<QString> &displayName() const { return d->displayName; }
    [[nodiscard]] const std::optional<QString> &email() const { return d->email; }
    [[nodiscard]] bool emailVerified() const { return d->emailVerified; }
    [[nodiscard]] const std::optional<QString> &avatarUrl() const { return d->avatarUrl; }
    // The wire text ("owner", "admin", "member", …), unmapped.
    [[nodiscard]] const std::optional<QString> &role() const { return d->role; }
    [[nodiscard]] PresenceStatus presence() const { return d->presence; }
    [[nodiscard]] const std::optional<Instant> &lastSeenAt() const { return d->lastSeenAt; }
    [[nodiscard]] const std::optional<QString> &directChatId() const { return d->directChatId; }
    // The answer said whether a direct chat exists (the member was present,
    // also as null).
    [[nodiscard]] bool directChatKnown() const { return d->directChatKnown; }
    [[nodiscard]] const QString &firstName() const { return d->firstName; }
    [[nodiscard]] const std::optional<QString> &lastName() const { return d->lastName; }
    [[nodiscard]] const std::optional<QString> &jobTitle() const { return d->jobTitle; }
    [[nodiscard]] const std::optional<QString> &about() const { return d->about; }
    [[nodiscard]] std::int64_t profileVersion() const { return d->profileVersion; }

    // The display name, else the e-mail (both trimmed), else "Без имени".
    [[nodiscard]] QString title() const;
    // Neither a display name nor an e-mail that is not blank.
    [[nodiscard]] bool isAnonymous() const;
    // "WorkspaceUser(<id>)"
    [[nodiscard]] QString toString() const;

    // A presence update never clears the last-seen time.
    [[nodiscard]] WorkspaceUser withPresence(PresenceStatus status,
                                             std::optional<Instant> lastSeenAt = {}) const;
    [[nodiscard]] WorkspaceUser withRole(const QString &role) const;
    // Only a newer profile version applies; absent values clear the fields.
    [[nodiscard]] WorkspaceUser withProfile(std::optional<QString> avatarUrl,
                                            std::optional<QString> displayName,
                                            std::int64_t version) const;

    // Identity: whether both share one body (no value equality is defined).
    [[nodiscard]] bool isSameRecord(const WorkspaceUser &other) const { return d == other.d; }

private:
    struct Data {
        QString id;
        std::optional<QString> displayName;
        std::optional<QString> email;
        bool emailVerified = false;
        std::optional<QString> avatarUrl;
        std::optional<QString> role;
        PresenceStatus presence = PresenceStatus::unknown;
        std::optional<Instant> lastSeenAt;
        std::optional<QString> directChatId;
        bool directChatKnown = false;
        QString firstName;
        std::optional<QString> lastName;
        std::optional<QString> jobTitle;
        std::optional<QString> about;
        std::int64_t profileVersion = 0;
    };

    explicit WorkspaceUser(std::shared_ptr<const Data> data)
        : d(std::move(data)) {}

    std::shared_ptr<const Data> d;
};

// One page of the people directory.
struct WorkspaceUserPage {
    std::vector<WorkspaceUser> items;
    std::optional<QString> nextCursor; // none on the last page

    // `items` must be an array ("user directory response without items");
    // entries that are not objects are skipped, a user without an id fails
    // the page.
    [[nodiscard]] static WorkspaceUserPage fromJson(const Json &object);
};

} // namespace velmorix
