#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace velmorix::test {

// A small tmpfs of its own, so that a test meets a really full or really
// read-only disk: a folder made read-only with chmod does not stop root, and
// a file size limit does not stop a file from being created. Mounting needs
// root (or a mount namespace); where the machine does not allow it,
// `isMounted` is false and `why` says so, for a clean skip.
class TmpfsMount {
public:
    TmpfsMount(const QString &path, qint64 bytes)
        : m_path(path)
        , m_options(QByteArrayLiteral("size=") + QByteArray::number(bytes) +
                    QByteArrayLiteral(",mode=0700")) {
        QDir().mkpath(path);
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0,
                    m_options.constData()) == 0)
            m_mounted = true;
        else
            m_why = QStringLiteral("needs root to mount a tmpfs (%1)")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~TmpfsMount() {
        if (m_mounted)
            (void)::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    [[nodiscard]] bool isMounted() const { return m_mounted; }
    [[nodiscard]] const QString &why() const { return m_why; }
    [[nodiscard]] const QString &path() const { return m_path; }

    // Read-only as after "mount -o remount,ro"; false when refused (a file
    // is still open for writing there).
    bool setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", flags,
                       m_options.constData()) == 0;
    }

    // Takes every free block with a filler file; `empty` gives them back.
    void fill() {
        const int fd = ::open(QFile::encodeName(fillerPath()).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const QByteArray chunk(4096, 'f');
        while (::write(fd, chunk.constData(), size_t(chunk.size())) > 0) {
        }
        ::close(fd);
    }
    void empty() { QFile::remove(fillerPath()); }

private:
    [[nodiscard]] QString fillerPath() const { return m_path + QStringLiteral("/.filler"); }

    QString m_path;
    QByteArray m_options;
    bool m_mounted = false;
    QString m_why;
};

} // namespace velmorix::test
