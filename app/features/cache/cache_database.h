#pragma once

#include "core/db/sqlite_database.h"
#include "core/instant.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmorix {

// What opening needs of SQLite and the file system at one path. Tests swap
// pieces (for example a connection that refuses writes).
struct SqliteFactory {
    std::function<bool(const QString &path)> exists;
    std::function<std::unique_ptr<SqliteDatabase>(const QString &path)> open;
    std::function<std::unique_ptr<SqliteDatabase>(const QString &path)> openReadOnly;
    std::function<void(const QString &path)> remove;

    [[nodiscard]] static SqliteFactory inProcess();
};

struct CacheLocation {
    SqliteFactory factory;
    QString path;
};

// From a file name to where that database lives. Throws when there is no
// usable directory.
using CacheLocator = std::function<CacheLocation(const QString &fileName)>;

// The cache's folder cannot be made where the disk takes no writes or has no
// room: no damage, and the file it would hold is tried again later.
class CacheFolderUnwritable : public std::runtime_error {
public:
    CacheFolderUnwritable(QString path, bool noSpace)
        : std::runtime_error("the application-support directory cannot be created")
        , m_path(std::move(path))
        , m_noSpace(noSpace) {}
    // Where the file would be.
    [[nodiscard]] const QString &path() const { return m_path; }
    [[nodiscard]] bool noSpace() const { return m_noSpace; }

private:
    QString m_path;
    bool m_noSpace;
};

// The application-support directory, created with its parents when missing.
// An empty answer throws; a directory that cannot be created throws
// CacheFolderUnwritable.
[[nodiscard]] CacheLocator locatorIn(std::function<QString()> directoryProvider);
[[nodiscard]] CacheLocation locateDatabase(const QString &fileName);

// Refused top-level guarded write while the database is sealed for shutdown.
class CacheSealedException : public std::runtime_error {
public:
    CacheSealedException()
        : std::runtime_error("the cache is closed while the app stops") {}
};

// The file lacks tables a usable cache needs.
class UnusableCacheException : public std::runtime_error {
public:
    explicit UnusableCacheException(const QStringList &missing)
        : std::runtime_error(
              (QStringLiteral("cache is missing ") + missing.join(QStringLiteral(", ")))
                  .toStdString())
        , m_missing(missing) {}
    [[nodiscard]] const QStringList &missing() const { return m_missing; }

private:
    QStringList m_missing;
};

// The file was written by a newer build; it is left alone.
class NewerCacheVersionException : public std::runtime_error {
public:
    NewerCacheVersionException(int found, int supported)
        : std::runtime_error("schema " + std::to_string(found) +
                             " is newer than supported schema " + std::to_string(supported)) {}
};

// A statement found the file damaged; it is quarantined like any file that
// cannot be used.
class DamagedCacheException : public std::runtime_error {
public:
    DamagedCacheException()
        : std::runtime_error("the cache file is damaged") {}
};

// The empty file left next to a database whose statements found it damaged:
// the next start quarantines it.
[[nodiscard]] inline QString damageMarkerOf(const QString &databasePath) {
    return databasePath + QStringLiteral(".damaged");
}

struct SalvageResult;

namespace detail {
struct CacheGuardState;
struct WalCheckpointer;
void finishGuardedWrite(const std::shared_ptr<CacheGuardState> &state);
bool guardSealed(const CacheGuardState &state);
void startGuardedWrite(CacheGuardState &state);
} // namespace detail

// Proof that code runs inside a guarded write of one database. A write that
// calls the guard again from within its own flow passes its scope along and
// is neither counted twice nor refused by the seal. C++ coroutines have no
// task-local storage, so the flag travels explicitly.
class CacheWriteScope {
public:
    [[nodiscard]] bool belongsTo(const std::shared_ptr<detail::CacheGuardState> &state) const {
        return !m_state.owner_before(state) && !state.owner_before(m_state) && state;
    }

private:
    friend class CacheDatabase;
    explicit CacheWriteScope(std::weak_ptr<detail::CacheGuardState> state)
        : m_state(std::move(state)) {}
    std::weak_ptr<detail::CacheGuardState> m_state;
};

// The one SQLite database of the installation: every account's cached rows
// and the durable outbox. Built only by `open`; runs on the UI thread, so
// every statement on it is short and every multi-row write is one batch in
// one transaction.
//
// All users share one connection, and SQLite has one transaction per
// connection: a transaction must begin and end without a co_await in
// between, or another caller's statements would run inside it.
class CacheDatabase final {
public:
    static constexpr int schemaVersion = 10;
    // WAL pages past which they are copied back into the file (SQLite's own
    // default).
    static constexpr int checkpointPages = 1000;
    static constexpr std::chrono::milliseconds quietWaitLimit{2000};
    [[nodiscard]] static QString fileName() { return QStringLiteral("velmorix-cache.db"); }

    // A usable database, or null: the process then runs without cache. Never
    // throws. A newer file is left alone; a file that refuses writes is left
    // alone and reported; any other failure quarantines the file, starts a new
    // one and carries the queued sends across.
    static QCoro::Task<std::shared_ptr<CacheDatabase>> open(CacheLocator locator = locateDatabase,
                                                            Clock clock = systemClock());

    // The file the last `open` of this process left where it was without
    // giving a database: its writes were refused, its folder takes no writes
    // (a read-only mount) or the disk had no room. It still holds the unsent
    // queue (where it exists), and a later `open` may use or make it.
    struct KeptFile {
        QString path;
        bool noSpace = false;
    };
    [[nodiscard]] static std::optional<KeptFile> lastKeptFile();
    // The unsent messages per chat that such a file holds for one account,
    // read without writing anything beside it, also on a read-only or full
    // disk; empty when it cannot be read.
    [[nodiscard]] static QHash<QString, int> unsentPerChat(const QString &path,
                                                           const std::optional<QString> &subject,
                                                           const QString &workspaceId,
                                                           const QString &accountKey);

    ~CacheDatabase();
    CacheDatabase(const CacheDatabase &) = delete;
    CacheDatabase &operator=(const CacheDatabase &) = delete;

    // The connection every cache and the outbox store run their statements on.
    [[nodiscard]] SqliteDatabase &connection() { return *m_connection; }
    // The file a second, read-only connection can open.
    [[nodiscard]] const QString &path() const { return m_connection->path(); }
    [[nodiscard]] const Clock &clock() const { return m_clock; }

    // Runs `action(scope)` — a callable returning QCoro::Task<T> — as a counted
    // write. Sealed: fails with CacheSealedException without starting it.
    // The action's result or failure passes through unchanged. The action is
    // kept until its task ends; capture by value what must outlive the caller.
    //
    //   auto write = [db, op](CacheWriteScope scope) -> QCoro::Task<void> {
    //       inTransaction(db->connection(), TransactionMode::Immediate, [&] { … });
    //       co_await db->guard(scope, nestedWrite); // runs directly, uncounted
    //   };
    //   co_await db->guard(std::move(write)); // named: g++ 12 destroys a lambda
    //                                         // temporary in co_await twice
    template<typename F> auto guard(F action) -> decltype(action(std::declval<CacheWriteScope>())) {
        return runGuarded(m_guard, std::move(action));
    }
    // Inside a guarded write of this database: runs the action directly with
    // the same scope. A scope of another database counts as top-level.
    template<typename F>
    auto guard(const CacheWriteScope &within, F action)
        -> decltype(action(std::declval<CacheWriteScope>())) {
        if (within.belongsTo(m_guard))
            return runDirect(std::move(action), within);
        return runGuarded(m_guard, std::move(action));
    }

    void seal();
    void unseal();
    [[nodiscard]] bool isSealed() const;
    [[nodiscard]] int runningWrites() const;

    // True when no guarded write runs, or when the running ones end within
    // `limit`; false once the limit passes. Leaves no waiter behind.
    QCoro::Task<bool> waitForQuiet(std::chrono::milliseconds limit = quietWaitLimit);

    // Waits for a running checkpoint, then closes the connection.
    void close();

    // "workspace:user". None when either id holds a ":": such a key could
    // equal another account's, whose rows a sign-out would then delete.
    [[nodiscard]] static std::optional<QString> accountKey(const QString &userId,
                                                           const QString &workspaceId);

    // Upserts the account row; an existing row keeps its ids and takes the new
    // time. Throws SqliteException, or std::invalid_argument for ids that make
    // no account key.
    QCoro::Task<void> registerAccount(QString userId, QString workspaceId);
    // Deletes the account row and, through the foreign keys, every cached row
    // of that account. The durable outbox is not keyed by account and stays.
    QCoro::Task<void> forgetAccount(QString accountKey);
    // The keys of every account row of this user, in any workspace.
    [[nodiscard]] std::vector<QString> accountKeysOf(const QString &userId);

    // Unsent messages that a damaged file took with it and nobody was told of
    // yet: a count, -1 when the damage hid how many; none when nothing was
    // lost. Answers once.
    [[nodiscard]] std::optional<std::int64_t> takeLostUnsent();
    // A statement on the connection found the file damaged: marked for the
    // next start, which quarantines it and carries the outbox across.
    void markDamaged();
    [[nodiscard]] bool isDamaged() const { return m_damaged; }

    // Counts the writes to one account's chat rows on this connection, so
    // that a reader on a connection of its own can tell whether its answer
    // is still current. Noted before the write runs.
    void noteChatRowsWrite(const QString &accountKey);
    [[nodiscard]] std::uint64_t chatRowsWriteMark(const QString &accountKey) const;

private:
    CacheDatabase(std::unique_ptr<SqliteDatabase> connection, Clock clock);

    // Carries a quarantined copy's outbox into this database and marks the
    // copy once the carry committed.
    SalvageResult carryCopy(const CacheLocation &location, const QString &copyPath);
    // Copies an earlier start could not read are tried again.
    QCoro::Task<void> carryEarlierCopies(CacheLocation location, std::optional<QString> skip);
    void noteLostUnsent(std::int64_t count);
    // After a commit: a grown WAL is copied back into the file by a
    // connection of its own on another thread, since the copy ends with a
    // flush of the file that can block for long on a busy disk.
    void checkpointIfGrown(int walPages);
    void joinCheckpoint();

    // A coroutine of its own, so that the action (and what it captured)
    // lives until its task has finished.
    template<typename F>
    static auto runDirect(F action, CacheWriteScope scope)
        -> decltype(action(std::declval<CacheWriteScope>())) {
        co_return co_await action(std::move(scope));
    }

    template<typename F>
    static auto runGuarded(std::shared_ptr<detail::CacheGuardState> state, F action)
        -> decltype(action(std::declval<CacheWriteScope>())) {
        if (detail::guardSealed(*state))
            throw CacheSealedException();
        detail::startGuardedWrite(*state);
        try {
            using Result = typename decltype(action(std::declval<CacheWriteScope>()))::value_type;
            if constexpr (std::is_void_v<Result>) {
                co_await action(CacheWriteScope(state));
                detail::finishGuardedWrite(state);
            } else {
                Result result = co_await action(CacheWriteScope(state));
                detail::finishGuardedWrite(state);
                co_return result;
            }
        } catch (...) {
            detail::finishGuardedWrite(state);
            throw;
        }
    }

    std::unique_ptr<SqliteDatabase> m_connection;
    Clock m_clock;
    std::shared_ptr<detail::CacheGuardState> m_guard;
    QHash<QString, std::uint64_t> m_chatRowsWrites;
    bool m_damaged = false;
    std::optional<std::int64_t> m_lostUnsent;
    std::unique_ptr<detail::WalCheckpointer> m_checkpointer;
};

} // namespace velmorix
