#pragma once

#include "core/instant.h"
#include "features/cache/cache_database.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace velmorix {

class SqliteDatabase;

// Unsalvaged copies kept next to the database; older ones are deleted.
inline constexpr int keptUnsalvagedCopies = 3;

struct QuarantineOutcome {
    // The moved-aside copy, or none when there was no file or the move failed.
    std::optional<QString> copyPath;
    // File names of old copies that pruning deleted, for the diagnostics log.
    QStringList deletedCopies;
};

// Moves the database at `path` aside as "<path>.broken-<UTC stamp>" with its
// "-wal", "-shm" and "-journal" companions (a companion that cannot be moved
// is deleted: left in place it would be read as part of the new database),
// then prunes older copies.
[[nodiscard]] QuarantineOutcome quarantineDatabase(const QString &path, Instant now);

// "2025-03-04T05-06-07.123Z": ISO 8601 in UTC with colons turned to hyphens.
[[nodiscard]] QString quarantineStamp(Instant at);

// In `directory`: deletes every salvaged copy of `databaseFileName` with its
// companions and marker, and of the unsalvaged copies keeps only the newest
// `keptUnsalvagedCopies`. Stops quietly at the first file-system error.
// Answers the file names of the deleted copies.
QStringList pruneQuarantine(const QString &directory, const QString &databaseFileName);

// Writes the empty "<copy>.salvaged" marker; a failure is ignored.
void markQuarantineSalvaged(const QString &copyPath);

struct SalvageResult {
    // Every row of the copy was read and carried.
    bool complete = false;
    // The carry committed: what could be read is in the new database, so the
    // copy must never be carried again (its sends may go out meanwhile).
    bool carried = false;
    std::int64_t left = 0;  // durable operations that stayed in the copy
    std::int64_t moved = 0; // durable operations carried across
    // Unsent messages (durable operations not yet sent, and older outbox
    // rows) the copy held that could not be carried; -1 when the damage hides
    // how many there were.
    std::int64_t lostUnsent = 0;
};

// Carries the account rows, the legacy outbox and the durable outbox from the
// quarantined copy into `target` in one transaction, then rebuilds the
// outbox counters. Only the columns our schema knows are read, with quoted
// identifiers and bound values. A damaged page loses only the rows on it:
// reading goes on past it, each row is inserted on its own, and a partition
// row that was lost is made again for the operations that name it. A table
// that a lost schema page hides loses only its own rows. Rows whose outbox
// generation is damaged stay behind and are counted. Never throws.
[[nodiscard]] SalvageResult carryOutboxAcross(const SqliteFactory &factory, const QString &copyPath,
                                              SqliteDatabase &target);

// Copies in the directory of `databasePath` whose salvage never committed,
// oldest first: a later start carries them again.
[[nodiscard]] QStringList unsalvagedCopies(const QString &databasePath);

// Within an open transaction: the next chat ordinal of every partition and
// chat from the carried operations, and generation counters at least one
// above each partition pair's largest generation.
void deriveOutboxBookkeeping(SqliteDatabase &db);

} // namespace velmorix
