#pragma once

#include "core/instant.h"
#include "features/outbox/domain/outbox_partition.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace velmorix {

class SqliteDatabase;

// Turns the older outbox's rows of the partition's workspace and user into
// message operations of the partition, each older row once. Runs inside the
// caller's transaction; the older rows stay where they are.
class LegacyOutboxMigration final {
public:
    static void run(SqliteDatabase &db, const OutboxPartition &partition, const QString &userId,
                    Instant now, const std::function<QString()> &newId);
};

enum class OutboxIdentityMigrationOutcome { nothing, ambiguous, occupied, migrated };

struct OutboxIdentityMigrationResult {
    OutboxIdentityMigrationOutcome outcome = OutboxIdentityMigrationOutcome::nothing;
    int count = 0;

    // "migrated(3)".
    [[nodiscard]] QString toString() const;
    friend bool operator==(const OutboxIdentityMigrationResult &,
                           const OutboxIdentityMigrationResult &) = default;
};

[[nodiscard]] QString textForm(OutboxIdentityMigrationOutcome outcome);

// Re-keys a workspace's outbox rows stored under one other account subject to
// the current subject, so that sends queued before the subject changed still
// go out. Runs one transaction of its own on the connection; the caller holds
// the cache database's write guard.
class OutboxIdentityMigration final {
public:
    explicit OutboxIdentityMigration(SqliteDatabase &db)
        : m_db(db) {}

    QCoro::Task<OutboxIdentityMigrationResult> run(QString accountSubject, QString workspaceId);

private:
    SqliteDatabase &m_db;
};

} // namespace velmorix
