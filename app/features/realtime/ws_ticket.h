#pragma once

#include "core/instant.h"
#include "core/net/transport.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace velmorix {

class WorkspaceScopedClient;

// A failure to reach the realtime socket. `message` is shown to the user,
// `detail` is for diagnostics.
class RealtimeException : public std::runtime_error {
public:
    RealtimeException(QString message, QString detail);

    // The usual case: "Не удалось подключиться" with `detail`.
    [[nodiscard]] static RealtimeException failure(const QString &detail);

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const QString &detail() const { return m_detail; }
    // "RealtimeException: <message> (<detail>)"
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
    QString m_detail;
};

// The server refused the session token (HTTP 401).
class RealtimeSessionInvalidException final : public RealtimeException {
public:
    RealtimeSessionInvalidException();
};

// A one-use credential for opening the socket. Its text form leaves the
// ticket out, so it can be logged.
class WsTicket final {
public:
    WsTicket(QString ticket, Instant expiresAt)
        : m_ticket(std::move(ticket))
        , m_expiresAt(expiresAt) {}

    [[nodiscard]] const QString &ticket() const { return m_ticket; }
    [[nodiscard]] Instant expiresAt() const { return m_expiresAt; }
    // "WsTicket(expiresAt: 2025-01-01T00:00:00.000Z)"
    [[nodiscard]] QString toString() const;

private:
    QString m_ticket;
    Instant m_expiresAt;
};

// Issues socket tickets: POST /v1/ws/ticket.
class WsTicketApi {
public:
    WsTicketApi(QUrl baseUrl, WorkspaceScopedClient *client);
    virtual ~WsTicketApi() = default;

    // Raises RealtimeSessionInvalidException for 401 and RealtimeException
    // for every other failure.
    [[nodiscard]] virtual QCoro::Task<WsTicket> issue(QString token,
                                                      Micros timeout = defaultRequestTimeout);

    // Reads a 200 answer; raises RealtimeException when it is not a ticket.
    [[nodiscard]] static WsTicket ticketFrom(const HttpResponse &response);

private:
    QUrl m_baseUrl;
    QPointer<WorkspaceScopedClient> m_client;
};

// `socketUrl` with the ticket as its "ticket" query value; other query
// values stay, an earlier "ticket" is replaced.
[[nodiscard]] QUrl socketUrlWithTicket(const QUrl &socketUrl, const QString &ticket);

} // namespace velmorix
