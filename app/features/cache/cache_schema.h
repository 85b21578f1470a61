#pragma once

#include <QString>
#include <QStringList>

namespace velmorix {

class SqliteDatabase;

// The schema of "velmorix-cache.db", version 10 (kept in `user_version`).
//
// Per-account cache (every table keyed by `account_key`, "workspace:user"):
//   accounts(account_key PK, workspace_id, user_id, updated_at)
//   chats(account_key → accounts CASCADE, chat_id, payload)            PK(account_key, chat_id)
//   account_cursors(account_key PK → accounts CASCADE, cursor, sequence, fetched_at)
//   messages(account_key, chat_id, message_id, sequence, created_at, payload)
//       PK(account_key, chat_id, message_id); (account_key, chat_id) → chats CASCADE
//       index messages_by_position(account_key, chat_id, sequence, created_at)
//   chat_cursors(account_key, chat_id, cursor, sequence, fetched_at)   → chats CASCADE
//   delivery_reports(account_key, chat_id, sequence)                   → chats CASCADE
//   outbox(account_key → accounts CASCADE, client_id, chat_id, payload, failed, created_at)
//       legacy outbox, PK(account_key, client_id), index outbox_by_chat; no key to chats
//   gazebos, gazebo_recovery, gazebo_seen_events, invite_links, recent_gifs → accounts CASCADE
//
// Durable outbox (never refers to `accounts`; partitions are owned by the
// account subject and workspace):
//   outbox_partitions(account_subject, workspace_id, generation, is_latest, created_at)
//       PK(subject, workspace, generation); unique partial index
//       outbox_latest_partition(subject, workspace) where is_latest = 1
//   durable_outbox_generation_counters(subject, workspace, next_generation): never goes down
//   outbox_chat_ordinals(subject, workspace, generation, chat_id, next_ordinal)
//       → outbox_partitions CASCADE
//   durable_outbox_operations: 24 columns plus result_json (knownCacheColumns lists them)
//       → outbox_partitions CASCADE; unique (subject, workspace, generation, chat_id,
//       enqueue_ordinal); indexes durable_outbox_due and the unique partial
//       durable_outbox_legacy_identity; trigger durable_outbox_immutable aborts every
//       update that names an identity, partition, position or content column, so a move
//       deletes and re-inserts the row
//   durable_outbox_legacy_migrations(subject, workspace, legacy_identity, operation_id)
//       operation_id → operations ON DELETE RESTRICT: delete this row first
//   durable_outbox_dependencies(operation_id → operations CASCADE,
//       depends_on_operation_id → operations RESTRICT)
//   durable_outbox_metadata(key, value): "schema_version" = "1"
//   durable_outbox_moved_sends(operation_id → operations CASCADE, staged_workspace_id)
//
// SQLite checks RESTRICT at once, even inside a cascade: a writer that
// deletes a partition or an operation removes the restricting rows first.

inline constexpr int cacheSchemaVersion = 10;

// Runs migration steps from+1 … to in order, on a connection that is inside
// the exclusive transaction which also sets the new user_version. A failing
// statement throws SqliteException; the caller rolls back.
void migrateCache(SqliteDatabase &db, int fromVersion, int toVersion);

// The table builders the steps share.
void createInviteLinks(SqliteDatabase &db);
void createRecentGifs(SqliteDatabase &db);
void createDurableOutbox(SqliteDatabase &db);
void createOutboxGenerationCounters(SqliteDatabase &db);
void createMovedSends(SqliteDatabase &db);

// The tables a usable database must hold.
[[nodiscard]] const QStringList &requiredCacheTables();

// The columns our schema gives `table`, in order, for the tables that salvage
// carries (empty for any other). Salvage copies only these, so a damaged file's own column names
// never shape a statement.
[[nodiscard]] QStringList knownCacheColumns(const QString &table);

// Raises every generation counter to one above the largest generation of its
// partitions; a stored counter that is larger stays.
void seedOutboxGenerationCounters(SqliteDatabase &db);

} // namespace velmorix
