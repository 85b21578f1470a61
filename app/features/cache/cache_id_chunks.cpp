/*
 * Deletes one account's rows by id in bounded statements, binding the values and quoting the
 * names.
 */
#include "cache_id_chunks.h"

#include "core/db/sqlite_database.h"

#include <algorithm>

namespace velmorix {

// Opens no transaction: without the caller's, earlier chunks stay deleted when a later one fails.
void deleteIdsInChunks(SqliteDatabase &db, const QString &table, const QString &idColumn,
                       const QString &accountKey, const std::vector<QString> &ids) {
    // 1200 ids make chunks of 500, 500 and 200; an empty list runs no statement.
    for (std::size_t start = 0; start < ids.size(); start += idChunkSize) {
        const std::size_t end = std::min(ids.size(), start + idChunkSize);
        QString placeholders;
        // Goes first because its placeholder precedes the id list.
        std::vector<SqlValue> values{accountKey};
        for (std::size_t i = start; i < end; ++i) {
            placeholders += i == start ? QStringLiteral("?") : QStringLiteral(", ?");
            values.emplace_back(ids[i]);
        }
        db.execute(QStringLiteral("delete from %1 where account_key = ? and %2 in (%3)")
                       .arg(quoteIdentifier(table), quoteIdentifier(idColumn), placeholders),
                   values);
    }
}

} // namespace velmorix
