/*
 * Sends the changing half of the chat requests: each method picks a Russian failure text, builds a
 * path and a JSON body, and awaits a shared sender. Where an id belongs in the path, the path is
 * built first, so a refused id raises before anything is sent. chatCommand yields the changed row,
 * command yields the raw JSON, and the direct and group creations call post and read the row
 * themselves. Command ids, revisions and versions go out as the caller gave them; nothing here
 * compares or remembers them. Parameters are taken by value because a coroutine can outlive the
 * expression that called it.
 */
#include "chats_api.h"

#include "features/chats/data/chats_api_routines.h"

namespace velmorix {
namespace {

// Order and duplicates are kept: a, b, a goes out as three entries.
Json idArray(const QStringList &ids) {
    // An explicit array makes an empty list go out as [], where a default Json would be null.
    Json array = Json::array();
    for (const QString &id : ids)
        array.push_back(toStd(id));
    return array;
}

// None becomes an explicit null, so the key stays in the body. A text that is present but empty
// stays an empty string and is not turned into null.
Json optionalText(const std::optional<QString> &text) {
    return text ? Json(toStd(*text)) : Json(nullptr);
}

} // namespace

// The colleague's id travels in the body, not in the path, so segmentOf is not involved and the id
// is sent unencoded.
QCoro::Task<ChatListItem> ChatsApi::createDirect(QString token, QString colleagueId) {
    const QString message = QStringLiteral("Не удалось создать чат");
    const QString path = QStringLiteral("/v1/chats/direct");
    Json body = {{"colleagueId", toStd(colleagueId)}};
    const Json answer = co_await post(std::move(body), message, path, std::move(token));
    // A request that succeeded can still bring an answer without a usable row. parse turns the
    // reader's format and type errors into a ChatsApiException, so callers meet one family of
    // failures. The reader runs before parse returns, which is why it may capture the answer by
    // reference.
    co_return chatsapi::parse([&] { return chatsapi::chatFrom(answer); });
}

// The title is sent untrimmed, unlike the thread titles below, and neither it nor the access type
// is checked here. An empty member list is still sent, as [].
QCoro::Task<ChatListItem> ChatsApi::createGroup(QString token, QString title, QStringList memberIds,
                                                QString accessType) {
    const QString message = QStringLiteral("Не удалось создать канал");
    const QString path = QStringLiteral("/v1/chats/group");
    Json body = {{"title", toStd(title)},
                 {"memberIds", idArray(memberIds)},
                 {"accessType", toStd(accessType)}};
    const Json answer = co_await post(std::move(body), message, path, std::move(token));
    co_return chatsapi::parse([&] { return chatsapi::chatFrom(answer); });
}

QCoro::Task<ChatListItem> ChatsApi::createThread(QString token, QString chatId,
                                                 QString rootMessageId, QString commandId,
                                                 std::optional<QString> title) {
    const QString message = QStringLiteral("Не удалось начать ветку");
    QString path = chatPath(chatId, QStringLiteral("/threads"), message);
    Json body = {{"rootMessageId", toStd(rootMessageId)}, {"commandId", toStd(commandId)}};
    // A missing or blank title leaves the key out altogether. For example "  Plans " is sent as
    // "Plans", while "   " sends no title at all.
    if (title && !title->trimmed().isEmpty())
        body["title"] = toStd(title->trimmed());
    co_return co_await chatCommand(std::move(body), message, "POST", std::move(path),
                                   std::move(token));
}

// The text goes out exactly as typed, outer spaces included. An empty text is still a PUT of a
// draft; removing one is clearDraft's job. Without a reply target the key is sent as null, so the
// body states that there is none.
QCoro::Task<ChatListItem> ChatsApi::saveDraft(QString token, QString chatId, QString commandId,
                                              std::int64_t expectedRevision, QString text,
                                              std::optional<QString> replyToMessageId) {
    const QString message = QStringLiteral("Не удалось сохранить черновик");
    QString path = chatPath(chatId, QStringLiteral("/draft"), message);
    Json body = {{"commandId", toStd(commandId)},
                 {"expectedRevision", expectedRevision},
                 {"version", 1},
                 {"text", toStd(text)},
                 {"replyToMessageId", optionalText(replyToMessageId)}};
    co_return co_await chatCommand(std::move(body), message, "PUT", std::move(path),
                                   std::move(token));
}

// Uses the same path as saveDraft, so the method alone tells the two apart. This DELETE carries a
// body, because the command id and the expected revision have to travel with it.
QCoro::Task<ChatListItem> ChatsApi::clearDraft(QString token, QString chatId, QString commandId,
                                               std::int64_t expectedRevision) {
    const QString message = QStringLiteral("Не удалось убрать черновик");
    QString path = chatPath(chatId, QStringLiteral("/draft"), message);
    Json body = {{"commandId", toStd(commandId)}, {"expectedRevision", expectedRevision}};
    co_return co_await chatCommand(std::move(body), message, "DELETE", std::move(path),
                                   std::move(token));
}

// Both directions share one path and method, and the flag in the body is the wanted state, not a
// toggle. archiveThread differs: it picks one of two paths and sends an empty body.
QCoro::Task<Json> ChatsApi::setArchived(QString token, QString chatId, bool archived) {
    const QString message = archived ? QStringLiteral("Не удалось убрать чат в архив")
                                     : QStringLiteral("Не удалось вернуть чат из архива");
    QString path = chatPath(chatId, QStringLiteral("/archive"), message);
    Json body = {{"archived", archived}};
    co_return co_await command(std::move(body), message, "PUT", std::move(path), std::move(token));
}

// The expected number goes out as expectedVersion here but as expectedRevision in the draft calls.
// Both are 64-bit integers, so the compiler would not notice one passed in place of the other.
QCoro::Task<ChatListItem> ChatsApi::setMuted(QString token, QString chatId, QString commandId,
                                             std::int64_t expectedVersion, bool muted) {
    const QString message = muted ? QStringLiteral("Не удалось отключить уведомления")
                                  : QStringLiteral("Не удалось включить уведомления");
    QString path = chatPath(chatId, QStringLiteral("/mute"), message);
    Json body = {
        {"commandId", toStd(commandId)}, {"expectedVersion", expectedVersion}, {"muted", muted}};
    co_return co_await chatCommand(std::move(body), message, "PUT", std::move(path),
                                   std::move(token));
}

// Built like setMuted: false goes to the same "/pin" path and unpins, so the caller must pass the
// state it wants rather than ask for a flip.
QCoro::Task<ChatListItem> ChatsApi::setPinned(QString token, QString chatId, QString commandId,
                                              std::int64_t expectedVersion, bool pinned) {
    const QString message = pinned ? QStringLiteral("Не удалось закрепить чат")
                                   : QStringLiteral("Не удалось открепить чат");
    QString path = chatPath(chatId, QStringLiteral("/pin"), message);
    Json body = {
        {"commandId", toStd(commandId)}, {"expectedVersion", expectedVersion}, {"pinned", pinned}};
    co_return co_await chatCommand(std::move(body), message, "PUT", std::move(path),
                                   std::move(token));
}

QCoro::Task<Json> ChatsApi::deleteChat(QString token, QString chatId) {
    const QString message = QStringLiteral("Не удалось удалить чат");
    // An empty rest leaves the bare path of the chat, the same one updateGroup and renameThread
    // send PATCH to. The method is what makes this a deletion.
    QString path = chatPath(chatId, {}, message);
    // An explicit object sends {}; a default Json would be null.
    Json body = Json::object();
    co_return co_await command(std::move(body), message, "DELETE", std::move(path),
                               std::move(token));
}

// joinThread with false posts the same path and body, but there the answer must carry the row
// under "chat". Here the answer is handed back unread.
QCoro::Task<Json> ChatsApi::leaveChat(QString token, QString chatId) {
    const QString message = QStringLiteral("Не удалось выйти из чата");
    QString path = chatPath(chatId, QStringLiteral("/leave"), message);
    Json body = Json::object();
    co_return co_await command(std::move(body), message, "POST", std::move(path), std::move(token));
}

// The new owner is named in the body, so the user id needs no encoding as a path segment; the chat
// id still does.
QCoro::Task<Json> ChatsApi::transferOwnership(QString token, QString chatId, QString commandId,
                                              QString userId) {
    const QString message = QStringLiteral("Не удалось передать владение");
    QString path = chatPath(chatId, QStringLiteral("/owner"), message);
    Json body = {{"commandId", toStd(commandId)}, {"userId", toStd(userId)}};
    co_return co_await command(std::move(body), message, "POST", std::move(path), std::move(token));
}

QCoro::Task<Json> ChatsApi::setMemberRole(QString token, QString chatId, QString userId,
                                          QString commandId, QString role) {
    const QString message = QStringLiteral("Не удалось изменить роль");
    // chatPath encodes just the chat id and appends the rest as given, so the user id must pass
    // through segmentOf first. Chat c1 and user u2 give "/v1/chats/c1/members/u2/role". A user id
    // of "." or ".." raises here with this operation's message.
    QString path = chatPath(
        chatId, QStringLiteral("/members/") + segmentOf(userId, message) + QStringLiteral("/role"),
        message);
    Json body = {{"commandId", toStd(commandId)}, {"role", toStd(role)}};
    co_return co_await command(std::move(body), message, "PUT", std::move(path), std::move(token));
}

QCoro::Task<Json> ChatsApi::removeMember(QString token, QString chatId, QString userId,
                                         QString commandId) {
    const QString message = QStringLiteral("Не удалось исключить участника");
    // The user id is encoded on its own for the same reason as in setMemberRole. Without it, a
    // slash inside the id would split into further path segments.
    QString path =
        chatPath(chatId, QStringLiteral("/members/") + segmentOf(userId, message), message);
    Json body = {{"commandId", toStd(commandId)}};
    co_return co_await command(std::move(body), message, "DELETE", std::move(path),
                               std::move(token));
}

// Posts to the collection itself, with the ids in the body, so several members go in one request
// under one command id.
QCoro::Task<Json> ChatsApi::addMembers(QString token, QString chatId, QString commandId,
                                       QStringList memberIds) {
    const QString message = QStringLiteral("Не удалось добавить участников");
    QString path = chatPath(chatId, QStringLiteral("/members"), message);
    Json body = {{"commandId", toStd(commandId)}, {"memberIds", idArray(memberIds)}};
    co_return co_await command(std::move(body), message, "POST", std::move(path), std::move(token));
}

QCoro::Task<Json> ChatsApi::addBot(QString token, QString chatId, QString botId,
                                   QString commandId) {
    const QString message = QStringLiteral("Не удалось добавить бота");
    // Unlike addMembers, this adds one bot per request and names it in the path, hence the
    // separate encoding of its id.
    QString path = chatPath(chatId, QStringLiteral("/bots/") + segmentOf(botId, message), message);
    Json body = {{"commandId", toStd(commandId)}};
    co_return co_await command(std::move(body), message, "POST", std::move(path), std::move(token));
}

// The title is always sent, so a caller changing something else must pass the current one. The
// description is always sent too: clearDescription wins over any text given, and an empty text
// counts as clearing. Title "Team", an empty description and no photo change give the title
// "Team", a null description and no photo key.
QCoro::Task<void> ChatsApi::updateGroup(QString token, QString chatId, QString commandId,
                                        QString title, QString description, bool clearDescription,
                                        std::optional<QString> newPhotoAttachmentId,
                                        bool removePhoto) {
    const QString message = QStringLiteral("Не удалось сохранить настройки");
    QString path = chatPath(chatId, {}, message);
    Json body = {{"commandId", toStd(commandId)},
                 {"title", toStd(title)},
                 {"description", clearDescription || description.isEmpty()
                                     ? Json(nullptr)
                                     : Json(toStd(description))}};
    // Three outcomes: null removes the photo, an id replaces it, and an absent key says nothing
    // about it. Removal is tested first, so it wins when a new id is given as well.
    if (removePhoto)
        body["avatarAttachmentId"] = nullptr;
    else if (newPhotoAttachmentId)
        body["avatarAttachmentId"] = toStd(*newPhotoAttachmentId);
    (void)co_await command(std::move(body), message, "PATCH", std::move(path), std::move(token));
}

// The direction is chosen by path and the body stays empty. The thread id takes the place of a
// chat id, since threads are addressed under the same "/v1/chats/" prefix.
QCoro::Task<ChatListItem> ChatsApi::joinThread(QString token, QString threadId, bool join) {
    const QString message = join ? QStringLiteral("Не удалось подписаться на ветку")
                                 : QStringLiteral("Не удалось покинуть ветку");
    QString path =
        chatPath(threadId, join ? QStringLiteral("/join") : QStringLiteral("/leave"), message);
    Json body = Json::object();
    co_return co_await chatCommand(std::move(body), message, "POST", std::move(path),
                                   std::move(token));
}

// The notify value is passed on unchecked, so the caller must supply one the backend accepts.
QCoro::Task<ChatListItem> ChatsApi::setThreadNotify(QString token, QString threadId,
                                                    QString notify) {
    const QString message = QStringLiteral("Не удалось изменить уведомления ветки");
    QString path = chatPath(threadId, QStringLiteral("/notify"), message);
    Json body = {{"notify", toStd(notify)}};
    co_return co_await chatCommand(std::move(body), message, "PATCH", std::move(path),
                                   std::move(token));
}

QCoro::Task<ChatListItem> ChatsApi::renameThread(QString token, QString threadId, QString commandId,
                                                 QString title) {
    const QString message = QStringLiteral("Не удалось переименовать ветку");
    QString path = chatPath(threadId, {}, message);
    // The trimmed title is always sent: " Plans " becomes "Plans", and a blank one becomes an
    // empty string, whereas createThread would leave the key out.
    Json body = {{"title", toStd(title.trimmed())}, {"commandId", toStd(commandId)}};
    co_return co_await chatCommand(std::move(body), message, "PATCH", std::move(path),
                                   std::move(token));
}

// True closes through "/archive" and false reopens through "/unarchive". The message follows the
// same flag, so a failure names the direction that was tried.
QCoro::Task<ChatListItem> ChatsApi::archiveThread(QString token, QString threadId, bool close) {
    const QString message = close ? QStringLiteral("Не удалось закрыть ветку")
                                  : QStringLiteral("Не удалось вернуть ветку");
    QString path = chatPath(
        threadId, close ? QStringLiteral("/archive") : QStringLiteral("/unarchive"), message);
    Json body = Json::object();
    co_return co_await chatCommand(std::move(body), message, "POST", std::move(path),
                                   std::move(token));
}

} // namespace velmorix
