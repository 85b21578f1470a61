/*
 * Turns the invite operations of a workspace into HTTP calls under one path, and the JSON answers
 * into typed values. An operation builds its path and body, passes them to the inherited send with
 * a Russian fallback text for that action, then awaits and converts the answer. Create, resend,
 * revoke and accept carry a command id chosen by the caller, so it is the caller who decides
 * whether a repeat counts as the same command. Listing and previewing carry none.
 */
#include "workspace_invites_api.h"

#include "features/realtime/socket_event.h"

namespace velmorix {
namespace {

const QString invitesPath = QStringLiteral("/v1/workspace/invites");

Json commandBody(const QString &commandId) {
    Json body = Json::object();
    body["commandId"] = toStd(commandId);
    return body;
}

} // namespace

// Built on the first call and kept until the program ends, so a reference to it stays valid for
// the whole life of the object. Being static, it can be handed to the base constructor before this
// object is complete.
const InviteCodeTable &WorkspaceInvitesApi::codes() {
    static const InviteCodeTable table{
        {
            {QStringLiteral("invite_forbidden"), QStringLiteral("У вас нет прав на приглашения")},
            {QStringLiteral("invalid_request"), QStringLiteral("Проверьте адрес и заметку")},
        },
        {QStringLiteral("invite_invalid"), QStringLiteral("invite_not_found")},
        true,
    };
    return table;
}

WorkspaceInvitesApi::WorkspaceInvitesApi(QUrl origin, WorkspaceScopedClient *client)
    : InviteEndpoints(std::move(origin), client, codes()) {
}

QCoro::Task<std::vector<WorkspaceInvite>> WorkspaceInvitesApi::list(QString sessionToken) {
    auto call = send(target(), QStringLiteral("Не удалось загрузить приглашения"), "GET",
                     invitesPath, std::nullopt, sessionToken);
    const Json answer = co_await std::move(call);
    co_return invitesOf(answer);
}

QCoro::Task<CreatedInvite> WorkspaceInvitesApi::create(QString commandId,
                                                       std::optional<QString> email,
                                                       std::optional<std::chrono::seconds>,
                                                       std::optional<QString> label,
                                                       QString sessionToken) {
    Json body = commandBody(commandId);
    // A missing and a blank value are treated alike: the text is trimmed, and if nothing is left
    // the key is omitted, not sent as an empty string. With no email and a label of two spaces the
    // body holds only the command id.
    if (const QString trimmed = email.value_or(QString()).trimmed(); !trimmed.isEmpty())
        body["email"] = toStd(trimmed);
    if (const QString trimmed = label.value_or(QString()).trimmed(); !trimmed.isEmpty())
        body["label"] = toStd(trimmed);
    auto call = send(target(), QStringLiteral("Не удалось создать ссылку"), "POST", invitesPath,
                     std::move(body), sessionToken);
    const Json answer = co_await std::move(call);
    // The conversion runs inside parse, so an exception from fromJson passes through parse before
    // it can reach the caller.
    co_return parse([&] { return CreatedInvite::fromJson(answer); });
}

QCoro::Task<void> WorkspaceInvitesApi::resend(QString commandId, QString inviteId,
                                              QString sessionToken) {
    const QString fallback = QStringLiteral("Не удалось отправить письмо ещё раз");
    // The invite is named by the path alone; the body carries just the command id. If segment
    // leaves the id inv7 as it is, the path is /v1/workspace/invites/inv7/resend.
    const QString path =
        invitesPath + u'/' + segment(inviteId, fallback) + QStringLiteral("/resend");
    auto call = send(target(), fallback, "POST", path, commandBody(commandId), sessionToken);
    // The answer is dropped, so a failure can reach the caller only as an exception from this
    // await.
    co_await std::move(call);
}

QCoro::Task<WorkspaceInvite> WorkspaceInvitesApi::revoke(QString commandId, QString inviteId,
                                                         QString sessionToken) {
    const QString fallback = QStringLiteral("Не удалось отозвать ссылку");
    const QString path =
        invitesPath + u'/' + segment(inviteId, fallback) + QStringLiteral("/revoke");
    auto call = send(target(), fallback, "POST", path, commandBody(commandId), sessionToken);
    const Json answer = co_await std::move(call);
    co_return revokedOf(answer);
}

bool WorkspaceInvitesApi::announces(const SocketEvent &event) const {
    // Only the type is compared here. The version of the event is checked by the store that asks.
    return event.type() == u"workspace.invite.updated";
}

QCoro::Task<InvitePreview> WorkspaceInvitesApi::preview(QString linkToken) {
    Json body = Json::object();
    // The link token travels in the body, not in the path, and no session token is passed to send.
    body["token"] = toStd(linkToken);
    auto call = send(target(), QStringLiteral("Не удалось открыть приглашение"), "POST",
                     invitesPath + QStringLiteral("/preview"), std::move(body));
    const Json answer = co_await std::move(call);
    co_return parse([&] { return InvitePreview::fromJson(answer); });
}

QCoro::Task<InviteAcceptance> WorkspaceInvitesApi::accept(QString commandId, QString sessionToken,
                                                          QString linkToken) {
    Json body = Json::object();
    body["token"] = toStd(linkToken);
    body["commandId"] = toStd(commandId);
    auto call = send(target(), QStringLiteral("Не удалось присоединиться"), "POST",
                     invitesPath + QStringLiteral("/accept"), std::move(body), sessionToken);
    const Json answer = co_await std::move(call);
    co_return parse([&] { return InviteAcceptance::fromJson(answer); });
}

} // namespace velmorix
