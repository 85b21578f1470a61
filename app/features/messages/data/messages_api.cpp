/*
 * Turns message operations such as history, search, sending, editing, pins and reactions into HTTP
 * requests, and their JSON answers into values or typed exceptions. Every request goes through
 * send, which adds the headers and maps connection trouble to a retryable exception. The caller
 * then looks for the error codes it knows, and only after that hands the answer to decode, which
 * would fold them into a general failure. Text, attachment and forward sends come in two forms,
 * one keyed by messageId and one by clientId, that share their body builders or their final step.
 */
#include "messages_api.h"

#include "core/net/api_request.h"
#include "core/net/body_excerpt.h"
#include "core/net/workspace_scoped_client.h"
#include "features/messages/data/messages_api_routines.h"

#include <QCoroNetworkReply>

#include <stdexcept>

namespace velmorix {

namespace messagesapi {

// Gives nothing both for text that is not JSON and for JSON of another shape, such as `[]`, so
// callers need a single check before they look for fields.
std::optional<Json> bodyObject(const HttpResponse &response) {
    try {
        Json value = parseJson(response.body);
        if (value.is_object())
            return value;
    } catch (const FormatException &) {
        // Not JSON: no object, so no error fields; the status alone decides.
    }
    return std::nullopt;
}

// Reads `error.code` whatever the status: `{"error":{"code":"chat_not_found"}}` gives
// chat_not_found. A missing or null code gives nothing, which markRequest relies on to tell a 404
// without a code from one that has a code.
std::optional<QString> codeOf(const HttpResponse &response) {
    const auto body = bodyObject(response);
    if (!body)
        return std::nullopt;
    const Json *error = findField(*body, "error");
    if (!error || !error->is_object())
        return std::nullopt;
    const auto code = error->find("code");
    if (code == error->end() || code->is_null())
        return std::nullopt;
    if (code->is_string())
        return fromStd(code->get_ref<const std::string &>());
    // A code of another JSON type is kept as its JSON text instead of being lost, so a numeric 42
    // becomes the string "42".
    return QString::fromUtf8(dumpJson(*code));
}

// Fetches a number the server adds beside its error code, for example `availableSequence` or
// `currentRevision`. Anything but a JSON integer, such as "10" in quotes or 10.5, gives nothing,
// and callers must cope with that.
std::optional<std::int64_t> errorInteger(const HttpResponse &response, std::string_view key) {
    const auto body = bodyObject(response);
    if (!body)
        return std::nullopt;
    const Json *error = findField(*body, "error");
    if (!error || !error->is_object())
        return std::nullopt;
    const Json *value = findField(*error, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    return looseInt(*value);
}

// `failureText` becomes the readable message, while the detail holds the status and an excerpt of
// the body, such as `HTTP 503: ...`. The retry flag is false, but failureOf in the outbox
// transport can still call the failure retryable from the status. The excerpt is substituted last,
// so a `%1` inside the body is left alone.
MessagesApiException statusFailure(const HttpResponse &response, const QString &failureText) {
    return MessagesApiException(
        failureText,
        QStringLiteral("HTTP %1: %2").arg(response.statusCode).arg(bodyExcerpt(response.body)),
        codeOf(response), false, response.statusCode);
}

// Accepts 200 and 201 with a JSON object and throws for anything else, so a caller that gets a
// value back may read fields at once. An empty 204 counts as a failure here, so an endpoint that
// answers that way cannot use this function.
Json decode(const HttpResponse &response, const QString &failureText) {
    if (response.statusCode == 200 || response.statusCode == 201) {
        try {
            Json value = parseJson(response.body);
            if (!value.is_object())
                throw FormatException("response is not an object");
            return value;
        } catch (const FormatException &e) {
            // No status or code is given to this exception although the server did answer with 200
            // or 201. acceptedMessage adds both for sends, where that difference matters.
            throw MessagesApiException(failureText, QStringLiteral("malformed response: ") +
                                                        QString::fromUtf8(e.what()));
        }
    }
    if (response.statusCode == 401)
        throw MessagesSessionInvalidException();
    throw statusFailure(response, failureText);
}

// Returns a reference into `answer`, not a copy, so the caller has to keep the decoded answer in a
// named variable for as long as it uses the part. An absent field and one that is not an object
// raise the same error, with `missingDetail` saying which response it was.
const Json &part(const Json &answer, std::string_view key, const char *missingDetail) {
    const Json *value = findField(answer, key);
    if (!value || !value->is_object())
        throw MessagesApiException(incompleteAnswer, QString::fromUtf8(missingDetail));
    return *value;
}

} // namespace messagesapi

using namespace messagesapi;

namespace {

const QString historyFailure = QStringLiteral("Не удалось загрузить сообщения");
const QString syncFailure = QStringLiteral("Не удалось догнать пропущенное");
const QString deliveredFailure = QStringLiteral("Не удалось отметить доставленным");
const QString readFailure = QStringLiteral("Не удалось отметить прочитанным");
const QString receiptsFailure = QStringLiteral("Не удалось узнать, кто получил");
const QString pinnedFailure = QStringLiteral("Не удалось загрузить закреплённые");
const QString searchFailure = QStringLiteral("Не удалось найти сообщения");
const QString previewFailure = QStringLiteral("Превью ссылки недоступно");

const QString textFailure = QStringLiteral("Сообщение не отправлено");
const QString gifFailure = QStringLiteral("GIF не отправлен");
const QString snippetFailure = QStringLiteral("Сниппет не отправлен");
const QString attachmentFailure = QStringLiteral("Файл не отправлен");
const QString forwardFailure = QStringLiteral("Сообщение не переслано");
const QString editFailure = QStringLiteral("Сообщение не изменено");
const QString deleteFailure = QStringLiteral("Сообщение не удалено");
const QString pinFailure = QStringLiteral("Не удалось закрепить сообщение");
const QString unpinFailure = QStringLiteral("Не удалось открепить сообщение");
const QString setReactionFailure = QStringLiteral("Реакция не поставлена");
const QString clearReactionFailure = QStringLiteral("Реакция не снята");

constexpr const char *createMissing = "create response without a message";
constexpr const char *sendMissing = "send response without a message";

bool isOneOf(const std::optional<QString> &code, std::initializer_list<QStringView> codes) {
    return code && std::find(codes.begin(), codes.end(), QStringView(*code)) != codes.end();
}

// The send's identity first ("messageId" or "clientId"), then the reply target.
Json sendBody(const char *idKey, const QString &id, const std::optional<QString> &replyTo,
              Json content) {
    Json body = {{idKey, toStd(id)}};
    if (replyTo)
        body["replyToMessageId"] = toStd(*replyTo);
    body["content"] = std::move(content);
    return body;
}

// Shared by the text sends and by edit, so a change to this shape alters both. Absent annotations
// leave the key out.
Json textContent(const QString &text, const std::optional<Json> &annotations) {
    Json data = {{"text", toStd(text)}};
    if (annotations)
        data["annotations"] = *annotations;
    return Json{{"type", "text"}, {"version", 1}, {"data", std::move(data)}};
}

// Only the uploaded file's id travels: the local path and the rest of the
// file's description stay on this device.
Json attachmentContent(const QString &attachmentId, const QString &contentType,
                       const std::optional<QString> &groupId, const std::optional<QString> &caption,
                       const std::optional<Json> &captionAnnotations) {
    // A caption made only of spaces counts as no caption: its annotations are then dropped too,
    // and the content stays at version 1. A caption of "  hi " is sent as "hi" with version 2.
    const QString trimmed = caption.value_or(QString()).trimmed();
    Json data = {{"attachmentId", toStd(attachmentId)}};
    if (groupId)
        data["groupId"] = toStd(*groupId);
    if (!trimmed.isEmpty()) {
        Json captionObject = {{"text", toStd(trimmed)}};
        if (captionAnnotations)
            captionObject["annotations"] = *captionAnnotations;
        data["caption"] = std::move(captionObject);
    }
    return Json{{"type", toStd(contentType)},
                {"version", trimmed.isEmpty() ? 1 : 2},
                {"data", std::move(data)}};
}

Message messageOf(const Json &answer, const char *missingDetail) {
    const Json &message = part(answer, "message", missingDetail);
    return parse([&] { return Message::fromJson(message); });
}

// The message a create or forward answered with. An accepted answer whose
// body cannot be read (cut off on the way) does not mean the send failed:
// the server may well have stored it, and sending again with the same id
// returns the stored message. So it counts as a failed exchange.
Message acceptedMessage(const HttpResponse &response, const QString &failureText,
                        const char *missingDetail) {
    // Other statuses stay outside the try below. decode throws for them, and that error must keep
    // the server's own code and not be relabelled as retryable: a 403 is a refusal, while a
    // cut-off 201 may be a success.
    if (response.statusCode != 200 && response.statusCode != 201)
        return messageOf(decode(response, failureText), missingDetail);
    try {
        return messageOf(decode(response, failureText), missingDetail);
    } catch (const MessagesApiException &error) {
        // Example: a 201 whose body stops halfway makes decode throw `malformed response`. It is
        // thrown again with code `unreadable_answer` and the retry flag set, failureOf reports it
        // as retryable, and the outbox can repeat the send under the same id.
        throw MessagesApiException(error.message(), error.detail(),
                                   QStringLiteral("unreadable_answer"), true, response.statusCode);
    }
}

} // namespace

MessagesApi::MessagesApi(QUrl baseUrl, WorkspaceScopedClient *client, Micros timeout)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client)
    , m_timeout(timeout) {
}

// Turns the std::invalid_argument of pathSegment into the exception type callers of this class
// already handle. Because the paths are built inside the request coroutines, the error arrives
// when the task is awaited, not at the call itself.
QString MessagesApi::segment(const QString &id, const QString &failureText) {
    try {
        return pathSegment(id);
    } catch (const std::invalid_argument &) {
        // "." or ".." would name another endpoint: nothing is sent.
        throw MessagesApiException(failureText, QStringLiteral("refused the id \"") + id +
                                                    QStringLiteral("\" as a path segment"));
    }
}

// Example: chat `c1` with rest `/messages` gives `/v1/chats/c1/messages`. Only the chat id is
// checked here; `rest` is appended as it is, so an id inside it has to go through segment first,
// as receiptSummary and edit do.
QString MessagesApi::chatPath(const QString &chatId, const QString &rest,
                              const QString &failureText) {
    return QStringLiteral("/v1/chats/") + segment(chatId, failureText) + rest;
}

// An HTTP error status is no exception here: the response comes back as it is, since callers need
// its status and body to choose the right exception. The parameters are taken by value because the
// coroutine can outlive the call expression, and references to temporaries would dangle.
QCoro::Task<HttpResponse> MessagesApi::send(Request request, QString token, QString failureText) {
    const QUrl url = withQuery(apiUrl(m_baseUrl, request.path), request.query);
    QNetworkRequest wire(url);
    wire.setRawHeader("X-Velmorix-Client-Contract", "1");
    wire.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (request.body)
        wire.setRawHeader("Content-Type", "application/json; charset=utf-8");
    wire.setRawHeader("Accept", "application/json");
    const QByteArray body = request.body ? dumpJson(*request.body) : QByteArray();
    // Held weakly and checked again when the exchange actually runs, since the client may be
    // destroyed in between. The function captures copies only, with no reference to this object or
    // to `request`.
    QPointer<WorkspaceScopedClient> client = m_client;
    SendFunction exchange = [client, method = request.method, wire, body]() -> QNetworkReply * {
        if (!client)
            throw HttpClientException("HTTP request failed: the client is gone");
        return client->send(method, wire, body);
    };
    // Read into a local before the suspension. From the await on, nothing here touches a member,
    // so the code after it does not depend on this object still existing.
    const Micros timeout = m_timeout;
    try {
        co_return co_await sendRequest(std::move(exchange), timeout);
    } catch (const TransportException &e) {
        // No code and no status are passed, which failureOf turns into `http_transport`. What was
        // being attempted goes into the detail, ahead of the transport's own text.
        throw MessagesApiException(QStringLiteral("Нет соединения"),
                                   failureText + QStringLiteral(": ") + e.detail(), std::nullopt,
                                   true);
    }
}

QCoro::Task<MessagePage> MessagesApi::history(QString chatId, QString token,
                                              std::optional<QString> cursor,
                                              std::optional<QString> around, int limit) {
    QueryItems query{{QStringLiteral("limit"), QString::number(limit)}};
    if (cursor)
        query.append({QStringLiteral("cursor"), *cursor});
    if (around)
        query.append({QStringLiteral("around"), *around});
    Request request{"GET", chatPath(chatId, QStringLiteral("/messages"), historyFailure),
                    std::move(query), std::nullopt};
    const HttpResponse response =
        co_await send(std::move(request), std::move(token), historyFailure);
    const Json answer = decode(response, historyFailure);
    co_return parse([&] { return MessagePage::fromJson(answer); });
}

QCoro::Task<ChatRecoveryPage> MessagesApi::sync(QString chatId, QString cursor, QString token) {
    Request request{
        "GET",
        chatPath(chatId, QStringLiteral("/sync"), syncFailure),
        {{QStringLiteral("cursor"), cursor}, {QStringLiteral("limit"), QString::number(syncLimit)}},
        std::nullopt};
    const HttpResponse response = co_await send(std::move(request), std::move(token), syncFailure);
    // A 400 gets its own exception and must be tested before decode, which would report it as an
    // ordinary failure and hide that recovery from this cursor is impossible.
    if (response.statusCode == 400)
        throw MessagesRecoveryImpossibleException(bodyExcerpt(response.body));
    const Json answer = decode(response, syncFailure);
    co_return parse([&] { return ChatRecoveryPage::fromJson(answer); });
}

// Common part of markDelivered and markRead, which differ in path, failure text and the field they
// read from the returned object.
QCoro::Task<Json> MessagesApi::markRequest(QString path, std::int64_t sequence, QString token,
                                           QString failureText) {
    Request request{"POST", std::move(path), {}, Json{{"sequence", sequence}}};
    const HttpResponse response = co_await send(std::move(request), std::move(token), failureText);
    // Example: marking sequence 12 when the server has messages only up to 10 may give a 409 with
    // `availableSequence` 10, and the caller receives that 10 in the exception. A 409 without the
    // number is left to decode and becomes an ordinary HTTP failure.
    if (response.statusCode == 409) {
        if (const auto available = errorInteger(response, "availableSequence"))
            throw MessagesReadAheadException(*available);
    }
    // A 404 without an error code is taken to mean that the server has no such endpoint. With a
    // code, say chat_not_found, the endpoint exists and refused this chat, so the answer goes on
    // to decode.
    if (response.statusCode == 404 && !codeOf(response))
        throw MessagesReadUnsupportedException();
    co_return decode(response, failureText);
}

QCoro::Task<std::int64_t> MessagesApi::markDelivered(QString chatId, std::int64_t sequence,
                                                     QString token) {
    QString path = chatPath(chatId, QStringLiteral("/delivered"), deliveredFailure);
    const Json answer =
        co_await markRequest(std::move(path), sequence, std::move(token), deliveredFailure);
    const Json *state = findField(answer, "deliveryState");
    const Json *last =
        state && state->is_object() ? findField(*state, "lastDeliveredSequence") : nullptr;
    // A missing state, a state that is not an object, a missing number and a number that is not an
    // integer all end as an empty value here, and the single check below covers them. The caller
    // gets the server's number, not the one it sent.
    const auto value = last && last->is_number_integer() ? looseInt(*last) : std::nullopt;
    if (!value)
        throw MessagesApiException(
            incompleteAnswer, QStringLiteral("delivered response without a lastDeliveredSequence"));
    co_return *value;
}

QCoro::Task<ReadState> MessagesApi::markRead(QString chatId, std::int64_t sequence, QString token) {
    QString path = chatPath(chatId, QStringLiteral("/read"), readFailure);
    const Json answer =
        co_await markRequest(std::move(path), sequence, std::move(token), readFailure);
    const Json &state = part(answer, "readState", "read response without a readState");
    co_return parse([&] { return ReadState::fromJson(state); });
}

QCoro::Task<ReceiptSummary> MessagesApi::receiptSummary(QString chatId, QString messageId,
                                                        QString token) {
    Request request{"GET",
                    chatPath(chatId,
                             QStringLiteral("/messages/") + segment(messageId, receiptsFailure) +
                                 QStringLiteral("/receipts"),
                             receiptsFailure),
                    {},
                    std::nullopt};
    const HttpResponse response =
        co_await send(std::move(request), std::move(token), receiptsFailure);
    const auto code = codeOf(response);
    // The code is tested without regard to the status. Comparing an empty optional with a string
    // is simply false, so an answer without a code passes both tests and reaches decode.
    if (code == QStringLiteral("message_not_found") || code == QStringLiteral("chat_not_found"))
        throw MessagesGoneException();
    if (code == QStringLiteral("receipt_summary_forbidden"))
        throw MessagesApiException(QStringLiteral("Это можно посмотреть только у своих сообщений"),
                                   QStringLiteral("receipt_summary_forbidden"));
    const Json answer = decode(response, receiptsFailure);
    const Json &summary =
        part(answer, "receiptSummary", "receipts response without a receiptSummary");
    co_return parse([&] { return ReceiptSummary::fromJson(summary); });
}

QCoro::Task<PinnedMessagePage>
MessagesApi::pinnedMessages(QString chatId, std::optional<QString> cursor, QString token) {
    QueryItems query{{QStringLiteral("limit"), QString::number(pinnedLimit)}};
    if (cursor)
        query.append({QStringLiteral("cursor"), *cursor});
    Request request{"GET", chatPath(chatId, QStringLiteral("/pinned-messages"), pinnedFailure),
                    std::move(query), std::nullopt};
    const HttpResponse response =
        co_await send(std::move(request), std::move(token), pinnedFailure);
    const Json answer = decode(response, pinnedFailure);
    co_return parse([&] { return PinnedMessagePage::fromJson(answer); });
}

// `query` is sent as given: trimming and the minimum length are the caller's job, and
// MessageSearchStore does both. The first page has no cursor parameter at all.
QCoro::Task<MessageSearchPage> MessagesApi::search(std::optional<QString> chatId, QString query,
                                                   QString token, std::optional<QString> cursor) {
    QueryItems items{{QStringLiteral("q"), query},
                     {QStringLiteral("limit"), QString::number(searchLimit)}};
    if (cursor)
        items.append({QStringLiteral("cursor"), *cursor});
    Request request{"GET",
                    chatId ? chatPath(*chatId, QStringLiteral("/messages/search"), searchFailure)
                           : QStringLiteral("/v1/messages/search"),
                    std::move(items), std::nullopt};
    const HttpResponse response =
        co_await send(std::move(request), std::move(token), searchFailure);
    const auto code = codeOf(response);
    if (code == QStringLiteral("chat_not_found"))
        throw MessagesGoneException();
    // Kept apart from other failures because MessageSearchStore::loadMore reacts differently to
    // it: it forgets the cursor and stops paging, while after another API error the cursor stays
    // for a further try.
    if (code == QStringLiteral("invalid_cursor"))
        throw MessagesSearchCursorException();
    if (code == QStringLiteral("rate_limited"))
        throw MessagesSearchTooOftenException();
    const Json answer = decode(response, searchFailure);
    co_return parse([&] { return MessageSearchPage::fromJson(answer); });
}

// A refused request, a lost connection, an unreadable answer and an answer without `preview` all
// come back as nothing. A caller cannot tell them apart and should treat the card as absent.
QCoro::Task<std::optional<LinkPreviewMetadata>> MessagesApi::previewLink(QString token,
                                                                         QString url) {
    Request request{"POST", QStringLiteral("/v1/link-previews"), {}, Json{{"url", toStd(url)}}};
    try {
        const HttpResponse response =
            co_await send(std::move(request), std::move(token), previewFailure);
        const Json answer = decode(response, previewFailure);
        const Json *preview = findField(answer, "preview");
        co_return preview ? LinkPreviewMetadata::fromData(*preview) : std::nullopt;
    } catch (const std::exception &) {
        // A missing preview card is never worth a failure.
        co_return std::nullopt;
    }
}

// Last step of the sends other than forwards. `snippet` and `attachment` say what kind of content
// went out, so a code that belongs to another kind is not given a special meaning. A code not
// tested here is left to acceptedMessage.
QCoro::Task<Message> MessagesApi::createMessage(Request request, QString token, QString failureText,
                                                const char *missingDetail, bool snippet,
                                                bool attachment) {
    const HttpResponse response = co_await send(std::move(request), std::move(token), failureText);
    const auto code = codeOf(response);
    if (response.statusCode == 404 && attachment && code == QStringLiteral("attachment_not_found"))
        throw MessagesAttachmentGoneException();
    if (response.statusCode == 404 && code == QStringLiteral("reply_not_found"))
        throw MessagesReplyGoneException();
    // The code and status go along with the readable text, so failureOf can report
    // `snippet_source_too_large` to the outbox rather than a code made from the status.
    if (snippet && code == QStringLiteral("snippet_source_too_large"))
        throw MessagesApiException(QStringLiteral("Код слишком большой — не больше 64 КБ"),
                                   std::nullopt, *code, false, response.statusCode);
    co_return acceptedMessage(response, failureText, missingDetail);
}

// The outbox passes the operation's resourceId as `messageId`. Apart from that key and the detail
// text this matches sendText, so a change to one usually has to be made in the other.
QCoro::Task<Message> MessagesApi::sendTextCanonical(QString chatId, QString messageId, QString text,
                                                    std::optional<Json> annotations,
                                                    std::optional<QString> replyToMessageId,
                                                    QString token) {
    Request request{
        "POST",
        chatPath(chatId, QStringLiteral("/messages"), textFailure),
        {},
        sendBody("messageId", messageId, replyToMessageId, textContent(text, annotations))};
    co_return co_await createMessage(std::move(request), std::move(token), textFailure,
                                     createMissing, false, false);
}

// Used by the outbox for rows with a legacyIdentity, which travels as `clientId`. A repeated send
// has to use the same key and id as the first, because that is how the server finds the message it
// already stored.
QCoro::Task<Message> MessagesApi::sendText(QString chatId, QString clientId, QString text,
                                           std::optional<Json> annotations,
                                           std::optional<QString> replyToMessageId, QString token) {
    Request request{
        "POST",
        chatPath(chatId, QStringLiteral("/messages"), textFailure),
        {},
        sendBody("clientId", clientId, replyToMessageId, textContent(text, annotations))};
    co_return co_await createMessage(std::move(request), std::move(token), textFailure, sendMissing,
                                     false, false);
}

QCoro::Task<Message> MessagesApi::sendGifCanonical(QString chatId, QString messageId,
                                                   QString provider, QString assetId,
                                                   std::optional<QString> replyToMessageId,
                                                   QString token) {
    // Only the provider and the asset's id go out, no picture data. There is no clientId form of
    // this send.
    Json content = {{"type", "gif"},
                    {"version", 1},
                    {"data", {{"provider", toStd(provider)}, {"assetId", toStd(assetId)}}}};
    Request request{"POST",
                    chatPath(chatId, QStringLiteral("/messages"), gifFailure),
                    {},
                    sendBody("messageId", messageId, replyToMessageId, std::move(content))};
    co_return co_await createMessage(std::move(request), std::move(token), gifFailure,
                                     createMissing, false, false);
}

QCoro::Task<Message> MessagesApi::sendSnippetCanonical(QString chatId, QString messageId,
                                                       CodeSnippet snippet,
                                                       std::optional<QString> replyToMessageId,
                                                       QString token) {
    Json content = {{"type", "snippet"},
                    {"version", 1},
                    {"data",
                     {{"title", toStd(snippet.title)},
                      {"language", toStd(snippet.language)},
                      {"source", toStd(snippet.source)}}}};
    Request request{"POST",
                    chatPath(chatId, QStringLiteral("/messages"), snippetFailure),
                    {},
                    sendBody("messageId", messageId, replyToMessageId, std::move(content))};
    // The first flag marks this as a snippet, which turns on the check for an oversized source in
    // createMessage. The source is not measured on this side before sending.
    co_return co_await createMessage(std::move(request), std::move(token), snippetFailure,
                                     createMissing, true, false);
}

QCoro::Task<Message> MessagesApi::sendAttachmentCanonical(QString chatId, QString messageId,
                                                          QString attachmentId, QString contentType,
                                                          std::optional<QString> groupId,
                                                          std::optional<QString> caption,
                                                          std::optional<Json> captionAnnotations,
                                                          std::optional<QString> replyToMessageId,
                                                          QString token) {
    Request request{"POST",
                    chatPath(chatId, QStringLiteral("/messages"), attachmentFailure),
                    {},
                    sendBody("messageId", messageId, replyToMessageId,
                             attachmentContent(attachmentId, contentType, groupId, caption,
                                               captionAnnotations))};
    // The second flag lets createMessage recognise attachment_not_found and raise it as
    // MessagesAttachmentGoneException; without it the same answer would be an ordinary 404.
    co_return co_await createMessage(std::move(request), std::move(token), attachmentFailure,
                                     createMissing, false, true);
}

QCoro::Task<Message>
MessagesApi::sendAttachment(QString chatId, QString clientId, QString attachmentId,
                            QString contentType, std::optional<QString> groupId,
                            std::optional<QString> caption, std::optional<Json> captionAnnotations,
                            std::optional<QString> replyToMessageId, QString token) {
    Request request{"POST",
                    chatPath(chatId, QStringLiteral("/messages"), attachmentFailure),
                    {},
                    sendBody("clientId", clientId, replyToMessageId,
                             attachmentContent(attachmentId, contentType, groupId, caption,
                                               captionAnnotations))};
    co_return co_await createMessage(std::move(request), std::move(token), attachmentFailure,
                                     sendMissing, false, true);
}

// Takes the place of createMessage for forwards, whose refusals have codes of their own. They are
// matched whatever the status; the rest goes to acceptedMessage, so a cut-off answer is retryable
// here as well.
QCoro::Task<Message> MessagesApi::forwardRequest(Request request, QString token,
                                                 const char *missingDetail) {
    const HttpResponse response =
        co_await send(std::move(request), std::move(token), forwardFailure);
    const auto code = codeOf(response);
    if (code == QStringLiteral("source_message_not_found"))
        throw MessagesForwardSourceGoneException();
    if (code == QStringLiteral("forward_mode_not_allowed"))
        throw MessagesForwardModeRefusedException();
    if (code == QStringLiteral("message_not_forwardable"))
        throw MessagesNotForwardableException();
    co_return acceptedMessage(response, forwardFailure, missingDetail);
}

QCoro::Task<Message> MessagesApi::forwardCanonical(QString targetChatId, QString messageId,
                                                   QString sourceMessageId, ForwardMode mode,
                                                   QString token) {
    // The target chat is named by the path and the source only by its message id, so the request
    // does not say which chat the source is in.
    Request request{"POST",
                    chatPath(targetChatId, QStringLiteral("/messages/forward"), forwardFailure),
                    {},
                    Json{{"messageId", toStd(messageId)},
                         {"sourceMessageId", toStd(sourceMessageId)},
                         {"mode", toStd(toWire(mode))}}};
    co_return co_await forwardRequest(std::move(request), std::move(token), createMissing);
}

QCoro::Task<Message> MessagesApi::forward(QString targetChatId, QString clientId,
                                          QString sourceMessageId, ForwardMode mode,
                                          QString token) {
    Request request{"POST",
                    chatPath(targetChatId, QStringLiteral("/messages/forward"), forwardFailure),
                    {},
                    Json{{"clientId", toStd(clientId)},
                         {"sourceMessageId", toStd(sourceMessageId)},
                         {"mode", toStd(toWire(mode))}}};
    co_return co_await forwardRequest(std::move(request), std::move(token),
                                      "forward response without a message");
}

QCoro::Task<Message> MessagesApi::edit(QString chatId, QString messageId, QString editId,
                                       std::int64_t expectedRevision, QString text,
                                       std::optional<Json> annotations, QString token) {
    Request request{"PATCH",
                    chatPath(chatId, QStringLiteral("/messages/") + segment(messageId, editFailure),
                             editFailure),
                    {},
                    Json{{"editId", toStd(editId)},
                         {"expectedRevision", expectedRevision},
                         {"content", textContent(text, annotations)}}};
    const HttpResponse response = co_await send(std::move(request), std::move(token), editFailure);
    const auto code = codeOf(response);
    if (isOneOf(code, {u"message_not_found", u"chat_not_found", u"message_deleted"}))
        throw MessagesGoneException();
    // `expectedRevision` guards against overwriting a newer edit. If the caller edits revision 3
    // and the server already holds 4, the answer can be this conflict with `currentRevision` 4;
    // the exception carries that number, or nothing when the server leaves it out.
    if (code == QStringLiteral("message_edit_conflict"))
        throw MessagesEditConflictException(errorInteger(response, "currentRevision"));
    if (code == QStringLiteral("message_edit_window_expired"))
        throw MessagesEditWindowExpiredException();
    if (isOneOf(code, {u"message_not_editable", u"message_edit_forbidden"}))
        throw MessagesEditRefusedException();
    // Unlike the sends, an edit does not go through acceptedMessage: an unreadable 200 is reported
    // as it comes from decode, without the `unreadable_answer` code and its retry flag.
    const Json answer = decode(response, editFailure);
    co_return messageOf(answer, "edit response without a message");
}

// The answer has to contain a `message` object, so an empty success would raise an error. A
// message the server no longer finds raises MessagesGoneException and is not reported as a
// successful delete.
QCoro::Task<Message> MessagesApi::deleteMessage(QString chatId, QString messageId, QString token) {
    Request request{"DELETE",
                    chatPath(chatId,
                             QStringLiteral("/messages/") + segment(messageId, deleteFailure),
                             deleteFailure),
                    {},
                    std::nullopt};
    const HttpResponse response =
        co_await send(std::move(request), std::move(token), deleteFailure);
    const auto code = codeOf(response);
    if (isOneOf(code, {u"message_not_found", u"chat_not_found"}))
        throw MessagesGoneException();
    if (code == QStringLiteral("message_delete_forbidden"))
        throw MessagesDeleteForbiddenException();
    const Json answer = decode(response, deleteFailure);
    co_return messageOf(answer, "delete response without a message");
}

QCoro::Task<std::optional<PinnedMessage>> MessagesApi::pin(QString chatId, QString commandId,
                                                           QString messageId, QString token) {
    Request request{"PUT",
                    chatPath(chatId,
                             QStringLiteral("/messages/") + segment(messageId, pinFailure) +
                                 QStringLiteral("/pin"),
                             pinFailure),
                    {},
                    Json{{"commandId", toStd(commandId)}}};
    const HttpResponse response = co_await send(std::move(request), std::move(token), pinFailure);
    const Json answer = decode(response, pinFailure);
    const Json *pinned = findField(answer, "pin");
    // An accepted pin whose answer has no `pin` gives an empty result, not an error. Callers must
    // not read the empty value as a refusal, since refusals are thrown by decode.
    if (!pinned)
        co_return std::nullopt;
    const Json pinObject = *pinned;
    co_return parse([&] { return PinnedMessage::tryFrom(pinObject); });
}

// Does not use decode, because the body of a success is not needed: any 2xx counts, including an
// empty 204 that decode would reject. The 401 test has to be repeated here for the same reason.
QCoro::Task<void> MessagesApi::unpin(QString chatId, QString commandId, QString messageId,
                                     QString token) {
    Request request{"DELETE",
                    chatPath(chatId,
                             QStringLiteral("/messages/") + segment(messageId, unpinFailure) +
                                 QStringLiteral("/pin"),
                             unpinFailure),
                    {},
                    Json{{"commandId", toStd(commandId)}}};
    const HttpResponse response = co_await send(std::move(request), std::move(token), unpinFailure);
    // A refused unpin must not look done, nor a lost session go unnoticed.
    if (response.statusCode >= 200 && response.statusCode < 300)
        co_return;
    if (response.statusCode == 401)
        throw MessagesSessionInvalidException();
    throw statusFailure(response, unpinFailure);
}

// Shared by setting and clearing, which both expect the message's reactions in the answer. An
// answer without them is an error here, while pin lets a missing object pass as an empty result.
QCoro::Task<MessageReactions> MessagesApi::reactionRequest(Request request, QString token,
                                                           QString failureText) {
    const HttpResponse response = co_await send(std::move(request), std::move(token), failureText);
    const auto code = codeOf(response);
    if (isOneOf(code, {u"message_not_found", u"chat_not_found", u"message_deleted"}))
        throw MessagesGoneException();
    if (isOneOf(code, {u"message_not_reactable", u"reaction_not_allowed", u"invalid_reaction"}))
        throw MessagesReactionRefusedException();
    const Json answer = decode(response, failureText);
    const Json *reaction = findField(answer, "reaction");
    // Empty in two cases: there is no `reaction` field, or tryFrom does not accept it. Both raise
    // the same exception below, so the dereference at the end has a value to read.
    const auto reactions =
        reaction ? parse([&] { return MessageReactions::tryFrom(*reaction); }) : std::nullopt;
    if (!reactions)
        throw MessagesApiException(incompleteAnswer,
                                   QStringLiteral("reaction response without a reaction"));
    co_return *reactions;
}

QCoro::Task<MessageReactions> MessagesApi::setReaction(QString chatId, QString messageId,
                                                       QString emoji, QString token) {
    Request request{"PUT",
                    chatPath(chatId,
                             QStringLiteral("/messages/") + segment(messageId, setReactionFailure) +
                                 QStringLiteral("/reaction"),
                             setReactionFailure),
                    {},
                    Json{{"emoji", toStd(emoji)}}};
    co_return co_await reactionRequest(std::move(request), std::move(token), setReactionFailure);
}

QCoro::Task<MessageReactions> MessagesApi::clearReaction(QString chatId, QString messageId,
                                                         QString token) {
    // No emoji is sent, so the request itself does not say which reaction is to go.
    Request request{"DELETE",
                    chatPath(chatId,
                             QStringLiteral("/messages/") +
                                 segment(messageId, clearReactionFailure) +
                                 QStringLiteral("/reaction"),
                             clearReactionFailure),
                    {},
                    std::nullopt};
    co_return co_await reactionRequest(std::move(request), std::move(token), clearReactionFailure);
}

} // namespace velmorix
