/*
 * Builds the cache database in SQL and brings an existing one forward in numbered steps.
 * migrateCache walks the steps in order and runStep maps each number to a script or a table
 * builder, so a new file and an old one take the same path and end with the same tables. Later
 * steps lean on earlier ones: a column is added to a table that a lower step made, and the
 * counters are seeded from the partitions. The exported builders use "if not exists" and can run
 * again on a database that already has their tables. The column and table lists at the end repeat
 * names from the SQL by hand and must change with it.
 */
#include "cache_schema.h"

#include "core/db/sqlite_database.h"

#include <QHash>

#include <algorithm>

namespace velmorix {
namespace {

// Step 1 fails on existing tables on purpose: a file claiming version 0 that
// already has them is not ours to reinterpret.
constexpr const char *step1 = R"sql(
create table accounts (
  account_key text primary key,
  workspace_id text not null,
  user_id text not null,
  updated_at integer not null
);
create table chats (
  account_key text not null references accounts (account_key) on delete cascade,
  chat_id text not null,
  payload text not null,
  primary key (account_key, chat_id)
);
create table account_cursors (
  account_key text primary key references accounts (account_key) on delete cascade,
  cursor text,
  sequence integer,
  fetched_at integer not null
);
create table messages (
  account_key text not null,
  chat_id text not null,
  message_id text not null,
  sequence integer,
  created_at integer not null,
  payload text not null,
  primary key (account_key, chat_id, message_id),
  foreign key (account_key, chat_id) references chats (account_key, chat_id) on delete cascade
);
create index messages_by_position on messages (account_key, chat_id, sequence, created_at);
create table chat_cursors (
  account_key text not null,
  chat_id text not null,
  cursor text,
  sequence integer,
  fetched_at integer not null,
  primary key (account_key, chat_id),
  foreign key (account_key, chat_id) references chats (account_key, chat_id) on delete cascade
);
create table outbox (
  account_key text not null references accounts (account_key) on delete cascade,
  client_id text not null,
  chat_id text not null,
  payload text not null,
  failed integer not null default 0,
  created_at integer not null,
  primary key (account_key, client_id)
);
create index outbox_by_chat on outbox (account_key, chat_id, created_at);
)sql";

// Starts with a space and the table name because createDeliveryReports puts one of two "create
// table" forms in front. Both steps that use it therefore give the table the same columns.
constexpr const char *deliveryReportsColumns = R"sql( delivery_reports (
  account_key text not null,
  chat_id text not null,
  sequence integer not null,
  primary key (account_key, chat_id),
  foreign key (account_key, chat_id) references chats (account_key, chat_id) on delete cascade
);
)sql";

// Plain "create table", as in step 1: a file that claims version 1 but already has one of these
// tables makes the step throw. gazebo_recovery has no "sequence" here because step 3 adds it;
// putting it in this script would make step 3 fail on a duplicate column.
constexpr const char *step2Rest = R"sql(
create table gazebos (
  account_key text not null references accounts (account_key) on delete cascade,
  gazebo_id text not null,
  payload text not null,
  primary key (account_key, gazebo_id)
);
create table gazebo_recovery (
  account_key text primary key references accounts (account_key) on delete cascade,
  cursor text,
  fetched_at integer not null
);
create table gazebo_seen_events (
  account_key text not null references accounts (account_key) on delete cascade,
  event_id text not null,
  primary key (account_key, event_id)
);
)sql";

// SQLite has no "if not exists" for a new column, so this works once per file and relies on the
// version number to keep it from running again. Rows already stored read null in the new column.
constexpr const char *step3 = "alter table gazebo_recovery add column sequence integer;";
// Needs the operations table from step 5, whose script leaves result_json out for this reason. The
// column lands last in the table, which is also its place in knownCacheColumns.
constexpr const char *step6 = "alter table durable_outbox_operations add column result_json text;";

// Kept apart from the rest of the outbox script because seeding the counters reads this table, so
// it has to exist before them. The table itself allows several rows with is_latest = 1 for one
// pair; the unique partial index in outboxRest is what limits them to one.
constexpr const char *partitions = R"sql(
create table if not exists outbox_partitions (
  account_subject text not null,
  workspace_id text not null,
  generation integer not null check (generation >= 0),
  is_latest integer not null default 0 check (is_latest in (0, 1)),
  created_at integer not null,
  primary key (account_subject, workspace_id, generation)
);
)sql";

// Holds the next unused generation of each subject and workspace. There is no foreign key to
// outbox_partitions, so a counter outlives its deleted partitions and their generation numbers are
// not handed out again. The primary key is also the conflict target that seedCounters names.
constexpr const char *counters = R"sql(
create table if not exists durable_outbox_generation_counters (
  account_subject text not null,
  workspace_id text not null,
  next_generation integer not null check (next_generation >= 0),
  primary key (account_subject, workspace_id)
);
)sql";

// "where true" keeps SQLite from reading "on conflict" as a join clause.
constexpr const char *seedCounters = R"sql(
insert into durable_outbox_generation_counters (account_subject, workspace_id, next_generation)
  select account_subject, workspace_id, max(generation) + 1 from outbox_partitions where true
  group by account_subject, workspace_id
  on conflict (account_subject, workspace_id)
  do update set next_generation = max(next_generation, excluded.next_generation);
)sql";

// The checks tie columns together: a row in "sending" or "uploading" without both lease columns is
// refused, and chat_id and enqueue_ordinal are either both set or both null. SQLite counts nulls
// as distinct in a unique constraint, so many operations without a chat fit in one partition,
// while two with chat "c" and ordinal 4 do not. The trigger fires when an update names a listed
// column, even if the value stays the same. On a second run the metadata insert leaves the stored
// schema_version alone.
constexpr const char *outboxRest = R"sql(
create unique index if not exists outbox_latest_partition
  on outbox_partitions (account_subject, workspace_id) where is_latest = 1;
create table if not exists outbox_chat_ordinals (
  account_subject text not null,
  workspace_id text not null,
  generation integer not null,
  chat_id text not null,
  next_ordinal integer not null check (next_ordinal > 0),
  primary key (account_subject, workspace_id, generation, chat_id),
  foreign key (account_subject, workspace_id, generation)
    references outbox_partitions (account_subject, workspace_id, generation) on delete cascade
);
create table if not exists durable_outbox_operations (
  operation_id text primary key,
  kind text not null check (kind in ('message', 'attachment')),
  resource_id text,
  legacy_identity text,
  account_subject text not null,
  workspace_id text not null,
  account_generation integer not null,
  chat_id text,
  enqueue_ordinal integer,
  payload text not null,
  payload_version integer not null,
  fingerprint text not null,
  fingerprint_version integer not null,
  state text not null,
  attempt integer not null default 0 check (attempt >= 0),
  next_attempt_at integer,
  lease_owner text,
  lease_expires_at integer,
  last_failure_code text,
  last_failure_message text,
  last_failure_retryable integer,
  progress real,
  created_at integer not null,
  updated_at integer not null,
  check (state in ('queued', 'waiting_attachments', 'ready', 'sending', 'sent', 'granting',
                   'uploading', 'completing', 'processing', 'consumed', 'retry_wait',
                   'permanent_failure', 'cancel_requested', 'cancelled')),
  check (not (kind = 'message'
              and state in ('granting', 'uploading', 'completing', 'processing', 'consumed'))
         and not (kind = 'attachment' and state in ('waiting_attachments', 'sending', 'sent'))),
  check (last_failure_retryable is null or last_failure_retryable in (0, 1)),
  check (progress is null or (progress >= 0 and progress <= 1)),
  check (state not in ('sending', 'granting', 'uploading', 'completing', 'processing')
         or (lease_owner is not null and lease_expires_at is not null)),
  check (resource_id is not null or legacy_identity is not null),
  check ((chat_id is null and enqueue_ordinal is null)
         or (chat_id is not null and enqueue_ordinal is not null)),
  foreign key (account_subject, workspace_id, account_generation)
    references outbox_partitions (account_subject, workspace_id, generation) on delete cascade,
  unique (account_subject, workspace_id, account_generation, chat_id, enqueue_ordinal)
);
create index if not exists durable_outbox_due on durable_outbox_operations
  (account_subject, workspace_id, account_generation, state, next_attempt_at, lease_expires_at);
create unique index if not exists durable_outbox_legacy_identity on durable_outbox_operations
  (account_subject, workspace_id, account_generation, legacy_identity)
  where legacy_identity is not null;
create table if not exists durable_outbox_legacy_migrations (
  account_subject text not null,
  workspace_id text not null,
  legacy_identity text not null,
  operation_id text not null unique
    references durable_outbox_operations (operation_id) on delete restrict,
  primary key (account_subject, workspace_id, legacy_identity)
);
create table if not exists durable_outbox_dependencies (
  operation_id text not null
    references durable_outbox_operations (operation_id) on delete cascade,
  depends_on_operation_id text not null
    references durable_outbox_operations (operation_id) on delete restrict,
  primary key (operation_id, depends_on_operation_id),
  check (operation_id <> depends_on_operation_id)
);
create table if not exists durable_outbox_metadata (
  key text primary key,
  value text not null
);
insert into durable_outbox_metadata (key, value) values ('schema_version', '1')
  on conflict (key) do nothing;
create trigger if not exists durable_outbox_immutable
  before update of operation_id, kind, resource_id, legacy_identity, account_subject,
    workspace_id, account_generation, chat_id, enqueue_ordinal, payload, payload_version,
    fingerprint, fingerprint_version, created_at
  on durable_outbox_operations
begin
  select raise(abort, 'durable outbox operation is immutable');
end;
)sql";

// The cascade removes the note together with its operation. As a move deletes and re-inserts the
// operation, the note has to be written again after the new row is in. One operation holds at most
// one staged workspace.
constexpr const char *movedSends = R"sql(
create table if not exists durable_outbox_moved_sends (
  operation_id text primary key
    references durable_outbox_operations (operation_id) on delete cascade,
  staged_workspace_id text not null
);
)sql";

// The account is part of the key, so two accounts can each hold the same invite_id, and deleting
// an account row takes its links along.
constexpr const char *inviteLinks = R"sql(
create table if not exists invite_links (
  account_key text not null references accounts (account_key) on delete cascade,
  invite_id text not null,
  url text not null,
  created_at integer not null,
  primary key (account_key, invite_id)
);
)sql";

// One row for each account and asset: using the same asset again has to update used_at, since a
// second plain insert would break the primary key.
constexpr const char *recentGifs = R"sql(
create table if not exists recent_gifs (
  account_key text not null references accounts (account_key) on delete cascade,
  asset_id text not null,
  item text not null,
  used_at integer not null,
  primary key (account_key, asset_id)
);
)sql";

// Step 2 passes false, so an existing table is an error there; step 4 passes true and accepts one.
void createDeliveryReports(SqliteDatabase &db, bool ifNotExists) {
    const QByteArray sql = QByteArray(ifNotExists ? "create table if not exists" : "create table") +
                           deliveryReportsColumns;
    // The array is a named local so that its buffer outlives the call; the pointer would dangle if
    // it were taken from a temporary in an earlier statement.
    db.executeScript(sql.constData());
}

// Runs a single step and does not touch user_version, which belongs to the caller's transaction. A
// released number must keep its meaning, because files record only the last number they reached. A
// new step needs a case here and a higher cacheSchemaVersion; with only the latter, the default
// branch would pass over it silently.
void runStep(SqliteDatabase &db, int step) {
    switch (step) {
    case 1:
        db.executeScript(step1);
        break;
    case 2:
        createDeliveryReports(db, false);
        db.executeScript(step2Rest);
        break;
    case 3:
        db.executeScript(step3);
        break;
    case 4:
        // Does nothing on a file that got the table in step 2, and adds it to a version 3 file
        // that lacks it.
        createDeliveryReports(db, true);
        break;
    case 5:
        createDurableOutbox(db);
        break;
    case 6:
        db.executeScript(step6);
        break;
    case 7:
        // Step 5 already makes and seeds this table, so after it this step changes no counter. It
        // matters for a file that enters at version 5 or 6 without the table.
        createOutboxGenerationCounters(db);
        break;
    case 8:
        createInviteLinks(db);
        break;
    case 9:
        createRecentGifs(db);
        break;
    case 10:
        // Comes after step 5 because the table refers to durable_outbox_operations.
        createMovedSends(db);
        break;
    default:
        break;
    }
}

} // namespace

// Does nothing when the file is already at or past toVersion. A step that throws ends the loop,
// leaving the earlier steps' changes for the caller's rollback to undo.
void migrateCache(SqliteDatabase &db, int fromVersion, int toVersion) {
    // From 3 to 10 this runs steps 4 to 10. A negative fromVersion such as -2 would give -1, which
    // is raised to 1, and a toVersion of 12 still stops at step 10.
    for (int step = std::max(fromVersion + 1, 1); step <= toVersion && step <= cacheSchemaVersion;
         ++step)
        runStep(db, step);
}

void createInviteLinks(SqliteDatabase &db) {
    db.executeScript(inviteLinks);
}

void createRecentGifs(SqliteDatabase &db) {
    db.executeScript(recentGifs);
}

// The order is fixed: the counters are seeded from outbox_partitions, so that table comes first.
// Called alone, this leaves a new operations table without result_json, which step 6 adds.
void createDurableOutbox(SqliteDatabase &db) {
    db.executeScript(partitions);
    createOutboxGenerationCounters(db);
    db.executeScript(outboxRest);
}

// Seeding follows the creation each time, so a new table starts with correct counters and an
// existing one is only ever raised.
void createOutboxGenerationCounters(SqliteDatabase &db) {
    db.executeScript(counters);
    seedOutboxGenerationCounters(db);
}

// The map is built on the first call and then shared. An unlisted table such as "chats" or
// "outbox_chat_ordinals" gives an empty list, not an error. When a migration adds a column to one
// of the listed tables, it must be added here too, or salvage leaves its values behind.
QStringList knownCacheColumns(const QString &table) {
    static const QHash<QString, QStringList> columns = {
        {QStringLiteral("accounts"),
         {QStringLiteral("account_key"), QStringLiteral("workspace_id"), QStringLiteral("user_id"),
          QStringLiteral("updated_at")}},
        {QStringLiteral("outbox"),
         {QStringLiteral("account_key"), QStringLiteral("client_id"), QStringLiteral("chat_id"),
          QStringLiteral("payload"), QStringLiteral("failed"), QStringLiteral("created_at")}},
        {QStringLiteral("outbox_partitions"),
         {QStringLiteral("account_subject"), QStringLiteral("workspace_id"),
          QStringLiteral("generation"), QStringLiteral("is_latest"), QStringLiteral("created_at")}},
        {QStringLiteral("durable_outbox_generation_counters"),
         {QStringLiteral("account_subject"), QStringLiteral("workspace_id"),
          QStringLiteral("next_generation")}},
        {QStringLiteral("durable_outbox_operations"),
         {QStringLiteral("operation_id"),
          QStringLiteral("kind"),
          QStringLiteral("resource_id"),
          QStringLiteral("legacy_identity"),
          QStringLiteral("account_subject"),
          QStringLiteral("workspace_id"),
          QStringLiteral("account_generation"),
          QStringLiteral("chat_id"),
          QStringLiteral("enqueue_ordinal"),
          QStringLiteral("payload"),
          QStringLiteral("payload_version"),
          QStringLiteral("fingerprint"),
          QStringLiteral("fingerprint_version"),
          QStringLiteral("state"),
          QStringLiteral("attempt"),
          QStringLiteral("next_attempt_at"),
          QStringLiteral("lease_owner"),
          QStringLiteral("lease_expires_at"),
          QStringLiteral("last_failure_code"),
          QStringLiteral("last_failure_message"),
          QStringLiteral("last_failure_retryable"),
          QStringLiteral("progress"),
          QStringLiteral("created_at"),
          QStringLiteral("updated_at"),
          QStringLiteral("result_json")}},
        {QStringLiteral("durable_outbox_dependencies"),
         {QStringLiteral("operation_id"), QStringLiteral("depends_on_operation_id")}},
        {QStringLiteral("durable_outbox_legacy_migrations"),
         {QStringLiteral("account_subject"), QStringLiteral("workspace_id"),
          QStringLiteral("legacy_identity"), QStringLiteral("operation_id")}},
        {QStringLiteral("durable_outbox_moved_sends"),
         {QStringLiteral("operation_id"), QStringLiteral("staged_workspace_id")}},
    };
    return columns.value(table);
}

// With partitions of generation 0, 1 and 4 the new value is 5: a missing counter is inserted as 5,
// a stored 2 becomes 5 and a stored 7 stays 7. A pair without partitions gets no row. In the
// script, max with one argument is the aggregate over the group, and max with two picks the larger
// value.
void seedOutboxGenerationCounters(SqliteDatabase &db) {
    db.executeScript(seedCounters);
}

void createMovedSends(SqliteDatabase &db) {
    db.executeScript(movedSends);
}

// Each name here must be created by some step up to cacheSchemaVersion, or even a freshly migrated
// file would lack it. The list is a subset: tables such as "outbox", "gazebos" and "recent_gifs"
// are not in it. The reference stays valid for the whole run, as the list is static.
const QStringList &requiredCacheTables() {
    static const QStringList names = {
        QStringLiteral("accounts"),
        QStringLiteral("chats"),
        QStringLiteral("messages"),
        QStringLiteral("outbox_partitions"),
        QStringLiteral("outbox_chat_ordinals"),
        QStringLiteral("durable_outbox_operations"),
        QStringLiteral("durable_outbox_dependencies"),
        QStringLiteral("durable_outbox_generation_counters"),
        QStringLiteral("durable_outbox_moved_sends"),
    };
    return names;
}

} // namespace velmorix
