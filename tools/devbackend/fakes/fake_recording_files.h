#pragma once

#include "core/instant.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QHttpServer;
class QSslConfiguration;

namespace velmorix::test {

// Serves the sound of recorded sessions at short-lived addresses that carry
// a random key, as a media host with signed links does; over TLS when given
// a configuration (clients take only https playback addresses).
class FakeRecordingFiles final {
public:
    FakeRecordingFiles(QByteArray audio, const std::optional<QSslConfiguration> &tls,
                       Clock clock = systemClock(),
                       std::chrono::seconds lifetime = std::chrono::minutes(10));
    ~FakeRecordingFiles();

    // 0 when it could not listen.
    [[nodiscard]] quint16 port() const { return m_port; }
    // A fresh address of the session's sound and when it stops working.
    [[nodiscard]] std::pair<QString, Instant> addressFor(const QString &sessionId);

private:
    struct Grant {
        QString sessionId;
        Instant expiresAt;
    };

    QByteArray m_audio;
    bool m_tls = false;
    Clock m_clock;
    std::chrono::seconds m_lifetime;
    QHash<QString, Grant> m_grants;
    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
};

} // namespace velmorix::test
