#pragma once

#include "core/db/sqlite_database.h"
#include "core/diagnostics/diagnostic_record.h"
#include "features/cache/cache_database.h"
#include "features/cache/cache_schema.h"
#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace velmorix::test {

// A database file at an older schema version, built the way that version's
// build left it: the migration steps up to `version` and nothing more.
inline void buildCacheFileAt(const QString &path, int version) {
    auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
    migrateCache(*db, 0, version);
    db->setUserVersion(version);
}

inline CacheLocator locatorInDir(const QString &dir) {
    return locatorIn([dir] { return dir; });
}

inline std::shared_ptr<CacheDatabase> openCacheIn(const QString &dir, Clock clock = systemClock()) {
    return awaitTask(CacheDatabase::open(locatorInDir(dir), std::move(clock)));
}

inline QString cachePathIn(const QString &dir) {
    return QDir(dir).filePath(CacheDatabase::fileName());
}

// Diagnostics go to their own folder so the lines can be read back.
class DiagnosticsCapture {
public:
    DiagnosticsCapture() {
        const QString dir = m_dir.path();
        setDiagnosticsDirectoryProvider([dir] { return dir; });
    }
    ~DiagnosticsCapture() { setDiagnosticsDirectoryProvider(nullptr); }
    DiagnosticsCapture(const DiagnosticsCapture &) = delete;
    DiagnosticsCapture &operator=(const DiagnosticsCapture &) = delete;

    // Each line without its time stamp: "event k=v …".
    [[nodiscard]] QStringList events() const {
        QFile file(QDir(m_dir.path()).filePath(QString::fromLatin1(DiagnosticRecord::logFileName)));
        QStringList out;
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QString &line :
             QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
            out << line.section(u' ', 1);
        return out;
    }

private:
    QTemporaryDir m_dir;
};

inline void registerAccountRow(CacheDatabase &db, const QString &user, const QString &workspace) {
    awaitTask(db.registerAccount(user, workspace));
}

inline std::int64_t countRows(SqliteDatabase &db, const QString &sql,
                              const std::vector<SqlValue> &values = {}) {
    const auto rows = db.query(sql, values);
    return rows.empty() ? -1 : rows.front().at(0).integer().value_or(-1);
}

} // namespace velmorix::test
