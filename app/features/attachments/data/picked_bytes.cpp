/*
 * Keeps in-memory bytes as files in one owner-only folder and deletes them on request. stash() has
 * privateFolder() make or check the folder, stores its canonical path in m_folder and writes
 * there. release() deletes only what lies in that same folder, and looks it up on disk when this
 * object has not stashed anything yet.
 */
#include "picked_bytes.h"

#include "features/attachments/data/safe_file_name.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmorix {

PickedBytes::PickedBytes(QString cacheRoot)
    : m_root(std::move(cacheRoot)) {
}

PickedBytes &PickedBytes::shared() {
    // The cache path is read once, at the first call, and depends on the application's name, which
    // must therefore be set earlier.
    static PickedBytes instance(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    return instance;
}

std::optional<QString> PickedBytes::privateFolder(const QString &path) {
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    // Only the parents are made here. The folder itself comes from mkdir() below, so it has mode
    // 0700 from the start.
    if (!QDir().mkpath(info.absolutePath()))
        return std::nullopt;
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    // EEXIST says only that something has the name. lstat() describes a link itself and not its
    // target, so a link fails the directory test.
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::getuid())
        return std::nullopt;
    // An older folder with mode 0755 leaves 0055 under the mask and is tightened; 0700 leaves 0.
    if ((status.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return std::nullopt;
    const QString canonical = QFileInfo(info.absoluteFilePath()).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    return canonical;
}

std::optional<QString> PickedBytes::stash(const QByteArray &bytes, const QString &name) {
    if (m_root.isEmpty())
        return std::nullopt;
    const auto folder = privateFolder(m_root + u'/' + QLatin1String(stashFolderName));
    if (!folder)
        return std::nullopt;
    m_folder = folder;
    const QString safe = safeFileName(name);
    // Milliseconds times 1000 leave the last three digits zero, so the attempts count up from 000
    // to 099 within them.
    qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    for (int attempt = 0; attempt < 100; ++attempt, ++micros) {
        const QString path = *folder + u'/' + QString::number(micros) + u'-' + safe;
        QFile file(path);
        // Never into a file that exists, nor through a link planted there.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // exists() follows links and misses a dangling one, hence the second test. A taken
            // name moves on to the next number; any other failure gives up.
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                continue;
            return std::nullopt;
        }
        // Order matters: flush() empties QFile's buffer into the kernel before fsync() forces it
        // to disk, and the handle is valid only until close().
        const bool written =
            file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
        file.close();
        if (!written) {
            QFile::remove(path);
            return std::nullopt;
        }
        return path;
    }
    return std::nullopt;
}

void PickedBytes::release(const QString &locator) {
    if (locator.isEmpty())
        return;
    // Stashed files outlive the process (a durable upload reads them after a
    // restart), so an existing stash of ours counts as known.
    if (!m_folder && !m_root.isEmpty()) {
        // Same ownership and type checks as privateFolder(), but nothing is created just to delete
        // a file.
        const QByteArray native = QFile::encodeName(m_root + u'/' + QLatin1String(stashFolderName));
        struct stat status {};
        if (::lstat(native.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
            status.st_uid == ::getuid())
            m_folder = QFileInfo(QFile::decodeName(native)).canonicalFilePath();
    }
    if (!m_folder || m_folder->isEmpty())
        return;
    const QFileInfo info(locator);
    if (info.isSymLink() || !info.isFile())
        return;
    if (QFileInfo(info.absolutePath()).canonicalFilePath() != *m_folder)
        return;
    // The path is rebuilt from the canonical folder, so links in the locator's own spelling play
    // no part in the removal.
    const QString inside = *m_folder + u'/' + info.fileName();
    if (QFileInfo(inside).isSymLink())
        return;
    QFile::remove(inside);
}

std::optional<PickedBytes::Description> PickedBytes::describe(const QString &path) {
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return Description{info.size(), info.fileName()};
}

} // namespace velmorix
