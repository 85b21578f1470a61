#include "instance_guard.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

constexpr quint32 kMagic = 0x56454c31; // "VEL1"
// A hand-over carries a few arguments; anything larger is not ours.
constexpr qint64 kMaxMessageBytes = 64 * 1024;
constexpr int kMaxArguments = 64;
constexpr char kAck = 'k';

// A lock left by a process that is gone, in a folder that takes no writes
// (remounted read-only after a crash): it can be neither taken over nor
// removed, and it names no running instance.
bool staleAndStuck(const QLockFile &lock) {
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0)
        return false;
    const QString folder = QFileInfo(lock.fileName()).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) == 0)
        return false;
    return host == QSysInfo::machineHostName() && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

InstanceGuard::InstanceGuard(QString serverPath, QString dataLockPath, QObject *parent)
    : QObject(parent)
    , m_serverPath(std::move(serverPath))
    , m_dataLockPath(std::move(dataLockPath)) {
    // The runtime folder is private already; the socket is made private too.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceGuard::acceptConnections);
}

InstanceGuard::~InstanceGuard() = default;

QString InstanceGuard::defaultServerPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           u"/velmorix.instance"_s;
}

QString InstanceGuard::defaultDataLockPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           u"/velmorix.instance.lock"_s;
}

bool InstanceGuard::lockDataFolder(std::chrono::milliseconds timeout) {
    if (m_dataLockPath.isEmpty() || m_dataLockUnavailable)
        return true;
    if (m_dataLock && m_dataLock->isLocked())
        return true;
    QDir().mkpath(QFileInfo(m_dataLockPath).absolutePath());
    auto lock = std::make_unique<QLockFile>(m_dataLockPath);
    // Held for the whole run; a lock whose process is gone is taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(int(std::min(timeout, std::chrono::milliseconds(2000)).count()))) {
        if (lock->error() == QLockFile::LockFailedError && !staleAndStuck(*lock))
            return false;
        // The lock cannot be made at all (a full disk, a read-only folder):
        // that is no other instance. The socket still guards this session,
        // and with nothing written to the folder two instances cannot harm
        // each other's cache there; the app tells the person about the disk.
        m_dataLockUnavailable = true;
        return true;
    }
    m_dataLock = std::move(lock);
    // Where a launch from another runtime folder finds this instance.
    QFile named(m_dataLockPath + u".socket"_s);
    if (named.open(QIODevice::WriteOnly | QIODevice::Truncate))
        named.write(m_serverPath.toUtf8());
    return true;
}

QString InstanceGuard::socketNamedInDataFolder() const {
    QFile named(m_dataLockPath + u".socket"_s);
    if (!named.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(named.read(4096));
}

InstanceGuard::HandOver InstanceGuard::handOver(const QString &serverPath,
                                                const QStringList &arguments,
                                                std::chrono::milliseconds timeout) {
    QLocalSocket socket;
    socket.connectToServer(serverPath);
    if (!socket.waitForConnected(int(timeout.count())))
        return HandOver::NobodyListens;
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << kMagic << arguments;
    }
    QByteArray message;
    {
        QDataStream out(&message, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_4);
        out << quint32(payload.size());
    }
    message += payload;
    socket.write(message);
    if (!socket.waitForBytesWritten(int(timeout.count())))
        return HandOver::Refused;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(int(timeout.count())))
            return HandOver::Refused;
    }
    char ack = 0;
    return socket.getChar(&ack) && ack == kAck ? HandOver::Taken : HandOver::Refused;
}

InstanceGuard::Role InstanceGuard::claim(const QStringList &arguments,
                                         std::chrono::milliseconds timeout) {
    const QFileInfo info(m_serverPath);
    QDir().mkpath(info.absolutePath());
    // Two launches at the same moment must not both become the first.
    QLockFile lock(m_serverPath + u".lock"_s);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(int(timeout.count())))
        return Role::Failed;
    switch (handOver(m_serverPath, arguments, timeout)) {
    case HandOver::Taken:
        return Role::HandedOver;
    case HandOver::Refused:
        return Role::Failed; // an instance runs but is stuck: never take its socket
    case HandOver::NobodyListens:
        break;
    }
    if (!lockDataFolder(timeout)) {
        // An instance of another runtime folder runs on this data folder.
        const QString other = socketNamedInDataFolder();
        if (!other.isEmpty() && other != m_serverPath &&
            handOver(other, arguments, timeout) == HandOver::Taken)
            return Role::HandedOver;
        return Role::Failed;
    }
    return listen() ? Role::Primary : Role::Failed;
}

void InstanceGuard::release() {
    m_server.close();
    QLocalServer::removeServer(m_serverPath);
    if (m_dataLock)
        m_dataLock->unlock();
    m_dataLock.reset();
}

bool InstanceGuard::listen() {
    if (m_server.isListening())
        return true;
    if (!lockDataFolder(std::chrono::milliseconds(0)))
        return false;
    // Left behind by a process that crashed: nobody answered on it.
    QLocalServer::removeServer(m_serverPath);
    return m_server.listen(m_serverPath);
}

void InstanceGuard::acceptConnections() {
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never finishes its message is dropped.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < qint64(sizeof(quint32)))
                return;
            QDataStream header(socket->peek(sizeof(quint32)));
            header.setVersion(QDataStream::Qt_6_4);
            quint32 size = 0;
            header >> size;
            if (size > kMaxMessageBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(sizeof(quint32) + size))
                return;
            socket->skip(sizeof(quint32));
            QDataStream in(socket->read(size));
            in.setVersion(QDataStream::Qt_6_4);
            quint32 magic = 0;
            QStringList arguments;
            in >> magic >> arguments;
            if (in.status() != QDataStream::Ok || magic != kMagic ||
                arguments.size() > kMaxArguments) {
                socket->abort();
                return;
            }
            socket->putChar(kAck);
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT argumentsReceived(arguments);
        });
    }
}

} // namespace velmorix
