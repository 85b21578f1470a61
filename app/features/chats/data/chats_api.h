#pragma once

#include "core/json.h"
#include "core/net/transport.h"
#include "core/net/url_query.h"
#include "features/chats/data/chats_api_exception.h"
#include "features/chats/data/group_invites_api.h"
#include "features/chats/domain/chat_attachments.h"
#include "features/chats/domain/chat_list_item.h"
#include "features/chats/domain/chat_pages.h"
#include "features/chats/domain/group_records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmorix {

class WorkspaceScopedClient;

// The backend's chat endpoints: the list and its catch-up feed, one chat,
// members and threads, creating chats, the user's per-chat settings, drafts,
// leaving and deleting, group administration and thread commands. Every
// answer becomes a record, every failure a ChatsApiException with a Russian
// text. Holds no state besides its configuration; no operation retries or
// revalidates by itself. Ids are sent as single path segments.
class ChatsApi final {
public:
    ChatsApi(QUrl baseUrl, WorkspaceScopedClient *client);

    // Reads.
    QCoro::Task<ChatListPage> list(QString token, bool archived = false,
                                   std::optional<QString> cursor = {});
    QCoro::Task<ChatSyncPage> sync(QString token, QString cursor);
    QCoro::Task<ThreadPage> myThreads(QString token, std::optional<QString> cursor = {});
    QCoro::Task<ThreadPage> threads(QString token, QString chatId, bool archived,
                                    std::optional<QString> cursor = {});
    QCoro::Task<ChatListItem> thread(QString token, QString threadId);
    QCoro::Task<GroupChatDetails> groupDetails(QString token, QString chatId);
    // The untrimmed title, none when it is missing, not text or blank.
    QCoro::Task<std::optional<QString>> groupTitle(QString token, QString chatId);
    // Never raises: anything but 200/409 (present) or 404 (gone) is unknown.
    QCoro::Task<ChatAccess> accessTo(QString token, QString chatId);
    QCoro::Task<ChatMemberPage> members(QString token, QString chatId,
                                        std::optional<QString> cursor = {});
    // One page (30) of the files sent in a chat, of one category.
    QCoro::Task<ChatAttachmentPage> attachments(QString token, ChatAttachmentCategory category,
                                                QString chatId, std::optional<QString> cursor = {});

    // Creating chats.
    QCoro::Task<ChatListItem> createDirect(QString token, QString colleagueId);
    // `accessType` is "public" or "private" as the caller gives it.
    QCoro::Task<ChatListItem> createGroup(QString token, QString title, QStringList memberIds,
                                          QString accessType);
    QCoro::Task<ChatListItem> createThread(QString token, QString chatId, QString rootMessageId,
                                           QString commandId, std::optional<QString> title = {});

    // The user's own settings and draft of a chat.
    QCoro::Task<ChatListItem> saveDraft(QString token, QString chatId, QString commandId,
                                        std::int64_t expectedRevision, QString text,
                                        std::optional<QString> replyToMessageId);
    QCoro::Task<ChatListItem> clearDraft(QString token, QString chatId, QString commandId,
                                         std::int64_t expectedRevision);
    QCoro::Task<Json> setArchived(QString token, QString chatId, bool archived);
    QCoro::Task<ChatListItem> setMuted(QString token, QString chatId, QString commandId,
                                       std::int64_t expectedVersion, bool muted);
    QCoro::Task<ChatListItem> setPinned(QString token, QString chatId, QString commandId,
                                        std::int64_t expectedVersion, bool pinned);
    QCoro::Task<Json> deleteChat(QString token, QString chatId);
    QCoro::Task<Json> leaveChat(QString token, QString chatId);

    // Group administration.
    QCoro::Task<Json> transferOwnership(QString token, QString chatId, QString commandId,
                                        QString userId);
    // `role` is "admin" or "member" as the caller gives it.
    QCoro::Task<Json> setMemberRole(QString token, QString chatId, QString userId,
                                    QString commandId, QString role);
    QCoro::Task<Json> removeMember(QString token, QString chatId, QString userId,
                                   QString commandId);
    QCoro::Task<Json> addMembers(QString token, QString chatId, QString commandId,
                                 QStringList memberIds);
    QCoro::Task<Json> addBot(QString token, QString chatId, QString botId, QString commandId);
    // The description goes as null when cleared (or empty); the photo key is
    // null with `removePhoto`, the new attachment id when given, else left out.
    QCoro::Task<void> updateGroup(QString token, QString chatId, QString commandId, QString title,
                                  QString description, bool clearDescription,
                                  std::optional<QString> newPhotoAttachmentId, bool removePhoto);

    // Thread commands.
    QCoro::Task<ChatListItem> joinThread(QString token, QString threadId, bool join);
    QCoro::Task<ChatListItem> setThreadNotify(QString token, QString threadId, QString notify);
    QCoro::Task<ChatListItem> renameThread(QString token, QString threadId, QString commandId,
                                           QString title);
    QCoro::Task<ChatListItem> archiveThread(QString token, QString threadId, bool close);

    // The guest invites of one group, over the same client.
    [[nodiscard]] std::unique_ptr<GroupInvitesApi> invitesOf(QString chatId) const;

private:
    // An id as one percent-encoded path segment. "." and ".." are refused
    // with the operation's failure before any request.
    [[nodiscard]] static QString segmentOf(const QString &id, const QString &message);
    // "/v1/chats/" + the id as one segment + `rest`.
    [[nodiscard]] static QString chatPath(const QString &id, const QString &rest,
                                          const QString &message);
    [[nodiscard]] SendFunction exchange(QByteArray method, QUrl url, QByteArray body, bool withBody,
                                        QString token) const;

    QCoro::Task<HttpResponse> send(SendFunction exchange, QString label);
    QCoro::Task<Json> get(QString message, QString path, QueryItems query, QString token);
    // `method` names PATCH, PUT or DELETE; anything else is sent as POST.
    QCoro::Task<Json> command(Json body, QString message, const char *method, QString path,
                              QString token);
    QCoro::Task<Json> post(Json body, QString message, QString path, QString token);
    // A command whose answer carries the changed row under "chat".
    QCoro::Task<ChatListItem> chatCommand(Json body, QString message, const char *method,
                                          QString path, QString token);

    QUrl m_baseUrl;
    QPointer<WorkspaceScopedClient> m_client;
};

} // namespace velmorix
