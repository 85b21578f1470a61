#pragma once

#include "core/db/sqlite_database.h"
#include "core/json.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace velmorix {

// The dev backend's state between runs: one SQLite file holding a JSON value
// per key. The file is created readable by its owner only, since it holds
// passwords and session tokens of the (demo) accounts.
class DevBackendStore final {
public:
    // Opens the file, creating it and its folder when missing. Throws
    // SqliteException (for example for a file that is not a database) or
    // StateError when the folder cannot be made.
    explicit DevBackendStore(const QString &path);

    // "$XDG_DATA_HOME/velmorix-devbackend/state.db" for an application named
    // "velmorix-devbackend" without an organisation.
    [[nodiscard]] static QString defaultPath();

    [[nodiscard]] const QString &path() const { return m_db->path(); }

    // Every saved key with its value; an empty object when nothing was saved.
    // Throws FormatException when a stored value is not JSON.
    [[nodiscard]] Json load();
    // Replaces the saved state by the members of `state` (an object), all or
    // nothing.
    void save(const Json &state);

    // The gazebo fake's state in tables of its own: gazebos, command ids,
    // event logs, counters and recording sessions (the members of
    // FakeGazebosBackend::snapshot). Load answers none when nothing was saved.
    [[nodiscard]] std::optional<Json> loadGazebos();
    void saveGazebos(const Json &snapshot);
    // The conversations' rows, one table per kind ("messages", "events",
    // "pins", "reactions", "markers", "keys", "meta"), each row a key and a
    // JSON value: {"table", "key", "value"}. A row to write may also carry
    // "text", the value already serialised, which is then stored as is.
    [[nodiscard]] static const QStringList &rowTables();
    // Writes the given rows (a null value deletes one) in one transaction.
    // Throws FormatException for an unknown table.
    void applyRows(const QList<Json> &rows);
    // Every stored row; throws FormatException when a value is not JSON.
    [[nodiscard]] QList<Json> loadRows();

    // The chats' rows, as the messages' ("chats", "logs", "log_events",
    // "commands", "drafts", "meta"; see FakeChatsBackend::takeChangedRows).
    [[nodiscard]] static const QStringList &chatRowTables();
    [[nodiscard]] QList<Json> loadChatRows();

    // What one save changes, written in one transaction: state values by
    // key (a null value removes the key), rows of the conversations and of
    // the chats, and the gazebos when they changed.
    struct Changes {
        QList<QPair<QString, Json>> state;
        QList<Json> messageRows;
        QList<Json> chatRows;
        std::optional<Json> gazebos;
        [[nodiscard]] bool isEmpty() const {
            return state.isEmpty() && messageRows.isEmpty() && chatRows.isEmpty() && !gazebos;
        }
    };
    void commit(const Changes &changes);

private:
    [[nodiscard]] static QStringList gazeboTables();
    void writeGazebos(const Json &snapshot);
    void writeRows(const QString &prefix, const QStringList &tables, const QList<Json> &rows);
    [[nodiscard]] QList<Json> readRows(const QString &prefix, const QStringList &tables);
    // Runs a statement prepared once per text.
    void run(const QString &sql, const std::vector<SqlValue> &values);
    static void run(SqliteStatement &statement, const std::vector<SqlValue> &values);
    // A row table's statements, prepared once.
    struct RowStatements {
        SqliteStatement upsert;
        SqliteStatement remove;
    };
    [[nodiscard]] RowStatements &rowStatements(const QString &table);

    std::unique_ptr<SqliteDatabase> m_db;
    std::map<QString, SqliteStatement> m_statements;
    std::map<QString, RowStatements> m_rowStatements;
};

} // namespace velmorix
