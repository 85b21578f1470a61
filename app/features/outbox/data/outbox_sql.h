#pragma once

#include "core/db/sqlite_database.h"
#include "features/outbox/domain/durable_outbox_operation.h"
#include "features/outbox/domain/outbox_partition.h"

#include <optional>
#include <vector>

// Statements the store and the migrations share. Every one runs inside the
// caller's transaction.
namespace velmorix::outbox_sql {

[[nodiscard]] std::vector<SqlValue> keyOf(const OutboxPartition &partition);

// Exactly one latest row with the partition's subject, workspace and generation.
[[nodiscard]] bool isLatest(SqliteDatabase &db, const OutboxPartition &partition);

// Operations matching `where` (placeholders bound from `values`), decoded;
// `tail` may add order and limit clauses.
[[nodiscard]] std::vector<DurableOutboxOperation>
selectOperations(SqliteDatabase &db, const QString &where, const std::vector<SqlValue> &values,
                 const QString &tail = {});

[[nodiscard]] std::optional<DurableOutboxOperation>
readOperation(SqliteDatabase &db, const OutboxPartition &partition, const QString &operationId);

// Inserts every column of `operation` as given.
void insertOperation(SqliteDatabase &db, const DurableOutboxOperation &operation);

// The next send position of a chat in a partition, from 1; never reused.
[[nodiscard]] std::int64_t reserveOrdinal(SqliteDatabase &db, const OutboxPartition &partition,
                                          const QString &chatId);

// A generation as stored, when it is one: an integer from 0 that a next one
// can follow. Anything else (text, null, the largest integer) is damage.
[[nodiscard]] std::optional<std::int64_t> storedGeneration(const SqlValue &value);

// The next generation of a subject and workspace, from 0; never handed out
// twice. A damaged counter throws DamagedCacheException.
[[nodiscard]] std::int64_t reserveGeneration(SqliteDatabase &db, const QString &accountSubject,
                                             const QString &workspaceId);

[[nodiscard]] std::vector<QString> dependenciesOf(SqliteDatabase &db, const QString &operationId);

// Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes.
[[nodiscard]] QString sha256Hex(const QString &text);

} // namespace velmorix::outbox_sql
