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

    [[nodiscard]] QString logPath() const {
        return QDir(m_dir.path()).filePath(QString::fromLatin1(DiagnosticRecord::logFileName));
    }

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

// A queued text of subject "s", workspace "w", generation 5 in chat "c";
// `payload` sets how much room its row takes.
inline void insertQueuedText(SqliteDatabase &db, int n, int ordinal,
                             const QString &payload = QStringLiteral("{}")) {
    db.execute(QStringLiteral("insert into durable_outbox_operations (operation_id, kind, "
                              "resource_id, account_subject, workspace_id, account_generation, "
                              "chat_id, enqueue_ordinal, payload, payload_version, fingerprint, "
                              "fingerprint_version, state, created_at, updated_at) values (?, "
                              "'message', ?, 's', 'w', 5, 'c', ?, ?, 1, 'f', 1, 'queued', 0, 0)"),
               {QStringLiteral("op%1").arg(n), QStringLiteral("r%1").arg(n), ordinal, payload});
}

// The table's leaf pages in key order, read from SQLite's page statistics.
inline std::vector<std::pair<std::int64_t, std::int64_t>> leafPagesOf(const QString &path,
                                                                      const QString &table) {
    auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadOnly);
    std::vector<std::pair<std::int64_t, std::int64_t>> pages; // page number, rows on it
    for (const auto &row : db->query(QStringLiteral("select pageno, ncell from dbstat where name "
                                                    "= ?1 and pagetype = 'leaf' order by path"),
                                     {table}))
        pages.emplace_back(row.at(0).integer().value_or(0), row.at(1).integer().value_or(0));
    return pages;
}

inline std::int64_t rootPageOf(const QString &path, const QString &name) {
    auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadOnly);
    return db->query(QStringLiteral("select rootpage from sqlite_master where name = ?1"), {name})
        .at(0)
        .at(0)
        .integer()
        .value_or(0);
}

// Overwrites one page of the file with bytes no page type starts with.
inline void damagePage(const QString &path, std::int64_t page) {
    const std::int64_t pageSize = SqliteDatabase::open(path, SqliteOpenMode::ReadOnly)
                                      ->query(QStringLiteral("pragma page_size"))
                                      .at(0)
                                      .at(0)
                                      .integer()
                                      .value_or(4096);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek((page - 1) * pageSize))
        return;
    file.write(QByteArray(int(pageSize), '\x5a'));
}

} // namespace velmorix::test
