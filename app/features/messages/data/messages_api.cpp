#include "messages_api.h"

#include "core/net/api_request.h"
#include "core/net/body_excerpt.h"
#include "core/net/workspace_scoped_client.h"
#include "features/messages/data/messages_api_routines.h"

#include <QCoroNetworkReply>

#include <stdexcept>

namespace velmorix {

namespace messagesapi {

std::optional<Json> bodyObject(const HttpResponse &response) {
    try {
        Json value = parseJson(response.body);
        if (value.is_object())
            return value;
    } catch (const FormatException &) {
    }
    return std::nullopt;
}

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
    return QString::fromUtf8(dumpJson(*code));
}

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

MessagesApiException statusFailure(const HttpResponse &response, const QString &failureText) {
    return MessagesApiException(
        failureText,
        QStringLiteral("HTTP %1: %2").arg(response.statusCode).arg(bodyExcerpt(response.body)),
        codeOf(response), false, response.statusCode);
}

Json decode(const HttpResponse &response, const QString &failureText) {
    if (response.statusCode == 200 || response.statusCode == 201) {
        try {
            Json value = parseJson(response.body);
            if (!value.is_object())
                throw FormatException("response is not an object");
            return value;
        } catch (const FormatException &e) {
            throw MessagesApiException(failureText, QStringLiteral("malformed response: ") +
                                                        QString::fromUtf8(e.what()));
        }
    }
    if (response.statusCode == 401)
        throw MessagesSessionInvalidException();
    throw statusFailure(response, failureText);
}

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

} // namespace

MessagesApi::MessagesApi(QUrl baseUrl, WorkspaceScopedClient *client, Micros timeout)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client)
    , m_timeout(timeout) {
}

QString MessagesApi::segment(const QString &id, const QString &failureText) {
    try {
        return pathSegment(id);
    } catch (const std::invalid_argument &) {
        // "." or ".." would name another endpoint: nothing is sent.
        throw MessagesApiException(failureText, QStringLiteral("refused the id \"") + id +
                                                    QStringLiteral("\" as a path segment"));
    }
}

QString MessagesApi::chatPath(const QString &chatId, const QString &rest,
                              const QString &failureText) {
    return QStringLiteral("/v1/chats/") + segment(chatId, failureText) + rest;
}

QCoro::Task<HttpResponse> MessagesApi::send(Request request, QString token, QString failureText) {
    const QUrl url = withQuery(apiUrl(m_baseUrl, request.path), request.query);
    QNetworkRequest wire(url);
    wire.setRawHeader("X-Velmorix-Client-Contract", "1");
    wire.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (request.body)
        wire.setRawHeader("Content-Type", "application/json; charset=utf-8");
    wire.setRawHeader("Accept", "application/json");
    const QByteArray body = request.body ? dumpJson(*request.body) : QByteArray();
    QPointer<WorkspaceScopedClient> client = m_client;
    SendFunction exchange = [client, method = request.method, wire, body]() -> QNetworkReply * {
        if (!client)
            throw HttpClientException("HTTP request failed: the client is gone");
        return client->send(method, wire, body);
    };
    const Micros timeout = m_timeout;
    try {
        co_return co_await sendRequest(std::move(exchange), timeout);
    } catch (const TransportException &e) {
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
    if (response.statusCode == 400)
        throw MessagesRecoveryImpossibleException(bodyExcerpt(response.body));
    const Json answer = decode(response, syncFailure);
    co_return parse([&] { return ChatRecoveryPage::fromJson(answer); });
}

QCoro::Task<Json> MessagesApi::markRequest(QString path, std::int64_t sequence, QString token,
                                           QString failureText) {
    Request request{"POST", std::move(path), {}, Json{{"sequence", sequence}}};
    const HttpResponse response = co_await send(std::move(request), std::move(token), failureText);
    if (response.statusCode == 409) {
        if (const auto available = errorInteger(response, "availableSequence"))
            throw MessagesReadAheadException(*available);
    }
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
    if (code == QStringLiteral("invalid_cursor"))
        throw MessagesSearchCursorException();
    if (code == QStringLiteral("rate_limited"))
        throw MessagesSearchTooOftenException();
    const Json answer = decode(response, searchFailure);
    co_return parse([&] { return MessageSearchPage::fromJson(answer); });
}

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

} // namespace velmorix
