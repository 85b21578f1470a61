#include "cache_quarantine.h"

#include "core/db/sqlite_database.h"
#include "core/private_files.h"
#include "features/cache/cache_schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>

#include <unistd.h>

namespace velmorix {
namespace {

const QString brokenInfix = QStringLiteral(".broken-");
const QString salvagedSuffix = QStringLiteral(".salvaged");

const QStringList &companionSuffixes() {
    static const QStringList suffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                         QStringLiteral("-journal")};
    return suffixes;
}

bool isCompanionOrMarker(const QString &name) {
    if (name.endsWith(salvagedSuffix))
        return true;
    return std::any_of(companionSuffixes().begin(), companionSuffixes().end(),
                       [&](const QString &suffix) { return name.endsWith(suffix); });
}

// The time a copy was made, read back from its stamp; none for a name we did
// not write.
std::optional<Instant> stampOf(const QString &name, const QString &prefix) {
    QString stamp = name.mid(prefix.size());
    const qsizetype t = stamp.indexOf(u'T');
    if (t != 10)
        return std::nullopt;
    for (qsizetype i = t + 1; i < stamp.size(); ++i) {
        if (stamp[i] == u'-')
            stamp[i] = u':';
    }
    return parseIso8601(stamp);
}

// Removes a file if present; false only when it exists and stays.
bool removeIfPresent(const QString &path) {
    return !QFileInfo::exists(path) || QFile::remove(path);
}

bool removeCopy(const QString &copy) {
    for (const QString &suffix : companionSuffixes()) {
        if (!removeIfPresent(copy + suffix))
            return false;
    }
    if (!removeIfPresent(copy + salvagedSuffix))
        return false;
    return QFile::remove(copy);
}

// Salvage order: every referenced row before the rows that refer to it.
struct SalvageTable {
    const char *name;
    int firstVersion;
};
constexpr SalvageTable salvageList[] = {
    {"accounts", 1},
    {"outbox", 1},
    {"outbox_partitions", 5},
    {"durable_outbox_generation_counters", 7},
    {"durable_outbox_operations", 5},
    {"durable_outbox_dependencies", 5},
    {"durable_outbox_legacy_migrations", 5},
    {"durable_outbox_moved_sends", 10},
};

// Whether the schema as loaded names the table. Where a schema page is lost,
// reading the schema table itself fails, but the entries before the loss are
// loaded (the connection ignores schema errors) and their tables readable.
bool knowsTable(SqliteDatabase &copy, const QString &table) {
    try {
        return !copy.columnNames(table).isEmpty();
    } catch (const SqliteException &) {
        return false;
    }
}

struct CarriedTable {
    QString name;
    QStringList columns;
    std::vector<SqlRow> rows;
    // Every row was reached.
    bool whole = true;
};

constexpr std::int64_t firstRowid = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t lastRowid = std::numeric_limits<std::int64_t>::max();

std::int64_t advance(std::int64_t from, std::int64_t by) {
    return from > lastRowid - by ? lastRowid : from + by;
}

// Whether a seek to the first row at or after `from` gets through; a damaged
// page on the way fails it.
bool reachable(SqliteDatabase &copy, const QString &table, std::int64_t from) {
    try {
        SqliteStatement seek = copy.prepare(
            QStringLiteral("select rowid from %1 where rowid >= ?1 order by rowid limit 1")
                .arg(quoteIdentifier(table)));
        seek.bind(1, SqlValue(static_cast<long long>(from)));
        (void)seek.step();
        return true;
    } catch (const SqliteException &) {
        return false;
    }
}

// The smallest rowid above `failed` from which a scan gets through again,
// past the damaged stretch a seek to `failed` ran into; none when nothing
// beyond can be reached.
std::optional<std::int64_t> pastDamage(SqliteDatabase &copy, const QString &table,
                                       std::int64_t failed) {
    std::int64_t low = failed;
    std::optional<std::int64_t> high;
    for (std::int64_t step = 1; low<lastRowid; step = step> lastRowid / 2 ? lastRowid : step * 2) {
        const std::int64_t probe = advance(low, step);
        if (reachable(copy, table, probe)) {
            high = probe;
            break;
        }
        low = probe;
    }
    if (!high)
        return std::nullopt;
    while (*high - low > 1) {
        const std::int64_t middle = low + (*high - low) / 2;
        if (reachable(copy, table, middle))
            high = middle;
        else
            low = middle;
    }
    return high;
}

CarriedTable readTable(SqliteDatabase &copy, const QString &table) {
    CarriedTable carried{table, {}, {}, true};
    const QStringList present = copy.columnNames(table);
    for (const QString &column : knownCacheColumns(table)) {
        if (present.contains(column))
            carried.columns << column;
    }
    if (carried.columns.isEmpty())
        return carried;
    QStringList quoted;
    for (const QString &column : carried.columns)
        quoted << quoteIdentifier(column);
    const QString scan = QStringLiteral("select rowid, %1 from %2 where rowid >= ?1 order by rowid")
                             .arg(quoted.join(QStringLiteral(", ")), quoteIdentifier(table));
    // Row by row in rowid order: where a damaged page stops the scan, the
    // rows after it are read from the next stretch that can be reached.
    std::int64_t from = firstRowid;
    for (int stretches = 0; stretches < 10000; ++stretches) {
        try {
            SqliteStatement rows = copy.prepare(scan);
            rows.bind(1, SqlValue(static_cast<long long>(from)));
            while (rows.step()) {
                const std::int64_t rowid = rows.integer(0);
                SqlRow row = rows.row();
                row.erase(row.begin());
                carried.rows.push_back(std::move(row));
                if (rowid == lastRowid)
                    return carried;
                from = rowid + 1;
            }
            return carried;
        } catch (const SqliteException &) {
            carried.whole = false;
        }
        const std::optional<std::int64_t> next = pastDamage(copy, table, from);
        if (!next)
            return carried;
        from = *next;
    }
    return carried;
}

// How many of a table's rows its index still names, for the rows that the
// damage hid; none when the index cannot be read either.
std::optional<std::int64_t> countThroughIndex(SqliteDatabase &copy, const QString &sql) {
    try {
        const auto rows = copy.query(sql);
        if (!rows.empty())
            return rows.front().at(0).integer();
    } catch (const SqliteException &) {
        // The index is damaged too: the count stays unknown.
    }
    return std::nullopt;
}

const QString unsentStates = QStringLiteral("('sent', 'consumed', 'cancelled')");

int columnIndex(const CarriedTable &table, const char *column) {
    return int(table.columns.indexOf(QString::fromLatin1(column)));
}

bool isUnsentOperation(const CarriedTable &table, const SqlRow &row) {
    const int state = columnIndex(table, "state");
    if (state < 0)
        return true;
    const QString value = row.at(std::size_t(state)).text().value_or(QString());
    return value != QLatin1String("sent") && value != QLatin1String("consumed") &&
           value != QLatin1String("cancelled");
}

// An operation whose partition row was lost gets one again, not the latest:
// resuming makes the highest generation the latest.
void ensurePartitionOf(SqliteDatabase &target, const CarriedTable &table, const SqlRow &row) {
    const int subject = columnIndex(table, "account_subject");
    const int workspace = columnIndex(table, "workspace_id");
    const int generation = columnIndex(table, "account_generation");
    const int created = columnIndex(table, "created_at");
    if (subject < 0 || workspace < 0 || generation < 0 || created < 0)
        return;
    target.execute(QStringLiteral("insert or ignore into outbox_partitions (account_subject, "
                                  "workspace_id, generation, is_latest, created_at) "
                                  "values (?1, ?2, ?3, 0, ?4)"),
                   {row.at(std::size_t(subject)), row.at(std::size_t(workspace)),
                    row.at(std::size_t(generation)), row.at(std::size_t(created))});
}

// A generation the outbox cannot build on (text, a real, one with no next):
// carried across, it would refuse the partition again at every start.
bool hasDamagedGeneration(const CarriedTable &table, const SqlRow &row) {
    const char *column = nullptr;
    if (table.name == QLatin1String("outbox_partitions"))
        column = "generation";
    else if (table.name == QLatin1String("durable_outbox_operations"))
        column = "account_generation";
    else if (table.name == QLatin1String("durable_outbox_generation_counters"))
        column = "next_generation";
    const int index = column ? columnIndex(table, column) : -1;
    if (index < 0)
        return false;
    const std::optional<std::int64_t> value = row.at(std::size_t(index)).integer();
    return !value || *value < 0 || *value == std::numeric_limits<std::int64_t>::max();
}

struct InsertOutcome {
    std::int64_t inserted = 0;
    std::int64_t skipped = 0;
    // Unsent operations neither inserted nor already in the target.
    std::int64_t unsentLost = 0;
    std::int64_t unsentRead = 0;
};

// Each row on its own: a row that breaks a constraint stays behind and the
// rest go on. A failure that ends the transaction ends the carry.
InsertOutcome insertTable(SqliteDatabase &target, const CarriedTable &table) {
    InsertOutcome outcome;
    if (table.rows.empty())
        return outcome;
    if (table.columns.isEmpty())
        throw SqliteException("no known columns to carry", std::nullopt);
    const bool operations = table.name == QLatin1String("durable_outbox_operations");
    const int operationId = columnIndex(table, "operation_id");
    QStringList quoted;
    QStringList placeholders;
    for (const QString &column : table.columns) {
        quoted << quoteIdentifier(column);
        placeholders << QStringLiteral("?");
    }
    SqliteStatement insert =
        target.prepare(QStringLiteral("insert into %1 (%2) values (%3)")
                           .arg(quoteIdentifier(table.name), quoted.join(QStringLiteral(", ")),
                                placeholders.join(QStringLiteral(", "))));
    for (const SqlRow &row : table.rows) {
        const bool unsent = operations && isUnsentOperation(table, row);
        if (unsent)
            ++outcome.unsentRead;
        if (hasDamagedGeneration(table, row)) {
            ++outcome.skipped;
            if (unsent)
                ++outcome.unsentLost;
            continue;
        }
        try {
            if (operations)
                ensurePartitionOf(target, table, row);
            insert.bindAll(row);
            insert.run();
            insert.reset();
            ++outcome.inserted;
        } catch (const SqliteException &) {
            insert.reset();
            if (!target.isInTransaction())
                throw;
            ++outcome.skipped;
            const bool present =
                operations && operationId >= 0 &&
                !target
                     .query(QStringLiteral(
                                "select 1 from durable_outbox_operations where operation_id = ?1"),
                            {row.at(std::size_t(operationId))})
                     .empty();
            if (unsent && !present)
                ++outcome.unsentLost;
        }
    }
    return outcome;
}

} // namespace

QString quarantineStamp(Instant at) {
    QString stamp = formatIso8601(at);
    stamp.replace(u':', u'-');
    return stamp;
}

QuarantineOutcome quarantineDatabase(const QString &path, Instant now) {
    QuarantineOutcome outcome;
    if (!QFileInfo::exists(path))
        return outcome;
    const QString copy = path + brokenInfix + quarantineStamp(now);
    if (QFileInfo::exists(copy) || !QFile::rename(path, copy))
        return outcome;
    for (const QString &suffix : companionSuffixes()) {
        const QString companion = path + suffix;
        if (!QFileInfo::exists(companion))
            continue;
        if (!QFile::rename(companion, copy + suffix))
            QFile::remove(companion);
    }
    const QFileInfo info(path);
    outcome.deletedCopies = pruneQuarantine(info.absolutePath(), info.fileName());
    outcome.copyPath = copy;
    return outcome;
}

QStringList pruneQuarantine(const QString &directory, const QString &databaseFileName) {
    QStringList deleted;
    const QDir dir(directory);
    const QString prefix = databaseFileName + brokenInfix;
    struct Copy {
        QString name;
        Instant at;
    };
    std::vector<Copy> unsalvaged;
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QString &name : entries) {
        if (!name.startsWith(prefix) || isCompanionOrMarker(name))
            continue;
        const QString copy = dir.filePath(name);
        if (QFileInfo::exists(copy + salvagedSuffix)) {
            if (!removeCopy(copy))
                return deleted;
            deleted << name;
            continue;
        }
        if (const auto at = stampOf(name, prefix))
            unsalvaged.push_back({name, *at});
    }
    std::sort(unsalvaged.begin(), unsalvaged.end(),
              [](const Copy &a, const Copy &b) { return a.at > b.at; });
    for (std::size_t i = keptUnsalvagedCopies; i < unsalvaged.size(); ++i) {
        if (!removeCopy(dir.filePath(unsalvaged[i].name)))
            return deleted;
        deleted << unsalvaged[i].name;
    }
    return deleted;
}

void markQuarantineSalvaged(const QString &copyPath) {
    // Owner-only like every file of the app, whatever the umask.
    if (!makePrivateFile(copyPath + salvagedSuffix))
        return;
    QFile marker(copyPath + salvagedSuffix);
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    marker.flush();
    (void)::fsync(marker.handle());
}

void deriveOutboxBookkeeping(SqliteDatabase &db) {
    db.executeScript(R"sql(
insert or replace into outbox_chat_ordinals
  (account_subject, workspace_id, generation, chat_id, next_ordinal)
  select account_subject, workspace_id, account_generation, chat_id, max(enqueue_ordinal) + 1
  from durable_outbox_operations
  where chat_id is not null and enqueue_ordinal is not null
  group by account_subject, workspace_id, account_generation, chat_id;
)sql");
    seedOutboxGenerationCounters(db);
}

SalvageResult carryOutboxAcross(const SqliteFactory &factory, const QString &copyPath,
                                SqliteDatabase &target) {
    SalvageResult result;
    std::int64_t operations = 0;
    bool inTargetTransaction = false;
    try {
        std::vector<CarriedTable> tables;
        std::optional<std::int64_t> indexedOperations;
        std::optional<std::int64_t> indexedUnsent;
        std::optional<std::int64_t> indexedLegacy;
        bool missingSchema = false;
        bool unsentHidden = false;
        {
            std::unique_ptr<SqliteDatabase> copy = factory.openReadOnly(copyPath);
            // A file shorter than its header says is refused whole otherwise;
            // with this flag only the missing pages fail. The connection is
            // read-only, so nothing is ever written through it.
            copy->executeScript("pragma writable_schema = on");
            const int version = copy->userVersion();
            bool schemaReadable = true;
            try {
                (void)copy->tableNames();
            } catch (const SqliteException &) {
                schemaReadable = false;
            }
            for (const SalvageTable &entry : salvageList) {
                const QString table = QString::fromLatin1(entry.name);
                if (knowsTable(*copy, table)) {
                    tables.push_back(readTable(*copy, table));
                } else if (version >= entry.firstVersion) {
                    // A lost schema page hides the table, not the rows of the
                    // others: they are carried, and what this table held is
                    // counted as unknown where it held unsent messages.
                    missingSchema = true;
                    if (table == QLatin1String("durable_outbox_operations") ||
                        table == QLatin1String("outbox"))
                        unsentHidden = true;
                }
            }
            // Nothing of the schema could be read: the copy stays unsalvaged,
            // so that a later start tries it again.
            if (tables.empty() && !schemaReadable)
                throw SqliteException("the quarantined cache's schema cannot be read",
                                      std::nullopt);
            // The indexes live on pages of their own: they still count the
            // rows that a damaged table page hides.
            if (knowsTable(*copy, QStringLiteral("durable_outbox_operations"))) {
                indexedOperations = countThroughIndex(
                    *copy, QStringLiteral("select count(*) from durable_outbox_operations "
                                          "indexed by durable_outbox_due"));
                indexedUnsent = countThroughIndex(
                    *copy, QStringLiteral("select count(*) from durable_outbox_operations "
                                          "indexed by durable_outbox_due where state not in ") +
                               unsentStates);
            }
            if (knowsTable(*copy, QStringLiteral("outbox")))
                indexedLegacy = countThroughIndex(
                    *copy, QStringLiteral("select count(*) from outbox indexed by outbox_by_chat"));
        }
        const CarriedTable *operationRows = nullptr;
        const CarriedTable *legacyRows = nullptr;
        bool whole = !missingSchema;
        for (const CarriedTable &table : tables) {
            whole = whole && table.whole;
            if (table.name == QLatin1String("durable_outbox_operations")) {
                operations = std::int64_t(table.rows.size());
                operationRows = &table;
            }
            if (table.name == QLatin1String("outbox"))
                legacyRows = &table;
        }
        inTargetTransaction = true;
        std::int64_t skipped = 0;
        InsertOutcome carriedOperations;
        InsertOutcome carriedLegacy;
        inTransaction(target, TransactionMode::Immediate, [&] {
            for (const CarriedTable &table : tables) {
                const InsertOutcome outcome = insertTable(target, table);
                skipped += outcome.skipped;
                if (&table == operationRows)
                    carriedOperations = outcome;
                if (&table == legacyRows)
                    carriedLegacy = outcome;
            }
            deriveOutboxBookkeeping(target);
        });
        result.carried = true;
        result.complete = whole && skipped == 0;
        result.moved = carriedOperations.inserted;
        const std::int64_t readOperations = operations;
        const std::int64_t hiddenOperations =
            indexedOperations ? std::max<std::int64_t>(*indexedOperations - readOperations, 0) : 0;
        result.left = readOperations - carriedOperations.inserted + hiddenOperations;
        // Older outbox rows are all unsent.
        std::int64_t lost = carriedOperations.unsentLost + carriedLegacy.skipped;
        const bool operationsWhole = !operationRows || operationRows->whole;
        const bool legacyWhole = !legacyRows || legacyRows->whole;
        if (!operationsWhole) {
            if (!indexedUnsent)
                result.lostUnsent = -1;
            else
                lost += std::max<std::int64_t>(*indexedUnsent - carriedOperations.unsentRead, 0);
        }
        if (!legacyWhole) {
            if (!indexedLegacy)
                result.lostUnsent = -1;
            else
                lost += std::max<std::int64_t>(
                    *indexedLegacy - std::int64_t(legacyRows ? legacyRows->rows.size() : 0), 0);
        }
        if (unsentHidden)
            result.lostUnsent = -1;
        if (result.lostUnsent == 0)
            result.lostUnsent = lost;
    } catch (...) {
        result = SalvageResult{false, false, inTargetTransaction ? operations : 0, 0, 0};
    }
    return result;
}

QStringList unsalvagedCopies(const QString &databasePath) {
    const QFileInfo info(databasePath);
    const QDir dir(info.absolutePath());
    const QString prefix = info.fileName() + brokenInfix;
    struct Copy {
        QString path;
        Instant at;
    };
    std::vector<Copy> copies;
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
        if (!name.startsWith(prefix) || isCompanionOrMarker(name))
            continue;
        const QString copy = dir.filePath(name);
        if (QFileInfo::exists(copy + salvagedSuffix))
            continue;
        if (const auto at = stampOf(name, prefix))
            copies.push_back({copy, *at});
    }
    std::sort(copies.begin(), copies.end(),
              [](const Copy &a, const Copy &b) { return a.at < b.at; });
    QStringList paths;
    for (const Copy &copy : copies)
        paths << copy.path;
    return paths;
}

} // namespace velmorix
