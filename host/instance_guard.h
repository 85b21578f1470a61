#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

namespace velmorix {

// One instance per user: the first launch listens on a local socket in the
// user's private runtime folder; a later launch hands its arguments over and
// ends.
class InstanceGuard final : public QObject {
    Q_OBJECT
public:
    enum class Role { Primary, HandedOver, Failed };

    explicit InstanceGuard(QString serverPath, QObject *parent = nullptr);
    ~InstanceGuard() override;

    // The socket path in the user's runtime folder (XDG_RUNTIME_DIR).
    [[nodiscard]] static QString defaultServerPath();

    // Hands `arguments` to a running instance, or becomes the running one.
    // Failed: an instance runs but did not take the arguments, or the socket
    // could not be opened. The wait is generous: an instance that is still
    // loading its window answers only once its event loop runs.
    [[nodiscard]] Role claim(const QStringList &arguments,
                             std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Stops answering (before a relaunch), and takes the socket back.
    void release();
    [[nodiscard]] bool listen();
    [[nodiscard]] bool isListening() const { return m_server.isListening(); }

    enum class HandOver { NobodyListens, Taken, Refused };
    [[nodiscard]] static HandOver handOver(const QString &serverPath, const QStringList &arguments,
                                           std::chrono::milliseconds timeout);

Q_SIGNALS:
    void argumentsReceived(const QStringList &arguments);

private:
    void acceptConnections();

    QString m_serverPath;
    QLocalServer m_server;
};

} // namespace velmorix
