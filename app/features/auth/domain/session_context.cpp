/*
 * Parses users, workspaces and memberships and combines them into the context a session works in.
 * SessionContext::maybeFrom decides whether the JSON holds enough for a context, and fromJson then
 * picks the active workspace, the role and the capabilities from the top-level fields or from a
 * membership. Optional texts of the wrong type raise JsonTypeError, while missing required objects
 * raise FormatException. Ids, roles and counts are read more leniently.
 */
#include "session_context.h"

#include "auth_exception.h"
#include "core/errors.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace velmorix {

using namespace Qt::StringLiterals;
namespace {

// Reads an optional text; a value of another type is a type error that the
// HTTP interfaces pass through unchanged.
std::optional<QString> optionalText(const Json &json, std::string_view key) {
    const Json *value = findField(json, key);
    // A missing field and an explicit null mean the same: no text.
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_string())
        throw JsonTypeError("\"" + std::string(key) + "\" is not a string");
    return fromStd(value->get<std::string>());
}

// Checks a field whose value is not kept. `is` is one of Json's own type tests, such as
// is_boolean; missing and null pass.
void checkType(const Json &json, std::string_view key, bool (Json::*is)() const noexcept,
               const char *type) {
    const Json *value = findField(json, key);
    if (value && !value->is_null() && !((*value).*is)())
        throw JsonTypeError("\"" + std::string(key) + "\" is not a " + type);
}

// Accepts any JSON type: the number 42 becomes "42", and text is taken without its quotes.
QString anyText(const Json &value) {
    if (value.is_string())
        return fromStd(value.get<std::string>());
    return fromStd(value.dump());
}

// A malformed time reads as none instead of failing the whole parse.
std::optional<Instant> optionalInstant(const Json &json, std::string_view key) {
    const auto text = stringField(json, key);
    if (!text)
        return std::nullopt;
    return parseIso8601(*text);
}

// Entries that are not text are skipped, and duplicates collapse in the set.
QSet<QString> textItems(const Json &list) {
    QSet<QString> items;
    for (const Json &item : list)
        if (item.is_string())
            items.insert(fromStd(item.get<std::string>()));
    return items;
}

bool isPendingObject(const Json *value) {
    return value && value->is_object() && stringField(*value, "state") == u"pending_deletion"_s;
}

// The first `count` grapheme clusters of `text`.
QString leadingGraphemes(const QString &text, int count) {
    // Cutting at grapheme boundaries keeps a letter with its combining marks, or an emoji
    // sequence, in one piece.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The finder returns -1 past the end, so text shorter than `count` clusters comes back
        // whole.
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

} // namespace

// Missing and null ids become empty text, so callers that need an id have to test for that; a
// numeric id 7 becomes "7".
QString idText(const Json *value) {
    if (!value || value->is_null())
        return {};
    return anyText(*value);
}

QString toText(WorkspaceState state) {
    return state == WorkspaceState::active ? u"WorkspaceState.active"_s
                                           : u"WorkspaceState.pendingDeletion"_s;
}

AuthUser AuthUser::fromJson(const Json &json) {
    AuthUser user;
    user.id = idText(findField(json, "id"));
    user.displayName = optionalText(json, "displayName");
    user.email = optionalText(json, "email");
    // "emailVerified" and "picture" are checked for their type only. A wrong type still fails the
    // parse, although neither value is stored.
    checkType(json, "emailVerified", &Json::is_boolean, "boolean");
    (void)optionalText(json, "picture");
    return user;
}

// Takes the display name, or the email when the name is missing or blank. "first.last" gives "FL",
// "support" gives "SU", and a third part is ignored.
QString AuthUser::initials() const {
    QString source;
    if (displayName && !displayName->trimmed().isEmpty())
        source = displayName->trimmed();
    else if (email)
        source = email->trimmed();
    if (source.isEmpty())
        return u"?"_s;
    static const QRegularExpression separators(u"[\\s._-]+"_s);
    const QStringList parts = source.split(separators, Qt::SkipEmptyParts);
    // Text made only of separators, such as "--", leaves no parts. A display name like that gives
    // "?" and does not fall back to the email.
    if (parts.isEmpty())
        return u"?"_s;
    if (parts.size() == 1)
        return leadingGraphemes(parts.first(), 2).toUpper();
    return (leadingGraphemes(parts.at(0), 1) + leadingGraphemes(parts.at(1), 1)).toUpper();
}

Workspace Workspace::fromJson(const Json &json) {
    Workspace workspace;
    workspace.id = idText(findField(json, "id"));
    workspace.externalId = idText(findField(json, "externalId"));
    workspace.name = optionalText(json, "name");
    // Any other state, known or not, leaves the workspace's default in place.
    if (stringField(json, "state") == u"pending_deletion"_s)
        workspace.state = WorkspaceState::pendingDeletion;
    workspace.deletedAt = optionalInstant(json, "deletedAt");
    workspace.purgeAt = optionalInstant(json, "purgeAt");
    if (const Json *count = findField(json, "memberCount")) {
        // Only a whole number or its text; 12.0 and the like are not counts.
        std::optional<std::int64_t> value;
        if (count->is_number_integer())
            value = count->get<std::int64_t>();
        else if (count->is_string()) {
            bool ok = false;
            const qint64 parsed = fromStd(count->get<std::string>()).toLongLong(&ok);
            if (ok)
                value = parsed;
        }
        // 5 and "5" both give 5; 0, negative numbers and text that is not a number leave the count
        // unset.
        if (value && *value >= 1)
            workspace.memberCount = value;
    }
    return workspace;
}

// Uses the field names and forms that fromJson reads, because SessionContext::fromJson passes a
// membership's workspace through both.
Json Workspace::toJson() const {
    Json json = Json::object();
    json["id"] = toStd(id);
    json["externalId"] = toStd(externalId);
    // A missing name is written as null, which optionalText reads back as none.
    json["name"] = name ? Json(toStd(*name)) : Json(nullptr);
    if (state == WorkspaceState::pendingDeletion)
        json["state"] = "pending_deletion";
    if (deletedAt)
        json["deletedAt"] = toStd(formatIso8601(*deletedAt));
    if (purgeAt)
        json["purgeAt"] = toStd(formatIso8601(*purgeAt));
    return json;
}

// The workspace object is required; an absent role or a capability list that is not an array
// leaves the member's default.
WorkspaceMembership WorkspaceMembership::fromJson(const Json &json) {
    const Json *workspace = findField(json, "workspace");
    if (!workspace || !workspace->is_object())
        throw FormatException("membership without a workspace");
    WorkspaceMembership membership;
    membership.workspace = Workspace::fromJson(*workspace);
    if (const Json *role = findField(json, "role"); role && !role->is_null())
        membership.role = anyText(*role);
    if (const Json *caps = findField(json, "capabilities"); caps && caps->is_array())
        membership.capabilities = textItems(*caps);
    return membership;
}

// Has three outcomes: a context when there is a workspace object or at least one membership
// object, none when there is only a user, and an exception when there is not even that.
std::optional<SessionContext> SessionContext::maybeFrom(const Json &json,
                                                        const std::optional<QString> &preferred) {
    const Json *workspace = findField(json, "workspace");
    const Json *memberships = findField(json, "memberships");
    bool hasMembershipObject = false;
    if (memberships && memberships->is_array())
        for (const Json &item : *memberships)
            hasMembershipObject = hasMembershipObject || item.is_object();
    // fromJson can still throw here, since this test does not look at the user.
    if ((workspace && workspace->is_object()) || hasMembershipObject)
        return fromJson(json, preferred);
    const Json *user = findField(json, "user");
    if (user && user->is_object())
        return std::nullopt;
    throw FormatException("session context without a user");
}

SessionContext SessionContext::fromJson(const Json &json, const std::optional<QString> &preferred) {
    const Json *userJson = findField(json, "user");
    if (!userJson || !userJson->is_object())
        throw FormatException("session context without a user");

    SessionContext context;
    context.user = AuthUser::fromJson(*userJson);
    if (const Json *list = findField(json, "memberships"); list && list->is_array())
        for (const Json &item : *list)
            if (item.is_object())
                context.memberships.push_back(WorkspaceMembership::fromJson(item));

    // Points into context.memberships, which is complete by now; adding to the vector later could
    // leave the pointer dangling.
    const WorkspaceMembership *chosen = nullptr;
    for (const auto &m : context.memberships) {
        if (m.workspace.state != WorkspaceState::active)
            continue;
        // The first active membership is the fallback until the preferred one turns up. With A
        // active, B pending and C active, preferring C picks C, while preferring B picks A.
        if (!chosen)
            chosen = &m;
        if (preferred && m.workspace.id == *preferred) {
            chosen = &m;
            break;
        }
    }

    const Json *top = findField(json, "workspace");
    // A top-level workspace awaiting deletion is passed over so that an active membership can take
    // its place.
    const bool topUsable = top && !top->is_null() && !isPendingObject(top);
    // The sources in order: the top-level workspace, the chosen membership, then the first
    // membership even though it is pending, so that the context still has a workspace to describe.
    Json workspaceJson;
    if (topUsable)
        workspaceJson = *top;
    else if (chosen)
        workspaceJson = chosen->workspace.toJson();
    else if (!context.memberships.empty())
        workspaceJson = context.memberships.front().workspace.toJson();
    // Catches both the case without any source, where the value is still null, and a top-level
    // workspace that is not an object, such as plain text.
    if (!workspaceJson.is_object())
        throw FormatException("session context without a workspace or a membership");
    context.workspace = Workspace::fromJson(workspaceJson);
    // False only when the workspace came from the last fallback, a membership that is not active.
    context.hasWorkspace = chosen != nullptr || topUsable;

    // Explicit top-level values win over those of the chosen membership. A role given neither way
    // becomes "member".
    if (const Json *role = findField(json, "role"); role && !role->is_null())
        context.role = anyText(*role);
    else if (chosen)
        context.role = chosen->role;
    else
        context.role = u"member"_s;

    // An empty array counts as given and yields no capabilities; only a missing or non-array value
    // falls back to the membership.
    if (const Json *caps = findField(json, "capabilities"); caps && caps->is_array())
        context.capabilities = textItems(*caps);
    else if (chosen)
        context.capabilities = chosen->capabilities;

    context.identitySubject = optionalText(json, "identitySubject");
    return context;
}

// Works on a copy, so this context is unchanged. User, memberships and identity subject carry
// over, while workspace, role and capabilities are replaced together so that they describe the
// same membership.
SessionContext SessionContext::activeIn(const WorkspaceMembership &membership) const {
    SessionContext next = *this;
    next.workspace = membership.workspace;
    next.role = membership.role;
    next.capabilities = membership.capabilities;
    next.hasWorkspace = true;
    return next;
}

} // namespace velmorix
