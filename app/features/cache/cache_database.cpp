#include "cache_database.h"

#include "core/async.h"
#include "core/diagnostics/diagnostic_record.h"
#include "core/private_files.h"
#include "features/cache/cache_quarantine.h"
#include "features/cache/cache_schema.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <unistd.h>

namespace velmorix {

class QuietSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void quiet();
};

namespace detail {

struct CacheGuardState {
    bool sealed = false;
    int running = 0;
    std::vector<std::shared_ptr<QuietSignal>> waiters;
};

bool guardSealed(const CacheGuardState &state) {
    return state.sealed;
}

void startGuardedWrite(CacheGuardState &state) {
    ++state.running;
}

void finishGuardedWrite(const std::shared_ptr<CacheGuardState> &state) {
    if (state->running > 0)
        --state->running;
    if (state->running != 0)
        return;
    // A waiter resumes inside the emission and removes itself from the list.
    const auto waiters = state->waiters;
    for (const auto &waiter : waiters)
        Q_EMIT waiter->quiet();
}

} // namespace detail

namespace {

const QString schemaFact = QStringLiteral("schema");

SqliteFactory makeInProcessFactory() {
    SqliteFactory factory;
    factory.exists = [](const QString &path) { return QFileInfo::exists(path); };
    factory.open = [](const QString &path) {
        // SQLite gives the "-wal" and "-shm" files the database file's mode.
        makePrivateFile(path);
        for (const char *suffix : {"-wal", "-shm"}) {
            const QString companion = path + QString::fromLatin1(suffix);
            if (QFileInfo::exists(companion))
                makePrivateFile(companion);
        }
        return SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
    };
    factory.openReadOnly = [](const QString &path) {
        return SqliteDatabase::open(path, SqliteOpenMode::ReadOnly);
    };
    factory.remove = [](const QString &path) { SqliteDatabase::removeFiles(path); };
    return factory;
}

// A newer build's file is recognised before anything may write to it.
bool hasNewerSchema(const CacheLocation &location) {
    if (!location.factory.exists(location.path))
        return false;
    try {
        const auto probe = location.factory.openReadOnly(location.path);
        return probe->userVersion() > CacheDatabase::schemaVersion;
    } catch (...) {
        return false;
    }
}

// Opens and migrates: creation and upgrade run with the new user_version in
// one exclusive transaction, so a failing step leaves the file as it was.
std::unique_ptr<SqliteDatabase> openAt(const CacheLocation &location) {
    auto db = location.factory.open(location.path);
    int version = db->userVersion();
    if (version > CacheDatabase::schemaVersion)
        throw NewerCacheVersionException(version, CacheDatabase::schemaVersion);
    if (version < CacheDatabase::schemaVersion) {
        SqliteTransaction transaction(*db, TransactionMode::Exclusive);
        version = db->userVersion();
        if (version > CacheDatabase::schemaVersion)
            throw NewerCacheVersionException(version, CacheDatabase::schemaVersion);
        migrateCache(*db, version, CacheDatabase::schemaVersion);
        db->setUserVersion(CacheDatabase::schemaVersion);
        transaction.commit();
    }
    return db;
}

QStringList missingTables(SqliteDatabase &db) {
    const QStringList present = db.tableNames();
    QStringList missing;
    for (const QString &name : requiredCacheTables()) {
        if (!present.contains(name))
            missing << name;
    }
    return missing;
}

// The outbox tables and their indexes, page by page: a damaged page there
// would refuse every send. The chat and message tables are left out; they
// can be large, and their damage costs only what the network gives back.
bool outboxLooksWhole(SqliteDatabase &db) {
    for (const char *table : {"outbox_partitions", "durable_outbox_operations",
                              "durable_outbox_dependencies", "outbox"}) {
        const auto rows =
            db.query(QStringLiteral("pragma quick_check(%1)").arg(QString::fromLatin1(table)));
        if (rows.size() != 1 || rows.front().at(0).text() != QStringLiteral("ok"))
            return false;
    }
    return true;
}

// The file, or the folder it is made in, takes no writes. Asked of the file
// system rather than of the owner's rights, so that it holds for root too.
bool refusesWrites(const QString &path) {
    const QFileInfo file(path);
    if (::access(QFile::encodeName(file.absolutePath()).constData(), W_OK) != 0)
        return true;
    return file.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0;
}

struct ProbeDone {};

enum class WriteProbe { accepted, refused, noSpace };

// Creates and fills a table inside a transaction that is always rolled back:
// the file accepts writes exactly when the probe got to the end.
WriteProbe probeWrites(SqliteDatabase &db) {
    try {
        inTransaction(db, TransactionMode::Immediate, [&] {
            db.executeScript("create table if not exists _write_probe (x integer)");
            db.executeScript("insert into _write_probe (x) values (1)");
            throw ProbeDone();
        });
    } catch (const ProbeDone &) {
        return WriteProbe::accepted;
    } catch (const SqliteException &error) {
        if (error.isOutOfSpace())
            return WriteProbe::noSpace;
    } catch (...) {
        // Anything else is a write the file does not take.
    }
    return WriteProbe::refused;
}

} // namespace

SqliteFactory SqliteFactory::inProcess() {
    return makeInProcessFactory();
}

CacheLocator locatorIn(std::function<QString()> directoryProvider) {
    return [directoryProvider = std::move(directoryProvider)](const QString &fileName) {
        const QString directory = directoryProvider ? directoryProvider() : QString();
        if (directory.isEmpty())
            throw std::runtime_error("no application-support directory");
        if (!makePrivateDirectory(directory)) {
            const bool noSpace = errno == ENOSPC;
            throw CacheFolderUnwritable(QDir(directory).filePath(fileName), noSpace);
        }
        return CacheLocation{SqliteFactory::inProcess(), QDir(directory).filePath(fileName)};
    };
}

CacheLocation locateDatabase(const QString &fileName) {
    return locatorIn([] {
        return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    })(fileName);
}

namespace detail {

struct WalCheckpointer {
    std::thread thread;
    std::atomic<bool> running{false};
    // Set by the thread, told on the connection's thread at the next commit.
    std::atomic<bool> foundDamage{false};
};

} // namespace detail

CacheDatabase::CacheDatabase(std::unique_ptr<SqliteDatabase> connection, Clock clock)
    : m_connection(std::move(connection))
    , m_clock(std::move(clock))
    , m_guard(std::make_shared<detail::CacheGuardState>())
    , m_checkpointer(std::make_unique<detail::WalCheckpointer>()) {
    // The database outlives every statement on its connection, and the
    // listeners go when the connection closes.
    m_connection->setCorruptionListener([this] { markDamaged(); });
    m_connection->setWalListener([this](int pages) { checkpointIfGrown(pages); });
}

CacheDatabase::~CacheDatabase() {
    joinCheckpoint();
}

void CacheDatabase::checkpointIfGrown(int walPages) {
    detail::WalCheckpointer &checkpointer = *m_checkpointer;
    if (checkpointer.foundDamage.exchange(false))
        markDamaged();
    if (walPages < checkpointPages || checkpointer.running)
        return;
    joinCheckpoint();
    checkpointer.running = true;
    // Passive: it copies what no reader still needs and never waits for the
    // UI thread's connection, which goes on writing to the WAL meanwhile. A
    // pass that such writes overtook leaves the file unflushed and the WAL
    // unable to start over, so passes repeat until one found nothing new.
    checkpointer.thread = std::thread([path = path(), state = &checkpointer] {
        try {
            const auto db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
            std::optional<std::int64_t> previous;
            for (int pass = 0; pass < 8; ++pass) {
                const auto rows = db->query(QStringLiteral("pragma wal_checkpoint(passive)"));
                const auto walFrames = rows.empty() ? std::nullopt : rows.front().at(1).integer();
                if (!walFrames || walFrames == previous)
                    break;
                previous = walFrames;
            }
        } catch (const SqliteException &error) {
            if (error.isCorruption())
                state->foundDamage = true;
        } catch (...) {
            // The pass is best effort, off the UI thread where nothing can be
            // recorded: the log is only longer until the next checkpoint.
        }
        state->running = false;
    });
}

void CacheDatabase::joinCheckpoint() {
    if (m_checkpointer && m_checkpointer->thread.joinable())
        m_checkpointer->thread.join();
}

namespace {

// Written by `open` only, on the thread that runs it.
std::optional<CacheDatabase::KeptFile> &keptFile() {
    static std::optional<CacheDatabase::KeptFile> kept;
    return kept;
}

} // namespace

std::optional<CacheDatabase::KeptFile> CacheDatabase::lastKeptFile() {
    return keptFile();
}

namespace {

// Reads a kept file without writing beside it, also where the disk takes no
// writes. A file with no commits waiting in its WAL is read as it is on disk.
// Commits in the WAL are read through the "-shm" an earlier run left, or,
// where there is none (making one would write), from a copy of the file and
// its WAL in a private temporary folder. Failing both, the file alone.
template<typename Read> void readKeptFile(const QString &path, Read read) {
    const QFileInfo wal(path + QStringLiteral("-wal"));
    if (wal.exists() && wal.size() > 0) {
        if (QFileInfo::exists(path + QStringLiteral("-shm"))) {
            try {
                read(*SqliteDatabase::open(path, SqliteOpenMode::ReadOnly));
                return;
            } catch (const SqliteException &) {
                // The WAL cannot be read through that -shm: the private copy below.
            }
        }
        QTemporaryDir copies;
        const QString copy = copies.filePath(QStringLiteral("kept.db"));
        if (copies.isValid() && QFile::copy(path, copy) &&
            QFile::copy(wal.filePath(), copy + QStringLiteral("-wal"))) {
            try {
                read(*SqliteDatabase::open(copy, SqliteOpenMode::ReadOnly));
                return;
            } catch (const SqliteException &) {
                // The copy does not open either: the file alone, below.
            }
        }
    }
    read(*SqliteDatabase::open(path, SqliteOpenMode::Immutable));
}

QHash<QString, int> countUnsent(SqliteDatabase &db, const std::optional<QString> &subject,
                                const QString &workspaceId, const QString &accountKey) {
    QHash<QString, int> unsent;
    if (subject && !subject->isEmpty()) {
        // The latest partition of the account in this workspace.
        const auto rows = db.query(
            QStringLiteral("select chat_id, count(*) from durable_outbox_operations where "
                           "account_subject = ?1 and workspace_id = ?2 and kind = 'message' and "
                           "chat_id is not null and state not in ('sent', 'cancelled') and "
                           "account_generation = (select max(generation) from outbox_partitions "
                           "where account_subject = ?1 and workspace_id = ?2) group by chat_id"),
            {*subject, workspaceId});
        for (const auto &row : rows)
            unsent[row.at(0).text().value_or(QString())] += int(row.at(1).integer().value_or(0));
    }
    const auto legacy = db.query(QStringLiteral("select chat_id, count(*) from outbox where "
                                                "account_key = ?1 group by chat_id"),
                                 {accountKey});
    for (const auto &row : legacy)
        unsent[row.at(0).text().value_or(QString())] += int(row.at(1).integer().value_or(0));
    return unsent;
}

} // namespace

QHash<QString, int> CacheDatabase::unsentPerChat(const QString &path,
                                                 const std::optional<QString> &subject,
                                                 const QString &workspaceId,
                                                 const QString &accountKey) {
    QHash<QString, int> unsent;
    try {
        readKeptFile(path, [&](SqliteDatabase &db) {
            unsent = countUnsent(db, subject, workspaceId, accountKey);
        });
    } catch (const SqliteException &) {
        return {};
    }
    unsent.remove(QString());
    return unsent;
}

QCoro::Task<std::shared_ptr<CacheDatabase>> CacheDatabase::open(CacheLocator locator, Clock clock) {
    keptFile().reset();
    CacheLocation location;
    std::optional<KeptFile> unmade;
    try {
        location = locator(fileName());
    } catch (const CacheFolderUnwritable &folder) {
        unmade = KeptFile{folder.path(), folder.noSpace()};
    } catch (...) {
        co_return std::shared_ptr<CacheDatabase>();
    }
    if (unmade) {
        // A folder a read-only or full disk keeps from being made is told
        // like a file it keeps from being written, and tried again later.
        DiagnosticFacts facts{{schemaFact, schemaVersion}};
        facts.emplace_back(QStringLiteral("reason"), unmade->noSpace ? QStringLiteral("no_space")
                                                                     : QStringLiteral("read_only"));
        keptFile() = std::move(unmade);
        co_await DiagnosticRecord::write(QStringLiteral("cache.write_refused"), std::move(facts));
        co_return std::shared_ptr<CacheDatabase>();
    }
    if (hasNewerSchema(location))
        co_return std::shared_ptr<CacheDatabase>();

    bool startOver = false;
    bool outOfSpace = false;
    std::unique_ptr<SqliteDatabase> usable;
    try {
        // A statement of an earlier run found the file damaged.
        if (QFileInfo::exists(damageMarkerOf(location.path)))
            throw DamagedCacheException();
        auto connection = openAt(location);
        const QStringList missing = missingTables(*connection);
        if (!missing.isEmpty()) {
            connection->close();
            throw UnusableCacheException(missing);
        }
        if (!outboxLooksWhole(*connection)) {
            connection->close();
            throw DamagedCacheException();
        }
        const WriteProbe probe = probeWrites(*connection);
        if (probe == WriteProbe::accepted)
            usable = std::move(connection);
        else
            connection->close();
        outOfSpace = probe == WriteProbe::noSpace;
    } catch (const NewerCacheVersionException &) {
        co_return std::shared_ptr<CacheDatabase>();
    } catch (const SqliteException &error) {
        // A full disk is no damage: the file stays as it is for a later
        // start, when there is room again.
        outOfSpace = error.isOutOfSpace();
        startOver = !outOfSpace;
    } catch (...) {
        startOver = true;
    }
    // A folder that takes no writes (a read-only mount) is no damage either,
    // and where nothing can be moved or made, starting over would only lose
    // the file: it stays for a later try.
    const bool readOnly = !usable && !outOfSpace && refusesWrites(location.path);
    if (readOnly)
        startOver = false;
    if (usable) {
        auto database =
            std::shared_ptr<CacheDatabase>(new CacheDatabase(std::move(usable), std::move(clock)));
        co_await database->carryEarlierCopies(location, std::nullopt);
        co_return database;
    }
    if (!startOver) {
        // Facts are built apart: g++ 12 miscompiles brace lists inside co_await.
        DiagnosticFacts facts{{schemaFact, schemaVersion}};
        if (outOfSpace)
            facts.emplace_back(QStringLiteral("reason"), QStringLiteral("no_space"));
        else if (readOnly)
            facts.emplace_back(QStringLiteral("reason"), QStringLiteral("read_only"));
        // Also where no file is yet: the person hears why nothing is kept,
        // and a later try makes the file once the folder takes writes.
        keptFile() = KeptFile{location.path, outOfSpace};
        co_await DiagnosticRecord::write(QStringLiteral("cache.write_refused"), std::move(facts));
        co_return std::shared_ptr<CacheDatabase>();
    }

    try {
        const QuarantineOutcome quarantine = quarantineDatabase(location.path, clock());
        QFile::remove(damageMarkerOf(location.path));
        for (const QString &deleted : quarantine.deletedCopies) {
            DiagnosticFacts facts{{QStringLiteral("file"), deleted}};
            co_await DiagnosticRecord::write(QStringLiteral("cache.quarantine_deleted"),
                                             std::move(facts));
        }
        const QString kept =
            quarantine.copyPath ? QFileInfo(*quarantine.copyPath).fileName() : QStringLiteral("no");
        DiagnosticFacts quarantined{{schemaFact, schemaVersion}, {QStringLiteral("kept"), kept}};
        co_await DiagnosticRecord::write(QStringLiteral("cache.quarantined"),
                                         std::move(quarantined));
        if (!quarantine.copyPath)
            location.factory.remove(location.path);
        auto database =
            std::shared_ptr<CacheDatabase>(new CacheDatabase(openAt(location), std::move(clock)));
        std::optional<SalvageResult> salvage;
        if (quarantine.copyPath) {
            salvage = database->carryCopy(location, *quarantine.copyPath);
            DiagnosticFacts carried{{QStringLiteral("moved"), qint64(salvage->moved)},
                                    {QStringLiteral("left"), qint64(salvage->left)},
                                    {QStringLiteral("complete"), salvage->complete}};
            co_await DiagnosticRecord::write(QStringLiteral("cache.outbox_carried"),
                                             std::move(carried));
            // A copy that could not be read at all may have held unsent
            // messages: the person hears of it now, and a later start tries
            // the copy again.
            if (!salvage->carried)
                database->noteLostUnsent(-1);
        } else {
            database->noteLostUnsent(-1);
        }
        co_await database->carryEarlierCopies(location, quarantine.copyPath);
        co_return database;
    } catch (...) {
        co_return std::shared_ptr<CacheDatabase>();
    }
}

SalvageResult CacheDatabase::carryCopy(const CacheLocation &location, const QString &copyPath) {
    const SalvageResult salvage = carryOutboxAcross(location.factory, copyPath, *m_connection);
    // Also after a partial carry: what was carried must never come across a
    // second time, when it may have been sent meanwhile.
    if (salvage.carried)
        markQuarantineSalvaged(copyPath);
    if (salvage.lostUnsent != 0)
        noteLostUnsent(salvage.lostUnsent);
    return salvage;
}

QCoro::Task<void> CacheDatabase::carryEarlierCopies(CacheLocation location,
                                                    std::optional<QString> skip) {
    for (const QString &copy : unsalvagedCopies(location.path)) {
        if (skip && QFileInfo(copy) == QFileInfo(*skip))
            continue;
        const SalvageResult salvage = carryCopy(location, copy);
        if (!salvage.carried)
            continue;
        DiagnosticFacts carried{{QStringLiteral("moved"), qint64(salvage.moved)},
                                {QStringLiteral("left"), qint64(salvage.left)},
                                {QStringLiteral("complete"), salvage.complete},
                                {QStringLiteral("copy"), QFileInfo(copy).fileName()}};
        co_await DiagnosticRecord::write(QStringLiteral("cache.outbox_carried"),
                                         std::move(carried));
    }
}

void CacheDatabase::noteLostUnsent(std::int64_t count) {
    if (count < 0 || !m_lostUnsent)
        m_lostUnsent = count;
    else if (*m_lostUnsent >= 0)
        *m_lostUnsent += count;
}

std::optional<std::int64_t> CacheDatabase::takeLostUnsent() {
    return std::exchange(m_lostUnsent, std::nullopt);
}

void CacheDatabase::markDamaged() {
    if (m_damaged)
        return;
    m_damaged = true;
    // Owner-only like every file of the app, whatever the umask.
    (void)makePrivateFile(damageMarkerOf(path()));
    QFile marker(damageMarkerOf(path()));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        marker.flush();
        (void)::fsync(marker.handle());
    }
    DiagnosticFacts facts{{schemaFact, schemaVersion}};
    fireAndForget(DiagnosticRecord::write(QStringLiteral("cache.damaged"), std::move(facts)),
                  QStringLiteral("cache damage"));
}

void CacheDatabase::seal() {
    m_guard->sealed = true;
}

void CacheDatabase::unseal() {
    m_guard->sealed = false;
}

bool CacheDatabase::isSealed() const {
    return m_guard->sealed;
}

int CacheDatabase::runningWrites() const {
    return m_guard->running;
}

QCoro::Task<bool> CacheDatabase::waitForQuiet(std::chrono::milliseconds limit) {
    const auto state = m_guard;
    if (state->running == 0)
        co_return true;
    const auto waiter = std::make_shared<QuietSignal>();
    state->waiters.push_back(waiter);
    const auto quiet = co_await qCoro(waiter.get(), &QuietSignal::quiet, limit);
    std::erase(state->waiters, waiter);
    co_return quiet.has_value();
}

void CacheDatabase::close() {
    joinCheckpoint();
    m_connection->close();
}

std::optional<QString> CacheDatabase::accountKey(const QString &userId,
                                                 const QString &workspaceId) {
    if (userId.contains(u':') || workspaceId.contains(u':'))
        return std::nullopt;
    return workspaceId + u':' + userId;
}

QCoro::Task<void> CacheDatabase::registerAccount(QString userId, QString workspaceId) {
    const auto key = accountKey(userId, workspaceId);
    if (!key)
        throw std::invalid_argument("an id with ':' makes no account key");
    m_connection->execute(
        QStringLiteral("insert into accounts (account_key, workspace_id, user_id, updated_at) "
                       "values (?, ?, ?, ?) "
                       "on conflict (account_key) do update set updated_at = excluded.updated_at"),
        {*key, workspaceId, userId, toEpochMillis(m_clock())});
    co_return;
}

QCoro::Task<void> CacheDatabase::forgetAccount(QString accountKey) {
    noteChatRowsWrite(accountKey);
    m_connection->execute(QStringLiteral("delete from accounts where account_key = ?"),
                          {accountKey});
    co_return;
}

void CacheDatabase::noteChatRowsWrite(const QString &accountKey) {
    ++m_chatRowsWrites[accountKey];
}

std::uint64_t CacheDatabase::chatRowsWriteMark(const QString &accountKey) const {
    return m_chatRowsWrites.value(accountKey, 0);
}

std::vector<QString> CacheDatabase::accountKeysOf(const QString &userId) {
    std::vector<QString> keys;
    const auto rows = m_connection->query(
        QStringLiteral("select account_key from accounts where user_id = ? order by account_key"),
        {userId});
    for (const auto &row : rows)
        if (auto key = row.at(0).text())
            keys.push_back(*key);
    return keys;
}

} // namespace velmorix

#include "cache_database.moc"
