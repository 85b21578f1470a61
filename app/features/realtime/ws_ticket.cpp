/*
 * Fetches a ticket over HTTP and puts it into the socket URL. issue() posts the session token,
 * sorts the outcome by status and passes a 200 answer to ticketFrom(), which checks the JSON;
 * socketUrlWithTicket() then adds the ticket text to the query. Transport errors, unexpected
 * statuses and malformed bodies become RealtimeException, with a separate subtype for 401.
 */
#include "ws_ticket.h"

#include "core/errors.h"
#include "core/net/api_request.h"
#include "core/net/workspace_scoped_client.h"

#include <QUrlQuery>

namespace velmorix {

// The base class is initialised first, so it builds the what() text from both strings before they
// are moved into the members.
RealtimeException::RealtimeException(QString message, QString detail)
    : std::runtime_error(
          (QStringLiteral("RealtimeException: ") + message + QStringLiteral(" (") + detail + u')')
              .toStdString())
    , m_message(std::move(message))
    , m_detail(std::move(detail)) {
}

RealtimeException RealtimeException::failure(const QString &detail) {
    return RealtimeException(QStringLiteral("Не удалось подключиться"), detail);
}

QString RealtimeException::toString() const {
    return QStringLiteral("RealtimeException: ") + m_message + QStringLiteral(" (") + m_detail +
           u')';
}

// Catch this type before RealtimeException, or the base handler takes it and an expired session
// looks like an ordinary connection failure.
RealtimeSessionInvalidException::RealtimeSessionInvalidException()
    : RealtimeException(QStringLiteral("Сессия истекла"),
                        QStringLiteral("invalid_session (HTTP 401)")) {
}

QString WsTicket::toString() const {
    return QStringLiteral("WsTicket(expiresAt: ") + formatIso8601(m_expiresAt) + u')';
}

WsTicketApi::WsTicketApi(QUrl baseUrl, WorkspaceScopedClient *client)
    : m_baseUrl(std::move(baseUrl))
    , m_client(client) {
}

WsTicket WsTicketApi::ticketFrom(const HttpResponse &response) {
    const auto malformed = [](const QString &why) {
        return RealtimeException::failure(QStringLiteral("malformed ticket response: ") + why);
    };
    Json body;
    try {
        body = decodeJsonObject(response);
    } catch (const FormatException &e) {
        // Translated so that callers of issue() have one exception family to handle for a bad
        // body.
        throw malformed(QString::fromUtf8(e.what()));
    }
    const auto ticket = stringField(body, "ticket");
    const auto expiresAt = stringField(body, "expiresAt");
    if (!ticket || ticket->isEmpty() || !expiresAt || expiresAt->isEmpty())
        throw malformed(QStringLiteral("ticket response without ticket/expiresAt"));
    // The date has to parse, but it is not compared with the current time here.
    const auto at = parseIso8601(*expiresAt);
    if (!at)
        throw malformed(QStringLiteral("invalid date-time: ") + *expiresAt);
    return WsTicket(*ticket, *at);
}

QCoro::Task<WsTicket> WsTicketApi::issue(QString token, Micros timeout) {
    // Everything this call needs is copied before the first suspension: the
    // API object may be gone when the answer arrives.
    const QNetworkRequest request =
        apiRequest(apiUrl(m_baseUrl, QStringLiteral("/v1/ws/ticket")), ApiHeaders{token});
    // A named function, not a temporary: g++ 12 destroys temporaries of a
    // co_await expression twice.
    SendFunction send = [client = m_client, request]() -> QNetworkReply * {
        // The client is not owned, and the QPointer turns null when it is destroyed, so it is
        // tested when the request is actually sent.
        if (!client)
            throw HttpClientException("the HTTP client is gone");
        return client->post(request, QByteArray());
    };
    HttpResponse response;
    try {
        response = co_await sendRequest(std::move(send), timeout);
    } catch (const TransportException &e) {
        throw RealtimeException::failure(QStringLiteral("ticket request failed: ") + e.detail());
    }
    // Tested before the general check below, which would also match 401 and lose the distinct
    // type.
    if (response.statusCode == 401)
        throw RealtimeSessionInvalidException();
    if (response.statusCode != 200)
        throw RealtimeException::failure(QStringLiteral("ticket request failed with HTTP ") +
                                         QString::number(response.statusCode));
    co_return ticketFrom(response);
}

// Builds the query by hand so that the ticket is fully percent-encoded; QUrlQuery would leave a
// "+" as it is, which many servers read as a space. With the query "a=1&ticket=old" and the ticket
// "x+y", the old item is removed, "a=1" remains, and the result is "a=1&ticket=x%2By".
QUrl socketUrlWithTicket(const QUrl &socketUrl, const QString &ticket) {
    QUrl url = socketUrl;
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("ticket"));
    QString text = query.query(QUrl::FullyEncoded);
    if (!text.isEmpty())
        text += u'&';
    text += QStringLiteral("ticket=") + QString::fromLatin1(QUrl::toPercentEncoding(ticket));
    // StrictMode takes the text as already encoded.
    url.setQuery(text, QUrl::StrictMode);
    return url;
}

} // namespace velmorix
