#pragma once

#include "core/db/sqlite_database.h"
#include "core/diagnostics/caught_failure.h"

#include <QString>

#include <cstdint>

namespace velmorix {

// For the commits of a cache that copies what the backend holds (the chat
// list, the message windows): a power cut may cost their newest rows (the WAL
// keeps the file whole) and the next sync writes them again, so they do not
// wait for the disk, which under load blocks the UI thread for milliseconds
// per commit. The outbox shares the connection and its commits must wait: the
// level the connection had comes back before anything else runs on it.
class WithoutDiskFlush final {
public:
    explicit WithoutDiskFlush(SqliteDatabase &db)
        : m_db(db) {
        SqliteStatement level = m_db.prepare(QStringLiteral("pragma synchronous"));
        if (level.step())
            m_restore = level.integer(0);
        level = SqliteStatement();
        m_db.executeScript("pragma synchronous = normal");
    }
    ~WithoutDiskFlush() {
        try {
            m_db.executeScript(
                QStringLiteral("pragma synchronous = %1").arg(m_restore).toUtf8().constData());
        } catch (...) {
            // A destructor must not throw. The connection keeps the relaxed
            // level, so the outbox's commits sharing it may no longer wait for
            // the disk until the file is opened again: worth a trace.
            recordCaughtFailure(QStringLiteral("cache.flush_level_lost"), std::current_exception());
        }
    }
    WithoutDiskFlush(const WithoutDiskFlush &) = delete;
    WithoutDiskFlush &operator=(const WithoutDiskFlush &) = delete;

private:
    SqliteDatabase &m_db;
    std::int64_t m_restore = 2; // full
};

} // namespace velmorix
