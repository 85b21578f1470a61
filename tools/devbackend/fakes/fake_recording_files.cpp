/*
 * Serves one fixed WAV byte array over HTTP on the loopback interface, or over HTTPS when a TLS
 * configuration is given. addressFor stores a grant under a random key and returns the URL holding
 * that key; the route handler looks the key up in the same hash and checks its expiry against the
 * injected clock.
 */
#include "fakes/fake_recording_files.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QRandomGenerator>
#include <QSslConfiguration>

using namespace Qt::StringLiterals;

namespace velmorix::test {

FakeRecordingFiles::FakeRecordingFiles(QByteArray audio,
                                       const std::optional<QSslConfiguration> &tls, Clock clock,
                                       std::chrono::seconds lifetime)
    : m_audio(std::move(audio))
    , m_tls(tls.has_value())
    , m_clock(std::move(clock))
    , m_lifetime(lifetime)
    , m_server(std::make_unique<QHttpServer>()) {
    // An unknown key and an expired one both get 403; a grant is already over at the exact instant
    // expiresAt.
    m_server->route(u"/recordings/<arg>"_s, [this](const QString &key) {
        const auto grant = m_grants.constFind(key);
        if (grant == m_grants.cend() || grant->expiresAt <= m_clock())
            return QHttpServerResponse(QHttpServerResponder::StatusCode::Forbidden);
        return QHttpServerResponse("audio/wav", m_audio);
    });
    if (tls)
        m_server->sslSetup(*tls);
    m_port = m_server->listen(QHostAddress::LocalHost, 0);
}

FakeRecordingFiles::~FakeRecordingFiles() = default;

std::pair<QString, Instant> FakeRecordingFiles::addressFor(const QString &sessionId) {
    const Instant now = m_clock();
    // Grants are dropped only here, so expired ones stay in the hash until the next address is
    // issued.
    m_grants.removeIf([&](const auto &entry) { return entry.value().expiresAt <= now; });
    QByteArray raw(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
    const QString key = QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const Instant expiresAt = now + m_lifetime;
    m_grants.insert(key, Grant{sessionId, expiresAt});
    return {(m_tls ? u"https://127.0.0.1:"_s : u"http://127.0.0.1:"_s) + QString::number(m_port) +
                u"/recordings/"_s + key,
            expiresAt};
}

} // namespace velmorix::test
