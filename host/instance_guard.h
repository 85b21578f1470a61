#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace velmorix {

// One instance per user: the first launch listens on a local socket in the
// user's private runtime folder; a later launch hands its arguments over and
// ends. The first launch also holds a lock in the data folder, so that a
// launch with another runtime folder (another session of the same user)
// never runs a second instance on the same cache and outbox: it hands over to
// the socket the holder named there.
class InstanceGuard final : public QObject {
    Q_OBJECT
public:
    enum class Role { Primary, HandedOver, Failed };

    // Without `dataLockPath` only the socket guards.
    explicit InstanceGuard(QString serverPath, QString dataLockPath = {},
                           QObject *parent = nullptr);
    ~InstanceGuard() override;

    // The socket path in the user's runtime folder (XDG_RUNTIME_DIR).
    [[nodiscard]] static QString defaultServerPath();
    // The lock in the folder of the cache database.
    [[nodiscard]] static QString defaultDataLockPath();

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
    // The data-folder lock could not be made (a full or read-only disk);
    // only the socket guards.
    [[nodiscard]] bool dataLockUnavailable() const { return m_dataLockUnavailable; }

    enum class HandOver { NobodyListens, Taken, Refused };
    [[nodiscard]] static HandOver handOver(const QString &serverPath, const QStringList &arguments,
                                           std::chrono::milliseconds timeout);

Q_SIGNALS:
    void argumentsReceived(const QStringList &arguments);

private:
    void acceptConnections();
    // Holds the data folder; false when another instance does.
    [[nodiscard]] bool lockDataFolder(std::chrono::milliseconds timeout);
    [[nodiscard]] QString socketNamedInDataFolder() const;

    QString m_serverPath;
    QString m_dataLockPath;
    std::unique_ptr<QLockFile> m_dataLock;
    bool m_dataLockUnavailable = false;
    QLocalServer m_server;
};

} // namespace velmorix
