#pragma once

#include <QString>

#include <vector>

namespace velmorix {

class SqliteDatabase;

// Ids per statement when deleting by id list: far below SQLite's placeholder
// limit (32766, and 999 in older builds).
inline constexpr std::size_t idChunkSize = 500;

// Deletes the rows of `table` (our own table and column names only) whose
// account_key is `accountKey` and whose `idColumn` is one of `ids`.
void deleteIdsInChunks(SqliteDatabase &db, const QString &table, const QString &idColumn,
                       const QString &accountKey, const std::vector<QString> &ids);

} // namespace velmorix
