/*
 * Builds person records and directory pages from JSON and derives changed copies of them. A record
 * is not edited in place: each with-method copies the data, changes the copy and wraps it in a new
 * value, so holders of the old one see no change. When nothing would change, the same record is
 * returned without a new allocation.
 */
#include "workspace_user.h"

#include "core/errors.h"

namespace velmorix {
namespace {

std::optional<Instant> timeIn(const Json &object, std::string_view key) {
    const auto text = stringField(object, key);
    if (!text)
        return std::nullopt;
    return parseIso8601(*text);
}

bool isBlank(const std::optional<QString> &text) {
    return !text || text->trimmed().isEmpty();
}

} // namespace

WorkspaceUser WorkspaceUser::fromJson(const Json &object) {
    auto id = stringField(object, "id");
    // The id is the one required field; the others fall back to none or a default.
    if (!id || id->isEmpty())
        throw FormatException("user without an id");
    auto data = std::make_shared<Data>();
    data->id = std::move(*id);
    data->displayName = stringField(object, "displayName");
    data->email = stringField(object, "email");
    data->emailVerified = boolField(object, "emailVerified").value_or(false);
    data->avatarUrl = stringField(object, "avatarUrl");
    data->role = stringField(object, "role");
    // Without a presence object, both status and last-seen time keep the defaults of the data.
    if (const auto presence = objectField(object, "presence")) {
        const auto status = stringField(*presence, "status");
        data->presence =
            presenceFromWire(status ? std::optional<QStringView>(*status) : std::nullopt);
        data->lastSeenAt = timeIn(*presence, "lastSeenAt");
    }
    data->directChatId = stringField(object, "directChatId");
    // Tells an absent key from one sent as null: {"directChatId": null} counts as known, {} does
    // not.
    data->directChatKnown = object.is_object() && object.contains("directChatId");
    data->firstName = stringField(object, "firstName").value_or(QString());
    data->lastName = stringField(object, "lastName");
    data->jobTitle = stringField(object, "jobTitle");
    data->about = stringField(object, "about");
    // A missing version counts as 0, so a profile update numbered 1 or higher replaces it.
    data->profileVersion = intField(object, "profileVersion").value_or(0);
    return WorkspaceUser(std::move(data));
}

QString WorkspaceUser::title() const {
    if (d->displayName) {
        const QString name = d->displayName->trimmed();
        if (!name.isEmpty())
            return name;
    }
    if (d->email) {
        const QString email = d->email->trimmed();
        if (!email.isEmpty())
            return email;
    }
    return QStringLiteral("Без имени");
}

// True in just the cases where the title falls back to its placeholder, as both ignore whitespace.
bool WorkspaceUser::isAnonymous() const {
    return isBlank(d->displayName) && isBlank(d->email);
}

QString WorkspaceUser::toString() const {
    return QStringLiteral("WorkspaceUser(") + d->id + QLatin1Char(')');
}

// Times are not compared here, so an older one replaces a newer one; callers must drop outdated
// events first.
WorkspaceUser WorkspaceUser::withPresence(PresenceStatus status,
                                          std::optional<Instant> lastSeenAt) const {
    // Instants are UTC already; a given time replaces, none keeps the old one.
    const std::optional<Instant> seen = lastSeenAt ? lastSeenAt : d->lastSeenAt;
    if (status == d->presence && seen == d->lastSeenAt)
        return *this;
    auto data = std::make_shared<Data>(*d);
    data->presence = status;
    data->lastSeenAt = seen;
    return WorkspaceUser(std::move(data));
}

WorkspaceUser WorkspaceUser::withRole(const QString &role) const {
    if (d->role == role)
        return *this;
    auto data = std::make_shared<Data>(*d);
    data->role = role;
    return WorkspaceUser(std::move(data));
}

WorkspaceUser WorkspaceUser::withProfile(std::optional<QString> avatarUrl,
                                         std::optional<QString> displayName,
                                         std::int64_t version) const {
    // Only a strictly newer version is taken: with 7 stored, 5 and 7 are ignored and 8 is applied.
    if (d->profileVersion >= version)
        return *this;
    auto data = std::make_shared<Data>(*d);
    // Both fields are replaced even by none, so an update without an avatar clears the old one.
    data->avatarUrl = std::move(avatarUrl);
    data->displayName = std::move(displayName);
    data->profileVersion = version;
    return WorkspaceUser(std::move(data));
}

WorkspaceUserPage WorkspaceUserPage::fromJson(const Json &object) {
    const Json *items = findField(object, "items");
    if (!items || !items->is_array())
        throw FormatException("user directory response without items");
    WorkspaceUserPage page;
    page.items.reserve(items->size());
    // Entries that are not objects are skipped, but an object without an id throws and fails the
    // whole page.
    for (const Json &entry : *items)
        if (entry.is_object())
            page.items.push_back(WorkspaceUser::fromJson(entry));
    page.nextCursor = stringField(object, "nextCursor");
    return page;
}

} // namespace velmorix
