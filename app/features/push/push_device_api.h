#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace velmorix {

class WorkspaceScopedClient;

class PushDeviceApiException : public std::runtime_error {
public:
    explicit PushDeviceApiException(const QString &message);
    [[nodiscard]] QString message() const { return m_message; }
    // "PushDeviceApiException: <message>"
    [[nodiscard]] QString toString() const;

private:
    QString m_message;
};

// The backend's push-device registrations: PUT and DELETE /v1/devices/{id}.
class PushDeviceApi final {
public:
    PushDeviceApi(QUrl baseUrl, WorkspaceScopedClient *client);

    // Stores `token` for this device; 204 is the only success.
    QCoro::Task<void> registerDevice(QString deviceId, QString sessionToken, QString token,
                                     QString workspaceId);
    // 204 and 401 (the session is gone already) count as success.
    QCoro::Task<void> unregister(QString deviceId, QString sessionToken, QString workspaceId);

private:
    QUrl m_baseUrl;
    QPointer<WorkspaceScopedClient> m_client;
};

} // namespace velmorix
