#include "cache_quarantine.h"

#include "core/db/sqlite_database.h"
#include "features/cache/cache_schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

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

struct CarriedTable {
    QString name;
    QStringList columns;
    std::vector<SqlRow> rows;
};

CarriedTable readTable(SqliteDatabase &copy, const QString &table) {
    CarriedTable carried{table, {}, {}};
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
    carried.rows = copy.query(QStringLiteral("select %1 from %2")
                                  .arg(quoted.join(QStringLiteral(", ")), quoteIdentifier(table)));
    return carried;
}

void insertTable(SqliteDatabase &target, const CarriedTable &table) {
    if (table.rows.empty())
        return;
    if (table.columns.isEmpty())
        throw SqliteException("no known columns to carry", std::nullopt);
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
        insert.bindAll(row);
        insert.run();
        insert.reset();
    }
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
        {
            std::unique_ptr<SqliteDatabase> copy = factory.openReadOnly(copyPath);
            const QStringList present = copy->tableNames();
            const int version = copy->userVersion();
            for (const SalvageTable &entry : salvageList) {
                const QString table = QString::fromLatin1(entry.name);
                if (present.contains(table))
                    tables.push_back(readTable(*copy, table));
                else if (version >= entry.firstVersion)
                    throw MissingFromSourceException(table);
            }
        }
        for (const CarriedTable &table : tables) {
            if (table.name == QLatin1String("durable_outbox_operations"))
                operations = std::int64_t(table.rows.size());
        }
        inTargetTransaction = true;
        inTransaction(target, TransactionMode::Immediate, [&] {
            for (const CarriedTable &table : tables)
                insertTable(target, table);
            deriveOutboxBookkeeping(target);
        });
        result.complete = true;
        result.moved = operations;
    } catch (...) {
        result = SalvageResult{false, inTargetTransaction ? operations : 0, 0};
    }
    return result;
}

} // namespace velmorix
