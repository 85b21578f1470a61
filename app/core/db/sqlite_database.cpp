/*
 * Wraps the SQLite C interface in owning C++ types. A connection prepares statements that bind,
 * step and read columns, and a transaction object rolls back unless it was committed. Failures of
 * open, prepare, bind, step and exec go through throwFor, which collects the connection's error,
 * tells a corruption listener if one is set and throws SqliteException. The listeners sit in a
 * process-wide map under a lock; the connections open without SQLite's own mutex, so two threads
 * must not use one at the same time.
 */
#include "sqlite_database.h"

#include <QFile>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace velmorix {

// The low byte of a SQLite result is the primary code. The errno check catches a full disk, an
// exceeded quota or a file size limit that SQLite reported as another error, such as a general I/O
// failure.
bool SqliteException::isOutOfSpace() const {
    if (m_resultCode && (*m_resultCode & 0xff) == SQLITE_FULL)
        return true;
    return m_systemErrno == ENOSPC || m_systemErrno == EDQUOT || m_systemErrno == EFBIG;
}

bool SqliteException::isCorruption() const {
    if (!m_resultCode)
        return false;
    // Masking lets extended codes match too: SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11,
    // which is SQLITE_CORRUPT.
    const int primary = *m_resultCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}
namespace {

constexpr int busyTimeoutMs = 2000;

// Connections whose damage someone listens for. Read-ahead workers use
// connections of their own on other threads, hence the lock.
std::mutex corruptionListenersLock;
// Callers must hold corruptionListenersLock while they use the returned map.
std::unordered_map<sqlite3 *, std::function<void()>> &corruptionListeners() {
    static std::unordered_map<sqlite3 *, std::function<void()>> listeners;
    return listeners;
}

bool isCorruptionCode(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Reads code, message and errno before the listener runs, since a further SQLite call on the
// connection could overwrite them. Without a connection the text comes from the code alone.
[[noreturn]] void throwFor(sqlite3 *db, const QString &what, int fallbackCode) {
    const int code = db ? sqlite3_errcode(db) : fallbackCode;
    const QString detail = db ? QString::fromUtf8(sqlite3_errmsg(db))
                              : QString::fromUtf8(sqlite3_errstr(fallbackCode));
    const int systemErrno = db ? sqlite3_system_errno(db) : 0;
    // The connection may hold no error of its own, for example when a misused call fails before
    // recording one; the passed code is then used so that the exception does not carry SQLITE_OK.
    const int resultCode = code == SQLITE_OK ? fallbackCode : code;
    if (db && (isCorruptionCode(resultCode) || isCorruptionCode(fallbackCode))) {
        std::function<void()> listener;
        {
            // Copy under the lock, call outside it: the mutex is not recursive, and a listener
            // that sets or clears a listener would otherwise deadlock.
            const std::lock_guard lock(corruptionListenersLock);
            const auto found = corruptionListeners().find(db);
            if (found != corruptionListeners().end())
                listener = found->second;
        }
        if (listener)
            listener();
    }
    throw SqliteException((what + QStringLiteral(": ") + detail).toStdString(), resultCode,
                          systemErrno);
}

void check(sqlite3 *db, int rc, const QString &what) {
    if (rc != SQLITE_OK)
        throwFor(db, what, rc);
}

} // namespace

std::optional<std::int64_t> SqlValue::integer() const {
    if (const auto *v = std::get_if<std::int64_t>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<QString> SqlValue::text() const {
    if (const auto *v = std::get_if<QString>(&m_value))
        return *v;
    return std::nullopt;
}

// --- statement ---------------------------------------------------------------

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_statement(std::exchange(other.m_statement, nullptr)) {
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_db = std::exchange(other.m_db, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

void SqliteStatement::fail(const char *what) const {
    throwFor(m_db, QString::fromLatin1(what), SQLITE_MISUSE);
}

// Indexes start at 1. The variant's type picks the SQLite call, and rc is checked once after the
// visit.
void SqliteStatement::bind(int index, const SqlValue &value) {
    int rc = SQLITE_OK;
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                rc = sqlite3_bind_null(m_statement, index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                rc = sqlite3_bind_int64(m_statement, index, v);
            } else if constexpr (std::is_same_v<T, double>) {
                rc = sqlite3_bind_double(m_statement, index, v);
            } else if constexpr (std::is_same_v<T, QString>) {
                // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 dies
                // at the end of this branch.
                const QByteArray utf8 = v.toUtf8();
                rc =
                    sqlite3_bind_text64(m_statement, index, utf8.constData(),
                                        sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            } else {
                rc = sqlite3_bind_blob64(m_statement, index, v.constData(),
                                         sqlite3_uint64(v.size()), SQLITE_TRANSIENT);
            }
        },
        value.storage());
    if (rc != SQLITE_OK)
        fail("bind");
}

// Placeholder 1 gets values[0]. Fewer values than placeholders leave the rest as they were, null
// on a fresh statement; one too many fails in bind.
void SqliteStatement::bindAll(const std::vector<SqlValue> &values) {
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(int(i) + 1, values[i]);
}

// True means a row is ready to read, false that the statement has finished. Column values belong
// to the current row, so read them before the next step.
bool SqliteStatement::step() {
    if (!m_statement)
        throw SqliteException("step on an empty statement", SQLITE_MISUSE);
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The step's own code is the precise one; sqlite3_errcode agrees after a step.
    throwFor(m_db, QStringLiteral("step"), rc);
}

void SqliteStatement::run() {
    while (step()) {
    }
}

// sqlite3_reset alone keeps the old bindings, so they are cleared separately and unset
// placeholders read as null in the next run. The result of the reset is ignored: it repeats the
// last step's error, which step has already thrown.
void SqliteStatement::reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int SqliteStatement::columnCount() const {
    return sqlite3_column_count(m_statement);
}

QString SqliteStatement::columnName(int column) const {
    return QString::fromUtf8(sqlite3_column_name(m_statement, column));
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

bool SqliteStatement::isInteger(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_INTEGER;
}

std::int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

QString SqliteStatement::text(int column) const {
    // Fetch the pointer before the byte count: the text call may convert the value, and
    // sqlite3_column_bytes then gives the converted size. An SQL null becomes an empty string.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

// Unlike text, this does no conversion: an integer column gives none, not its digits.
std::optional<QString> SqliteStatement::optionalText(int column) const {
    if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT)
        return std::nullopt;
    return text(column);
}

std::optional<QByteArray> SqliteStatement::optionalUtf8(int column) const {
    if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QByteArray(bytes, sqlite3_column_bytes(m_statement, column));
}

std::optional<std::int64_t> SqliteStatement::optionalInteger(int column) const {
    if (!isInteger(column))
        return std::nullopt;
    return integer(column);
}

SqlValue SqliteStatement::value(int column) const {
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return SqlValue(std::int64_t(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT:
        return SqlValue(sqlite3_column_double(m_statement, column));
    case SQLITE_TEXT:
        return SqlValue(text(column));
    case SQLITE_BLOB: {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
        return SqlValue(QByteArray(bytes, sqlite3_column_bytes(m_statement, column)));
    }
    default:
        return SqlValue();
    }
}

SqlRow SqliteStatement::row() const {
    SqlRow out;
    const int count = columnCount();
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        out.push_back(value(i));
    return out;
}

// --- connection --------------------------------------------------------------

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString &path, SqliteOpenMode mode) {
    sqlite3 *db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    QByteArray name = path.toUtf8();
    if (mode == SqliteOpenMode::ReadOnly) {
        flags = SQLITE_OPEN_READONLY;
    } else if (mode == SqliteOpenMode::Immutable) {
        // Immutable mode passes the path as a file URI. Encoding it keeps characters such as ? or
        // # in a file name from being read as URI syntax, and the parameter tells SQLite that the
        // file will not change, so it skips locking.
        flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
    }
    const int rc = sqlite3_open_v2(name.constData(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // Wrapped before rc is checked, because SQLite can hand out a handle even when opening fails
    // and that handle must be closed. throwFor still reads the error first, as unwinding destroys
    // the wrapper afterwards.
    std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(db, path, mode));
    if (rc != SQLITE_OK)
        throwFor(db, QStringLiteral("open"), rc);
    sqlite3_busy_timeout(db, busyTimeoutMs);
    database->executeScript("pragma foreign_keys = on");
    if (mode == SqliteOpenMode::ReadWriteCreate) {
        // Reading the answer is what makes SQLite look at the file: a file
        // that is not a database fails here rather than at the first query.
        const auto rows = database->query(QStringLiteral("pragma journal_mode = wal"));
        Q_UNUSED(rows);
    }
    return database;
}

// Goes on after a failure so that the other files are still tried. A file that does not exist
// counts as removed.
bool SqliteDatabase::removeFiles(const QString &path) {
    bool ok = true;
    for (const QString &suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        const QString file = path + suffix;
        if (QFile::exists(file) && !QFile::remove(file))
            ok = false;
    }
    return ok;
}

SqliteDatabase::~SqliteDatabase() {
    close();
}

void SqliteDatabase::setCorruptionListener(std::function<void()> listener) {
    if (!m_db)
        return;
    const std::lock_guard lock(corruptionListenersLock);
    if (listener)
        corruptionListeners()[m_db] = std::move(listener);
    else
        corruptionListeners().erase(m_db);
}

// SQLite has one WAL hook per connection, and autocheckpointing uses it. Setting a listener
// therefore turns automatic checkpoints off, and an empty listener brings them back at 1000 pages.
void SqliteDatabase::setWalListener(std::function<void(int pages)> listener) {
    if (!m_db)
        return;
    m_walListener = std::move(listener);
    if (!m_walListener) {
        sqlite3_wal_autocheckpoint(m_db, 1000); // SQLite's default
        return;
    }
    sqlite3_wal_hook(
        m_db,
        [](void *self, sqlite3 *, const char *, int pages) {
            try {
                static_cast<SqliteDatabase *>(self)->m_walListener(pages);
            } catch (...) {
                // No exception may cross SQLite's C frames. The listener only asks for
                // a checkpoint, and the next commit asks again.
            }
            return SQLITE_OK;
        },
        this);
}

void SqliteDatabase::close() {
    if (m_db) {
        {
            // Dropped before the close, since a later connection could get the same address and
            // inherit the listener.
            const std::lock_guard lock(corruptionListenersLock);
            corruptionListeners().erase(m_db);
        }
        // The v2 close tolerates statements not yet finalized: SQLite frees the connection once
        // the last one goes.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

sqlite3 *SqliteDatabase::handle() {
    if (!m_db)
        throw SqliteException("the database is closed", SQLITE_MISUSE);
    return m_db;
}

// Compiles only the first statement in sql, as the tail pointer is null; several need
// executeScript. Text without any statement gives an empty one, which fails at step.
SqliteStatement SqliteDatabase::prepare(const QString &sql) {
    sqlite3 *db = handle();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    check(db, sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &statement, nullptr),
          QStringLiteral("prepare"));
    return SqliteStatement(db, statement);
}

void SqliteDatabase::execute(const QString &sql, const std::vector<SqlValue> &values) {
    SqliteStatement statement = prepare(sql);
    statement.bindAll(values);
    statement.run();
}

void SqliteDatabase::executeScript(const char *sql) {
    sqlite3 *db = handle();
    check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), QStringLiteral("exec"));
}

std::vector<SqlRow> SqliteDatabase::query(const QString &sql, const std::vector<SqlValue> &values) {
    SqliteStatement statement = prepare(sql);
    statement.bindAll(values);
    std::vector<SqlRow> rows;
    while (statement.step())
        rows.push_back(statement.row());
    return rows;
}

bool SqliteDatabase::isInTransaction() const {
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

int SqliteDatabase::changes() const {
    return m_db ? sqlite3_changes(m_db) : 0;
}

int SqliteDatabase::userVersion() {
    SqliteStatement statement = prepare(QStringLiteral("pragma user_version"));
    return statement.step() ? int(statement.integer(0)) : 0;
}

void SqliteDatabase::setUserVersion(int version) {
    // Pragmas take no placeholders; the value is an int we formatted ourselves.
    executeScript(QStringLiteral("pragma user_version = %1").arg(version).toUtf8().constData());
}

QStringList SqliteDatabase::tableNames() {
    QStringList names;
    SqliteStatement statement =
        prepare(QStringLiteral("select name from sqlite_master where type = 'table'"));
    while (statement.step())
        names << statement.text(0);
    return names;
}

QStringList SqliteDatabase::columnNames(const QString &table) {
    QStringList names;
    SqliteStatement statement =
        prepare(QStringLiteral("select name from pragma_table_info(?) order by cid"));
    statement.bind(1, table);
    while (statement.step())
        names << statement.text(0);
    return names;
}

// --- transaction -------------------------------------------------------------

SqliteTransaction::SqliteTransaction(SqliteDatabase &db, TransactionMode mode)
    : m_db(db) {
    switch (mode) {
    case TransactionMode::Deferred:
        m_db.executeScript("begin deferred");
        break;
    case TransactionMode::Immediate:
        m_db.executeScript("begin immediate");
        break;
    case TransactionMode::Exclusive:
        m_db.executeScript("begin exclusive");
        break;
    }
    m_active = true;
}

SqliteTransaction::~SqliteTransaction() {
    if (m_active) {
        try {
            rollback();
        } catch (...) {
            // A destructor must not throw; SQLite rolls back whatever is still open
            // when the connection closes.
        }
    }
}

// m_active stays true if commit throws, for example on SQLITE_BUSY, so the destructor still rolls
// back.
void SqliteTransaction::commit() {
    m_db.executeScript("commit");
    m_active = false;
}

// The flag is cleared first so that the destructor does not try again. SQLite may already have
// rolled back by itself after an error such as a full disk, and a rollback with no open
// transaction would fail, hence the check.
void SqliteTransaction::rollback() {
    m_active = false;
    if (m_db.isInTransaction())
        m_db.executeScript("rollback");
}

// Doubles inner quotes and wraps the result: a"b becomes "a""b".
QString quoteIdentifier(const QString &name) {
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace velmorix
