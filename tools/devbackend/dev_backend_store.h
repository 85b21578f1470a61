#pragma once

#include "core/db/sqlite_database.h"
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <QList>
#include <QStringList>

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
    // JSON value: {"table", "key", "value"}.
    [[nodiscard]] static const QStringList &rowTables();
    // Writes the given rows (a null value deletes one) in one transaction.
    // Throws FormatException for an unknown table.
    void applyRows(const QList<Json> &rows);
    // Every stored row; throws FormatException when a value is not JSON.
    [[nodiscard]] QList<Json> loadRows();

private:
    [[nodiscard]] static QStringList gazeboTables();

    std::unique_ptr<SqliteDatabase> m_db;
};

} // namespace velmorix
