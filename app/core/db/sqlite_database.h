#pragma once

#include "core/db/sqlite_error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velmorix {

// One value bound to or read from a statement. Only values reach SQL through
// placeholders; text never becomes part of a statement.
class SqlValue {
public:
    using Storage = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(int value)
        : m_value(std::int64_t{value}) {}
    SqlValue(long value)
        : m_value(std::int64_t{value}) {}
    SqlValue(long long value)
        : m_value(std::int64_t{value}) {}
    SqlValue(double value)
        : m_value(value) {}
    SqlValue(bool value)
        : m_value(std::int64_t{value ? 1 : 0}) {}
    SqlValue(const QString &value)
        : m_value(value) {}
    SqlValue(const QByteArray &blob)
        : m_value(blob) {}
    SqlValue(const std::optional<QString> &value) {
        if (value)
            m_value = *value;
    }
    SqlValue(const std::optional<std::int64_t> &value) {
        if (value)
            m_value = *value;
    }

    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    [[nodiscard]] bool isInteger() const { return std::holds_alternative<std::int64_t>(m_value); }
    [[nodiscard]] bool isText() const { return std::holds_alternative<QString>(m_value); }
    [[nodiscard]] std::optional<std::int64_t> integer() const;
    [[nodiscard]] std::optional<QString> text() const;
    [[nodiscard]] const Storage &storage() const { return m_value; }

    friend bool operator==(const SqlValue &, const SqlValue &) = default;

private:
    Storage m_value;
};

using SqlRow = std::vector<SqlValue>;

// A prepared statement. Placeholders are numbered from 1. Moving leaves the
// source empty; the statement is finalised with its owner.
class SqliteStatement final {
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3 *db, sqlite3_stmt *statement)
        : m_db(db)
        , m_statement(statement) {}
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    ~SqliteStatement();

    void bind(int index, const SqlValue &value);
    void bindAll(const std::vector<SqlValue> &values);
    // Advances; true while a row is available. Throws SqliteException.
    bool step();
    // Runs to completion, ignoring rows.
    void run();
    // Clears the bindings' effect so the statement can run again.
    void reset();

    [[nodiscard]] int columnCount() const;
    [[nodiscard]] QString columnName(int column) const;
    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] bool isInteger(int column) const;
    [[nodiscard]] std::int64_t integer(int column) const;
    [[nodiscard]] QString text(int column) const;
    [[nodiscard]] std::optional<QString> optionalText(int column) const;
    // The UTF-8 bytes of a text column, none for another type. Saves the
    // round trip through UTF-16 for payloads that are parsed at once.
    [[nodiscard]] std::optional<QByteArray> optionalUtf8(int column) const;
    [[nodiscard]] std::optional<std::int64_t> optionalInteger(int column) const;
    [[nodiscard]] SqlValue value(int column) const;
    [[nodiscard]] SqlRow row() const;

private:
    [[noreturn]] void fail(const char *what) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

enum class SqliteOpenMode {
    ReadWriteCreate, // creates the file; WAL journal
    ReadOnly,        // never writes; never shared with the main connection
    // Reads the file as it is on disk, without its "-wal" and "-shm" and
    // without creating them: works on a read-only or full disk, but sees no
    // commit still in a WAL and must not be used while anyone writes.
    Immutable,
};

enum class TransactionMode { Deferred, Immediate, Exclusive };

// One connection. Every connection executes "pragma foreign_keys = on" before
// anything else: SQLite leaves foreign keys off per connection, and the
// cascades of the cache depend on them. All use is on one thread.
class SqliteDatabase final {
public:
    // Throws SqliteException when the file cannot be opened or configured
    // (for example a file that is not a database).
    static std::unique_ptr<SqliteDatabase> open(const QString &path, SqliteOpenMode mode);

    // Deletes a database file and its "-wal", "-shm" and "-journal" companions.
    // Missing files are not an error; answers false when one could not be removed.
    static bool removeFiles(const QString &path);

    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    [[nodiscard]] bool isOpen() const { return m_db != nullptr; }
    [[nodiscard]] SqliteOpenMode mode() const { return m_mode; }
    [[nodiscard]] const QString &path() const { return m_path; }
    void close();

    // Throws SqliteException; on a closed connection with SQLITE_MISUSE.
    [[nodiscard]] SqliteStatement prepare(const QString &sql);
    // Runs one statement with bound values.
    void execute(const QString &sql, const std::vector<SqlValue> &values = {});
    // Runs several statements without parameters (schema scripts only).
    void executeScript(const char *sql);
    [[nodiscard]] std::vector<SqlRow> query(const QString &sql,
                                            const std::vector<SqlValue> &values = {});
    // False outside a transaction, also after SQLite rolled one back itself.
    [[nodiscard]] bool isInTransaction() const;
    // Rows changed by the last insert, update or delete.
    [[nodiscard]] int changes() const;

    // Called on the connection's thread whenever one of its statements finds
    // the file damaged (SQLITE_CORRUPT, SQLITE_NOTADB), before the error is
    // thrown.
    void setCorruptionListener(std::function<void()> listener);
    // Called on the connection's thread after each of its commits to a WAL
    // file, with the pages the WAL then holds. Takes the place of SQLite's
    // own checkpoint after commits: whoever listens decides when to copy the
    // WAL back into the file.
    void setWalListener(std::function<void(int pages)> listener);

    [[nodiscard]] int userVersion();
    void setUserVersion(int version);
    [[nodiscard]] QStringList tableNames();
    [[nodiscard]] QStringList columnNames(const QString &table);

private:
    SqliteDatabase(sqlite3 *db, QString path, SqliteOpenMode mode)
        : m_db(db)
        , m_path(std::move(path))
        , m_mode(mode) {}
    [[nodiscard]] sqlite3 *handle();

    sqlite3 *m_db = nullptr;
    QString m_path;
    SqliteOpenMode m_mode;
    std::function<void(int)> m_walListener;
};

// A transaction that rolls back unless committed. Not nestable: SQLite has
// one transaction per connection.
class SqliteTransaction final {
public:
    SqliteTransaction(SqliteDatabase &db, TransactionMode mode = TransactionMode::Immediate);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction &) = delete;
    SqliteTransaction &operator=(const SqliteTransaction &) = delete;

    void commit();
    void rollback();

private:
    SqliteDatabase &m_db;
    bool m_active = false;
};

// Runs `work` in one transaction: committed when it returns, rolled back
// when it throws.
template<typename F> auto inTransaction(SqliteDatabase &db, TransactionMode mode, F &&work) {
    SqliteTransaction transaction(db, mode);
    if constexpr (std::is_void_v<decltype(work())>) {
        work();
        transaction.commit();
    } else {
        auto result = work();
        transaction.commit();
        return result;
    }
}

// A double-quoted SQL identifier. Used only with names of our own schema.
[[nodiscard]] QString quoteIdentifier(const QString &name);

} // namespace velmorix
