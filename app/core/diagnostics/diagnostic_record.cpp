/*
 * Formats an event and its facts into a line and appends it to a size-rotated log on a single
 * worker thread. The time stamp and the directory are taken on the calling side; the worker gets
 * only finished bytes, a path and a shared promise. An append that cannot go through drops its
 * line and still finishes that promise, so the awaiting coroutine resumes.
 */
#include "diagnostic_record.h"

#include "core/db/sqlite_error.h"
#include "core/private_files.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>

#include <memory>

#include <unistd.h>

namespace velmorix {
namespace {

QString defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

DirectoryProvider &directoryProvider() {
    static DirectoryProvider provider = &defaultDirectory;
    return provider;
}

// One thread, first in first out: lines reach the file in call order.
QThreadPool &serialWriter() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// Keeps a value from breaking the one-line record: "a\n\t b" becomes "a b". Runs at either end
// shrink to one space instead of vanishing.
QString collapseWhitespace(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!inRun)
                out += u' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

void appendNow(const QString &directory, const QByteArray &line) {
    if (!makePrivateDirectory(directory))
        return;
    const QString path =
        QDir(directory).filePath(QString::fromLatin1(DiagnosticRecord::logFileName));
    const QFileInfo info(path);
    // The size is tested before the append, so a log of 204799 bytes still takes a whole line and
    // passes the limit; the next call rotates it.
    if (info.exists() && info.size() >= DiagnosticRecord::rotationBytes) {
        const QString previous = path + QStringLiteral(".1");
        // QFile::rename does not overwrite, so the older ".1" has to go first. One earlier log is
        // kept.
        if (QFileInfo::exists(previous) && !QFile::remove(previous))
            return;
        if (!QFile::rename(path, previous))
            return;
    }
    QFile file(path);
    if (!makePrivateFile(path) || !file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (file.write(line) != line.size())
        return;
    // flush hands Qt's buffer to the system before fsync forces it to storage; the other way
    // round, fsync would miss the buffered bytes.
    file.flush();
    (void)::fsync(file.handle());
}

} // namespace

QString DiagnosticRecord::formatLine(Instant at, const QString &event,
                                     const DiagnosticFacts &facts) {
    QString line = formatIso8601(at);
    line += u' ';
    line += event;
    for (const auto &[key, value] : facts) {
        if (!value.isValid() || value.isNull())
            continue;
        line += u' ';
        line += key;
        line += u'=';
        line += collapseWhitespace(value.toString());
    }
    line += u'\n';
    return line;
}

QCoro::Task<void> DiagnosticRecord::write(QString event, DiagnosticFacts facts) {
    co_await appendDiagnostic(formatLine(systemNow(), event, facts));
}

QCoro::Task<void> appendDiagnostic(QString line) {
    QString directory;
    try {
        directory = directoryProvider()();
    } catch (...) {
        co_return;
    }
    // Shared because QPromise is move-only, while the pool's task has to stay copyable.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    serialWriter().start([directory, bytes = line.toUtf8(), promise] {
        try {
            appendNow(directory, bytes);
        } catch (...) {
            // The log cannot record its own failure: the line is lost.
        }
        promise->finish();
    });
    co_await done;
}

void setDiagnosticsDirectoryProvider(DirectoryProvider provider) {
    // An empty provider restores the default. Stored as it is, it would throw when called, and
    // appendDiagnostic would then drop every line.
    directoryProvider() = provider ? std::move(provider) : DirectoryProvider(&defaultDirectory);
}

std::optional<int> sqliteCodeOf(const std::exception &error) {
    // Also matches types derived from SqliteException; the result is still empty when the
    // exception carries no code.
    if (const auto *sqlite = dynamic_cast<const SqliteException *>(&error))
        return sqlite->resultCode();
    return std::nullopt;
}

std::optional<int> sqliteCodeOf(const std::exception_ptr &error) {
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return sqliteCodeOf(e);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace velmorix
