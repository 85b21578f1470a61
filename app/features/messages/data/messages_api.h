/*
 * Turns chat and message operations into HTTP exchanges and hands back domain values through QCoro
 * tasks. The token arrives with each call that needs it and no field keeps it; the object holds a
 * base URL, a weak pointer to the client and a timeout. The private part sets out the shared
 * route: an operation is described as a Request with an already encoded path, then goes to send or
 * to a helper whose return type fits a family of operations, such as creating a message or
 * changing a reaction.
 */
#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "core/net/transport.h"
#include "core/net/url_query.h"
#include "features/chats/domain/chat_pages.h"
#include "features/messages/data/messages_api_exception.h"
#include "features/messages/data/messages_api_values.h"
#include "features/messages/domain/annotations.h"
#include "features/messages/domain/message.h"
#include "features/messages/domain/message_envelopes.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace velmorix {

// A declaration is enough for the pointer parameter and the QPointer member; code that
// dereferences the client needs the full definition.
class WorkspaceScopedClient;

// The backend's message endpoints. Stateless: one request per call, no
// retries, no caching; every failure is a MessagesApiException. Ids travel
// in the path as one percent-encoded segment each. A QObject only so that
// the stores that outlive it (queued calls, open screens at sign-out) can
// hold it through a QPointer.
class MessagesApi final : public QObject {
public:
    static constexpr int defaultHistoryLimit = 50;
    // Unlike history, the sync, pinnedMessages and search calls take no limit argument, so a
    // caller cannot choose a page size per call.
    static constexpr int syncLimit = 200;
    static constexpr int pinnedLimit = 50;
    static constexpr int searchLimit = 30;

    // `timeout` bounds each exchange; tests shorten it.
    MessagesApi(QUrl baseUrl, WorkspaceScopedClient *client,
                Micros timeout = defaultRequestTimeout);

    // The reference points into this object, so copy the URL if it must survive the object or a
    // suspension.
    [[nodiscard]] const QUrl &baseUrl() const { return m_baseUrl; }

    // Strings are taken by value so that a coroutine body owns them across suspensions, where a
    // reference could dangle; `this` is not copied, so member access after a suspension needs the
    // object still alive. The token's position varies (second here, last in sync, first in
    // previewLink), and since both sides are QString a swap still compiles. To page around a
    // message, fill the cursor slot: history(chat, token, std::nullopt, id) leaves limit at 50.
    QCoro::Task<MessagePage> history(QString chatId, QString token,
                                     std::optional<QString> cursor = std::nullopt,
                                     std::optional<QString> around = std::nullopt,
                                     int limit = defaultHistoryLimit);
    // A 400 raises MessagesRecoveryImpossibleException: the cursor is gone.
    QCoro::Task<ChatRecoveryPage> sync(QString chatId, QString cursor, QString token);

    // Takes a messageId where sendText takes a clientId in the same position and of the same type,
    // so the compiler will not notice one passed to the other method.
    QCoro::Task<Message> sendTextCanonical(QString chatId, QString messageId, QString text,
                                           std::optional<Json> annotations,
                                           std::optional<QString> replyToMessageId, QString token);
    QCoro::Task<Message> sendText(QString chatId, QString clientId, QString text,
                                  std::optional<Json> annotations,
                                  std::optional<QString> replyToMessageId, QString token);
    QCoro::Task<Message> sendGifCanonical(QString chatId, QString messageId, QString provider,
                                          QString assetId, std::optional<QString> replyToMessageId,
                                          QString token);
    QCoro::Task<Message> sendSnippetCanonical(QString chatId, QString messageId,
                                              CodeSnippet snippet,
                                              std::optional<QString> replyToMessageId,
                                              QString token);
    // groupId, caption and replyToMessageId share one type, so only their order tells them apart.
    // Nothing in the signature ties captionAnnotations to a present caption.
    QCoro::Task<Message>
    sendAttachmentCanonical(QString chatId, QString messageId, QString attachmentId,
                            QString contentType, std::optional<QString> groupId,
                            std::optional<QString> caption, std::optional<Json> captionAnnotations,
                            std::optional<QString> replyToMessageId, QString token);
    QCoro::Task<Message> sendAttachment(QString chatId, QString clientId, QString attachmentId,
                                        QString contentType, std::optional<QString> groupId,
                                        std::optional<QString> caption,
                                        std::optional<Json> captionAnnotations,
                                        std::optional<QString> replyToMessageId, QString token);
    // Only the target chat is named; the source is identified by its message id alone.
    QCoro::Task<Message> forwardCanonical(QString targetChatId, QString messageId,
                                          QString sourceMessageId, ForwardMode mode, QString token);
    QCoro::Task<Message> forward(QString targetChatId, QString clientId, QString sourceMessageId,
                                 ForwardMode mode, QString token);
    // expectedRevision is the revision the edit was based on. The matching conflict type,
    // MessagesEditConflictException, carries the current revision as an optional, so a handler
    // must cope with having no number to rebase on.
    QCoro::Task<Message> edit(QString chatId, QString messageId, QString editId,
                              std::int64_t expectedRevision, QString text,
                              std::optional<Json> annotations, QString token);
    // The interface's `delete`, a C++ keyword.
    QCoro::Task<Message> deleteMessage(QString chatId, QString messageId, QString token);
    // A call can succeed and still yield no PinnedMessage, so test the result before dereferencing
    // it.
    QCoro::Task<std::optional<PinnedMessage>> pin(QString chatId, QString commandId,
                                                  QString messageId, QString token);
    QCoro::Task<void> unpin(QString chatId, QString commandId, QString messageId, QString token);
    QCoro::Task<MessageReactions> setReaction(QString chatId, QString messageId, QString emoji,
                                              QString token);
    // Takes no emoji, unlike setReaction, so the caller cannot say which reaction to clear.
    QCoro::Task<MessageReactions> clearReaction(QString chatId, QString messageId, QString token);

    // Marks are positions in the chat, given as a sequence number and not as a message id.
    QCoro::Task<std::int64_t> markDelivered(QString chatId, std::int64_t sequence, QString token);
    QCoro::Task<ReadState> markRead(QString chatId, std::int64_t sequence, QString token);
    QCoro::Task<ReceiptSummary> receiptSummary(QString chatId, QString messageId, QString token);
    // The cursor has no default here, unlike in history and search; pass std::nullopt when there
    // is none.
    QCoro::Task<PinnedMessagePage> pinnedMessages(QString chatId, std::optional<QString> cursor,
                                                  QString token);
    // Across the user's chats when `chatId` is none.
    QCoro::Task<MessageSearchPage> search(std::optional<QString> chatId, QString query,
                                          QString token,
                                          std::optional<QString> cursor = std::nullopt);
    // Never raises: every failure is no preview.
    QCoro::Task<std::optional<LinkPreviewMetadata>> previewLink(QString token, QString url);

private:
    struct Request {
        QByteArray method;
        QString path; // percent-encoded
        QueryItems query;
        // No body and a body holding JSON null are different states; the optional keeps them
        // apart.
        std::optional<Json> body;
    };

    // "/v1/chats/<chat>" + rest; a "." or ".." id fails before anything is sent.
    [[nodiscard]] static QString chatPath(const QString &chatId, const QString &rest,
                                          const QString &failureText);
    // Encoding turns "/" into %2F but leaves dots alone, and URL resolution would collapse
    // "/v1/chats/.." to "/v1/". Dot ids therefore have to be refused, not encoded, which is why
    // failureText is needed here.
    [[nodiscard]] static QString segment(const QString &id, const QString &failureText);

    QCoro::Task<HttpResponse> send(Request request, QString token, QString failureText);
    // missingDetail is a raw pointer, so a coroutine copies the pointer and not the text; pass a
    // string literal or other storage that outlives the task. The two adjacent bools are easily
    // swapped at a call.
    QCoro::Task<Message> createMessage(Request request, QString token, QString failureText,
                                       const char *missingDetail, bool snippet, bool attachment);
    QCoro::Task<Message> forwardRequest(Request request, QString token, const char *missingDetail);
    QCoro::Task<MessageReactions> reactionRequest(Request request, QString token,
                                                  QString failureText);
    // Returns raw Json because markDelivered and markRead produce different types, an integer and
    // a ReadState.
    QCoro::Task<Json> markRequest(QString path, std::int64_t sequence, QString token,
                                  QString failureText);

    QUrl m_baseUrl;
    // Not owned: QPointer turns null when the client is destroyed, which can happen while a task
    // is suspended, so an earlier null check does not hold after a co_await.
    QPointer<WorkspaceScopedClient> m_client;
    Micros m_timeout;
};

} // namespace velmorix
