/*
 * Creates folders and files with owner-only rights, or tightens the rights of those that exist.
 */
#include "private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmorix {

bool makePrivateDirectory(const QString &path) {
    if (path.isEmpty() || !QDir().mkpath(path))
        return false;
    (void)::chmod(QFile::encodeName(path).constData(), S_IRWXU);
    return true;
}

bool makePrivateFile(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the call fail on an existing path, which the code below then handles; the umask
    // can only narrow 0600.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return false;
    // Keeps the owner's bits as they are: 0644 becomes 0600.
    if (S_ISREG(info.st_mode) && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        (void)::chmod(name.constData(), info.st_mode & S_IRWXU);
    return true;
}

} // namespace velmorix
