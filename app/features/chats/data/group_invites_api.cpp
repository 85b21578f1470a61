/*
 * Talks to the backend about group chat invites. `GroupInvitesApi` lists, creates, resends and
 * revokes the invites under one chat's path, while `ChatInvitesApi` redeems a link token. Both
 * hand their static code table to the `InviteEndpoints` constructor, and their requests follow one
 * route: build the path and JSON body, pass them to the inherited `send` with a fallback message,
 * await the answer and read the needed type from it. Listing repeats that route page by page until
 * a `PagingWalk` says to stop.
 */
#include "group_invites_api.h"

#include "core/bounded_wait.h"
#include "features/realtime/socket_event.h"

namespace velmorix {
namespace {

// The body that every command here starts from: `create` and `accept` add their own fields to it,
// `resend` and `revoke` send it as it is.
Json commandBody(const QString &commandId) {
    Json body = Json::object();
    body["commandId"] = toStd(commandId);
    return body;
}

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. Being static, it can be called in the constructor's initializer list before the object is
// complete.
const InviteCodeTable &GroupInvitesApi::codes() {
    static const InviteCodeTable table{
        {
            {QStringLiteral("group_action_forbidden"),
             QStringLiteral("Приглашать в эту группу вам нельзя")},
            {QStringLiteral("group_guest_invites_private_only"),
             QStringLiteral("Гостей можно звать только в закрытую группу")},
            {QStringLiteral("group_invite_not_found"), QStringLiteral("Этого приглашения уже нет")},
            {QStringLiteral("group_invite_not_resendable"),
             QStringLiteral("Письмо можно отправить ещё раз, только пока приглашением не "
                            "воспользовались")},
            {QStringLiteral("chat_not_found"), QStringLiteral("Группа недоступна")},
            {QStringLiteral("invalid_request"), QStringLiteral("Проверьте адрес, срок и заметку")},
        },
        {},
        false,
    };
    return table;
}

GroupInvitesApi::GroupInvitesApi(QUrl origin, WorkspaceScopedClient *client, QString chatId)
    : InviteEndpoints(std::move(origin), client, codes())
    , m_chatId(std::move(chatId)) {
}

QCoro::Task<std::vector<WorkspaceInvite>> GroupInvitesApi::list(QString sessionToken) {
    const QString fallback = QStringLiteral("Не удалось загрузить приглашения");
    const QString path =
        QStringLiteral("/v1/chats/") + segment(m_chatId, fallback) + QStringLiteral("/invites");
    // Path and target are worked out once and kept in the coroutine's frame, so every page is
    // asked from the same place.
    const Target to = target();
    std::vector<WorkspaceInvite> invites;
    std::optional<QString> cursor;
    // A list whose pages repeat a cursor, bring no invite not seen before or
    // never end is not a list the group can show whole. Nothing of `this` is
    // read past the first page: the interface may go while the list loads.
    PagingWalk walk(m_paging);
    walk.restart();
    while (true) {
        if (const std::chrono::milliseconds wait = walk.delayBeforeNext(); wait.count() > 0)
            co_await delayFor(wait);
        // The first request carries only the limit; each later one adds the cursor that the
        // previous answer gave.
        QueryItems query{{QStringLiteral("limit"), QString::number(pageSize)}};
        if (cursor)
            query.append({QStringLiteral("cursor"), *cursor});
        auto call = send(to, fallback, "GET", path, std::nullopt, sessionToken, query);
        const Json answer = co_await std::move(call);
        std::vector<WorkspaceInvite> page = invitesOf(answer);
        bool added = false;
        // `note` stands left of `||` so that it runs for each invite. The other way round, a page
        // with new invites A and B would stop calling it after A, and B would never be recorded as
        // seen. The loop must also come before the move below, which empties the page's invites.
        for (const WorkspaceInvite &invite : page)
            added = walk.note(invite.id) || added;
        invites.insert(invites.end(), std::make_move_iterator(page.begin()),
                       std::make_move_iterator(page.end()));
        cursor = stringField(answer, "nextCursor");
        if (walk.take(cursor, added))
            continue;
        // Reached once the walk refuses to go on. Only `none` is a regular end; the other cases
        // throw, so a partly collected list is never returned as if it were whole.
        switch (walk.cut()) {
        case PagingCut::none:
            co_return invites;
        case PagingCut::repeatedCursor:
            throw incomplete(path + QStringLiteral(": the invite list repeated a cursor"));
        case PagingCut::emptyPage:
            throw incomplete(path + QStringLiteral(": an invite page brought nothing new"));
        case PagingCut::pageLimit:
            throw incomplete(path + QStringLiteral(": the invite list did not end"));
        }
    }
}

QCoro::Task<CreatedInvite> GroupInvitesApi::create(QString commandId, std::optional<QString> email,
                                                   std::optional<std::chrono::seconds> expiry,
                                                   std::optional<QString> label,
                                                   QString sessionToken) {
    const QString fallback = QStringLiteral("Не удалось создать приглашение");
    const QString path =
        QStringLiteral("/v1/chats/") + segment(m_chatId, fallback) + QStringLiteral("/invites");
    Json body = commandBody(commandId);
    // Blank input counts as not given: an email of two spaces trims to nothing and the field is
    // left out. The label below is treated the same way.
    if (const QString trimmed = email.value_or(QString()).trimmed(); !trimmed.isEmpty())
        body["email"] = toStd(trimmed);
    if (const QString trimmed = label.value_or(QString()).trimmed(); !trimmed.isEmpty())
        body["label"] = toStd(trimmed);
    // Only presence is checked, so a given zero is sent too. The unit is seconds: one day goes out
    // as 86400.
    if (expiry)
        body["expiresInSeconds"] = expiry->count();
    auto call = send(target(), fallback, "POST", path, std::move(body), sessionToken);
    const Json answer = co_await std::move(call);
    co_return parse([&] { return CreatedInvite::fromJson(answer); });
}

// The answer's content is not read; completing without an exception is the whole result.
QCoro::Task<void> GroupInvitesApi::resend(QString commandId, QString inviteId,
                                          QString sessionToken) {
    const QString fallback = QStringLiteral("Не удалось отправить письмо ещё раз");
    const QString path = QStringLiteral("/v1/chats/") + segment(m_chatId, fallback) +
                         QStringLiteral("/invites/") + segment(inviteId, fallback) +
                         QStringLiteral("/resend");
    auto call = send(target(), fallback, "POST", path, commandBody(commandId), sessionToken);
    co_await std::move(call);
}

QCoro::Task<WorkspaceInvite> GroupInvitesApi::revoke(QString commandId, QString inviteId,
                                                     QString sessionToken) {
    const QString fallback = QStringLiteral("Не удалось отозвать приглашение");
    const QString path = QStringLiteral("/v1/chats/") + segment(m_chatId, fallback) +
                         QStringLiteral("/invites/") + segment(inviteId, fallback) +
                         QStringLiteral("/revoke");
    auto call = send(target(), fallback, "POST", path, commandBody(commandId), sessionToken);
    const Json answer = co_await std::move(call);
    // Unlike `resend`, the answer matters here: the caller gets the revoked invite that it
    // describes.
    co_return revokedOf(answer);
}

// An event without a `chatId` yields an empty optional, which equals no string, so it is not taken
// for this group's.
bool GroupInvitesApi::announces(const SocketEvent &event) const {
    return event.type() == u"chat.invite.updated" &&
           stringField(event.data(), "chatId") == m_chatId;
}

// Checks for an acceptance first and looks at `next` only without one. `accepted` must be the JSON
// boolean true: the string "true" or the number 1 does not count and leads on to `next`.
ChatInviteOutcome chatInviteOutcomeFromJson(const Json &json) {
    const Json *accepted = findField(json, "accepted");
    if (accepted && accepted->is_boolean() && accepted->get<bool>()) {
        const auto chatId = stringField(json, "chatId");
        const auto home = stringField(json, "homeWorkspaceId");
        // Once accepted, both ids are required and may not be empty; a `next` in the same answer
        // does not rescue it.
        if (!chatId || chatId->isEmpty() || !home || home->isEmpty())
            throw FormatException("acceptance without a chat or a home");
        // Optional: a missing or non-boolean `alreadyMember` reads as false instead of failing the
        // acceptance.
        const Json *already = findField(json, "alreadyMember");
        return ChatInviteAccepted{*chatId, *home,
                                  already && already->is_boolean() && already->get<bool>()};
    }
    // A missing `next` matches neither literal and ends in the exception, as does an unknown step.
    const auto next = stringField(json, "next");
    if (next == u"choose_home_workspace")
        return ChatInviteChooseHome{};
    if (next == u"create_workspace")
        return ChatInviteCreateWorkspace{};
    throw FormatException("neither accepted nor a next step");
}

const InviteCodeTable &ChatInvitesApi::codes() {
    static const InviteCodeTable table{
        {
            {QStringLiteral("home_workspace_not_found"),
             QStringLiteral("Это пространство недоступно")},
            {QStringLiteral("group_home_workspace_conflict"),
             QStringLiteral("Вы уже в этой группе из другого пространства")},
            {QStringLiteral("group_member_limit_exceeded"),
             QStringLiteral("В группе уже максимум участников")},
        },
        {QStringLiteral("group_invite_invalid")},
        false,
    };
    return table;
}

// No chat is bound here, because `accept` identifies the invite by the link token alone.
ChatInvitesApi::ChatInvitesApi(QUrl origin, WorkspaceScopedClient *client)
    : InviteEndpoints(std::move(origin), client, codes()) {
}

QCoro::Task<ChatInviteOutcome> ChatInvitesApi::accept(QString commandId,
                                                      std::optional<QString> homeWorkspaceId,
                                                      QString sessionToken, QString linkToken) {
    Json body = commandBody(commandId);
    body["token"] = toStd(linkToken);
    // Left out when the caller has no choice to pass on. If the answer is then
    // `ChatInviteChooseHome`, `accept` can be called again with the chosen workspace. A present
    // but empty id is sent unchanged.
    if (homeWorkspaceId)
        body["homeWorkspaceId"] = toStd(*homeWorkspaceId);
    auto call = send(target(), QStringLiteral("Не удалось войти в группу"), "POST",
                     QStringLiteral("/v1/chat-invites/accept"), std::move(body), sessionToken);
    const Json answer = co_await std::move(call);
    co_return parse([&] { return chatInviteOutcomeFromJson(answer); });
}

} // namespace velmorix
