#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "fakes/fake_backend.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <optional>

namespace velmorix::test {

// The realtime and configuration side of the backend, on top of a
// FakeBackend: POST /v1/ws/ticket issues one-use tickets, "/ws" accepts only
// those, sends "connection.ready", answers pings and chat subscriptions; GET
// /v1/config answers with an entity tag and 304 for a matching
// "If-None-Match".
class FakeRealtimeBackend : public QObject {
    Q_OBJECT
public:
    explicit FakeRealtimeBackend(FakeBackend &backend, QObject *parent = nullptr);

    // Tickets. Each is valid for `lifetime` from issue (by the system clock)
    // and holds characters that need percent-encoding in a URL.
    void setTicketLifetime(std::chrono::milliseconds lifetime) { m_ticketLifetime = lifetime; }
    // The next `count` ticket requests get `response` instead of a ticket.
    void failTickets(int count, FakeResponse response);
    // Every ticket request gets `response` from now on (none: tickets again).
    void answerTicketsWith(std::optional<FakeResponse> response);
    [[nodiscard]] const QStringList &issuedTickets() const { return m_issued; }
    [[nodiscard]] int ticketRequests() const;
    [[nodiscard]] int acceptedSockets() const { return m_accepted; }
    [[nodiscard]] int refusedSockets() const { return m_refused; }

    // Socket behaviour.
    void setAutoReady(bool on) { m_autoReady = on; }
    void setAnswerPings(bool on) { m_answerPings = on; }
    void setAutoConfirm(bool on) { m_autoConfirm = on; }
    void rejectChat(const QString &chatId, const QString &code = QStringLiteral("forbidden"));
    void sendReady();
    void sendConnectionError(const QString &code);
    void confirmChat(const QString &chatId, const QString &action = QStringLiteral("subscribe"));
    void closeWith(int code);
    // Frames of one "type" the client sent, in order.
    [[nodiscard]] QList<Json> framesOfType(const QString &type) const;
    [[nodiscard]] QStringList rawFramesOfType(const QString &type) const;

    struct Typing {
        QString chatId;
        QString userId;
        std::optional<Instant> expiresAt;
        std::optional<Instant> occurredAt;
        std::optional<Json> version = Json(1);
        bool scoped = true; // chat id in "scope" rather than in "data"
    };
    void sendTyping(bool started, const Typing &typing);

    // Configuration endpoint.
    void setConfig(const Json &document, std::optional<QByteArray> etag);
    // Answers every config request with `response` (none: the document).
    void answerConfigWith(std::optional<FakeResponse> response);

Q_SIGNALS:
    void ticketIssued(const QString &ticket);

private:
    FakeResponse answerTicket();
    FakeResponse answerConfig(const RecordedRequest &request);
    void handleFrame(const QString &text);

    FakeBackend &m_backend;
    std::chrono::milliseconds m_ticketLifetime{60'000};
    int m_failCount = 0;
    std::optional<FakeResponse> m_failResponse;
    std::optional<FakeResponse> m_ticketOverride;
    QStringList m_issued;
    QSet<QString> m_unused;
    int m_accepted = 0;
    int m_refused = 0;
    bool m_autoReady = true;
    bool m_answerPings = true;
    bool m_autoConfirm = true;
    QHash<QString, QString> m_rejected;
    Json m_config = Json::object();
    std::optional<QByteArray> m_etag;
    std::optional<FakeResponse> m_configOverride;
};

} // namespace velmorix::test
