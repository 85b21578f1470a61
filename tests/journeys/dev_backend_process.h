#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace velmorix::journeys {

// The real dev backend as a child process, with its state in a folder of its
// own and a loopback port nobody else holds. Stopped with the object.
class DevBackendProcess final {
public:
    DevBackendProcess();
    ~DevBackendProcess();
    DevBackendProcess(const DevBackendProcess &) = delete;
    DevBackendProcess &operator=(const DevBackendProcess &) = delete;

    // Starts it and waits until it listens. False, with `error()` saying why,
    // when it did not come up.
    [[nodiscard]] bool start();
    [[nodiscard]] QUrl baseUrl() const { return m_baseUrl; }
    [[nodiscard]] QString error() const { return m_error; }
    // Whether its media server listens (another one may hold its fixed port).
    [[nodiscard]] bool hasMedia() const;
    // Everything it printed so far.
    [[nodiscard]] QString output() const { return QString::fromUtf8(m_output); }

    // Ends the session of `token` as the server does when it expires: every
    // later request with it is answered 401.
    [[nodiscard]] bool endSession(const QString &token);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    QUrl m_baseUrl;
    QString m_error;
};

} // namespace velmorix::journeys
