/*
 * Keeps JSON in SQLite tables. The constructor makes the tables, so the other methods can rely on
 * them. commit and applyRows add, replace or remove single rows by key, while save and saveGazebos
 * replace a whole set. writeRows and writeGazebos open no transaction themselves, which lets
 * commit put rows, state values and gazebos into one. The load methods give data back in the shape
 * the writers take.
 */
#include "dev_backend_store.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace velmorix {

using namespace Qt::StringLiterals;

namespace {

// A missing file is made empty first, so that SQLite's files take its
// owner-only permissions (its -wal and -shm files copy them).
void createPrivateFile(const QString &path) {
    const QFileInfo info(path);
    if (info.exists())
        return;
    if (!QDir().mkpath(info.absolutePath()))
        throw StateError("cannot create the folder of " + path.toStdString());
    QFile file(path);
    // NewOnly makes the open fail if the file appeared since the check above, and the permissions
    // go in with the creation rather than being set afterwards.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw StateError("cannot create " + path.toStdString() + ": " +
                         file.errorString().toStdString());
}

} // namespace

DevBackendStore::DevBackendStore(const QString &path) {
    createPrivateFile(path);
    // SQLite takes a zero-length file for an empty database, so the file just made can be opened
    // and given its tables.
    m_db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
    m_db->executeScript("create table if not exists state ("
                        "key text primary key not null, value text not null)");
    // One table per member of the gazebo fake's snapshot; rows keep their
    // order through the row id.
    for (const QString &table : gazeboTables())
        m_db->execute(u"create table if not exists "_s + table +
                      u" (position integer primary key, value text not null)"_s);
    // A row here tells a saved snapshot without gazebos from one that was never saved.
    m_db->executeScript("create table if not exists gazebo_saved (saved integer not null)");
    // Table names cannot be bound as parameters, so they come from fixed lists. The prefix keeps
    // the two "meta" tables apart: messages_meta and chats_meta.
    for (const QString &table : rowTables())
        m_db->execute(u"create table if not exists messages_%1 ("
                      "key text primary key not null, value text not null)"_s.arg(table));
    for (const QString &table : chatRowTables())
        m_db->execute(u"create table if not exists chats_%1 ("
                      "key text primary key not null, value text not null)"_s.arg(table));
    // Every request commits; a dev server trades the last moments before a
    // power cut for speed (the file itself stays whole in WAL mode).
    m_db->executeScript("pragma synchronous = normal");
}

const QStringList &DevBackendStore::chatRowTables() {
    static const QStringList tables{u"chats"_s,    u"logs"_s,   u"log_events"_s,
                                    u"commands"_s, u"drafts"_s, u"meta"_s};
    return tables;
}

QList<Json> DevBackendStore::loadChatRows() {
    return readRows(u"chats_"_s, chatRowTables());
}

void DevBackendStore::commit(const Changes &changes) {
    if (changes.isEmpty())
        return;
    for (const auto &[key, value] : changes.state)
        if (key.isEmpty())
            throw FormatException("a state value without a key");
    inTransaction(*m_db, TransactionMode::Immediate, [&] {
        for (const auto &[key, value] : changes.state) {
            // A null value cannot be stored this way: it removes the key, and removing an absent
            // key does nothing. save, by contrast, stores null as JSON text.
            if (value.is_null())
                run(u"delete from state where key = ?1"_s, {key});
            else
                run(u"insert into state (key, value) values (?1, ?2) on conflict (key) "
                    "do update set value = excluded.value"_s,
                    {key, QString::fromUtf8(dumpJson(value))});
        }
        writeRows(u"messages_"_s, rowTables(), changes.messageRows);
        writeRows(u"chats_"_s, chatRowTables(), changes.chatRows);
        if (changes.gazebos)
            writeGazebos(*changes.gazebos);
    });
}

// The caller holds the transaction. Rows are applied in order, so of two rows with the same table
// and key the last one counts. With the prefix "messages_", {"table": "pins", "key": "a"} without
// a value deletes "a" from messages_pins.
void DevBackendStore::writeRows(const QString &prefix, const QStringList &tables,
                                const QList<Json> &rows) {
    // All names are checked before the first write. A row without a table yields an empty name,
    // which is in neither list, so the field can be dereferenced below.
    for (const Json &row : rows)
        if (!tables.contains(stringField(row, "table").value_or(QString())))
            throw FormatException("a row of an unknown table");
    for (const Json &row : rows) {
        // The name comes from the fixed list.
        RowStatements &statements = rowStatements(prefix + *stringField(row, "table"));
        const QString key = stringField(row, "key").value_or(QString());
        // Tested before the text is looked at, so a row with text but no value is still a
        // deletion.
        const auto value = row.find("value");
        if (value == row.end() || value->is_null()) {
            run(statements.remove, {key});
            continue;
        }
        // The fakes hand over the text they compared with what is stored.
        const auto text = row.find("text");
        run(statements.upsert, {key, text != row.end() && text->is_string()
                                         ? fromStd(text->get_ref<const std::string &>())
                                         : QString::fromUtf8(dumpJson(*value))});
    }
}

// Takes the full name with its prefix and prepares both statements on first use. References into a
// std::map stay valid when further tables are added.
DevBackendStore::RowStatements &DevBackendStore::rowStatements(const QString &table) {
    auto found = m_rowStatements.find(table);
    if (found == m_rowStatements.end())
        found = m_rowStatements
                    .emplace(table, RowStatements{
                                        m_db->prepare(u"insert into %1 (key, value) values (?1, "
                                                      "?2) on conflict (key) do update set "
                                                      "value = excluded.value"_s.arg(table)),
                                        m_db->prepare(u"delete from %1 where key = ?1"_s.arg(table))})
                    .first;
    return found->second;
}

// The cache keeps one statement per distinct text, so values belong in the parameters; spliced
// into the text, they would add an entry each time.
void DevBackendStore::run(const QString &sql, const std::vector<SqlValue> &values) {
    auto found = m_statements.find(sql);
    if (found == m_statements.end())
        found = m_statements.emplace(sql, m_db->prepare(sql)).first;
    run(found->second, values);
}

void DevBackendStore::run(SqliteStatement &statement, const std::vector<SqlValue> &values) {
    // SQLite refuses to bind to a statement that is still running. The first reset covers one left
    // behind by a run that threw; the last leaves it inactive after the call.
    statement.reset();
    statement.bindAll(values);
    statement.run();
    statement.reset();
}

// Rows come table by table in the list's order, then by key compared as text, so "10" precedes
// "2". The table field holds the name without the prefix, as writeRows expects it.
QList<Json> DevBackendStore::readRows(const QString &prefix, const QStringList &tables) {
    QList<Json> rows;
    for (const QString &table : tables) {
        SqliteStatement statement =
            m_db->prepare(u"select key, value from %1%2 order by key"_s.arg(prefix, table));
        while (statement.step())
            rows.append(
                Json{{"table", toStd(table)},
                     {"key", toStd(statement.text(0))},
                     {"value", parseJson(statement.optionalUtf8(1).value_or(QByteArray()))}});
    }
    return rows;
}

QStringList DevBackendStore::gazeboTables() {
    return {u"gazebo_gazebos"_s,  u"gazebo_commands"_s,           u"gazebo_event_logs"_s,
            u"gazebo_counters"_s, u"gazebo_recording_sessions"_s, u"gazebo_invitations"_s};
}

namespace {

// The snapshot member each gazebo table holds.
const char *memberOf(const QString &table) {
    if (table == u"gazebo_gazebos")
        return "gazebos";
    if (table == u"gazebo_commands")
        return "commands";
    if (table == u"gazebo_event_logs")
        return "logs";
    if (table == u"gazebo_counters")
        return "counters";
    if (table == u"gazebo_invitations")
        return "invitations";
    // Stands for gazebo_recording_sessions. A new table needs a branch of its own, or it would
    // share this member.
    return "sessions";
}

} // namespace

std::optional<Json> DevBackendStore::loadGazebos() {
    if (m_db->query(u"select 1 from gazebo_saved"_s).empty())
        return std::nullopt;
    Json snapshot = Json::object();
    for (const QString &table : gazeboTables()) {
        // These members are objects, saved as one [key, value] pair per row; the others are arrays
        // with one element per row. The choice here goes by table name, while writeGazebos goes by
        // the member's JSON type, so the two must agree.
        const bool keyed = table == u"gazebo_commands" || table == u"gazebo_event_logs" ||
                           table == u"gazebo_counters";
        Json member = keyed ? Json::object() : Json::array();
        SqliteStatement select =
            m_db->prepare(u"select value from "_s + table + u" order by position"_s);
        while (select.step()) {
            Json row = parseJson(select.optionalUtf8(0).value_or(QByteArray()));
            if (keyed)
                member[row.at(0).get<std::string>()] = row.at(1);
            else
                member.push_back(row);
        }
        snapshot[memberOf(table)] = member;
    }
    return snapshot;
}

void DevBackendStore::saveGazebos(const Json &snapshot) {
    if (!snapshot.is_object())
        throw FormatException("gazebo state is not an object");
    inTransaction(*m_db, TransactionMode::Immediate, [&] { writeGazebos(snapshot); });
}

void DevBackendStore::writeGazebos(const Json &snapshot) {
    if (!snapshot.is_object())
        throw FormatException("gazebo state is not an object");
    {
        // Emptied first, so that the marker stays a single row however often a snapshot is saved.
        m_db->execute(u"delete from gazebo_saved"_s);
        m_db->execute(u"insert into gazebo_saved (saved) values (1)"_s);
        for (const QString &table : gazeboTables()) {
            m_db->execute(u"delete from "_s + table);
            // A member missing from the snapshot leaves its table empty, and loadGazebos then
            // gives an empty object or array for it.
            const Json member = snapshot.value(memberOf(table), Json::array());
            SqliteStatement insert =
                m_db->prepare(u"insert into "_s + table + u" (value) values (?1)"_s);
            for (auto it = member.begin(); it != member.end(); ++it) {
                // Counters of {"c": 5} become the row ["c", 5]. it.key() may be called for objects
                // only.
                const Json row = member.is_object() ? Json::array({it.key(), it.value()}) : *it;
                insert.bindAll({QString::fromUtf8(dumpJson(row))});
                insert.run();
                insert.reset();
            }
        }
    }
}

const QStringList &DevBackendStore::rowTables() {
    static const QStringList tables{u"messages"_s, u"events"_s, u"pins"_s, u"reactions"_s,
                                    u"markers"_s,  u"keys"_s,   u"meta"_s};
    return tables;
}

void DevBackendStore::applyRows(const QList<Json> &rows) {
    for (const Json &row : rows)
        if (!rowTables().contains(stringField(row, "table").value_or(QString())))
            throw FormatException("a row of an unknown table");
    if (rows.isEmpty())
        return;
    inTransaction(*m_db, TransactionMode::Immediate,
                  [&] { writeRows(u"messages_"_s, rowTables(), rows); });
}

QList<Json> DevBackendStore::loadRows() {
    return readRows(u"messages_"_s, rowTables());
}

QString DevBackendStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + u"/state.db"_s;
}

Json DevBackendStore::load() {
    Json state = Json::object();
    SqliteStatement statement = m_db->prepare(u"select key, value from state order by key"_s);
    while (statement.step()) {
        const QByteArray value = statement.optionalUtf8(1).value_or(QByteArray());
        state[toStd(statement.text(0))] = parseJson(value);
    }
    return state;
}

void DevBackendStore::save(const Json &state) {
    if (!state.is_object())
        throw FormatException("dev backend state is not an object");
    inTransaction(*m_db, TransactionMode::Immediate, [&] {
        // Keys missing from the new state go away here, whereas commit touches just the keys it is
        // given. The insert needs no conflict clause, since the table is now empty and an object's
        // keys are unique.
        m_db->execute(u"delete from state"_s);
        SqliteStatement insert = m_db->prepare(u"insert into state (key, value) values (?1, ?2)"_s);
        for (auto it = state.begin(); it != state.end(); ++it) {
            insert.bindAll({fromStd(it.key()), QString::fromUtf8(dumpJson(it.value()))});
            insert.run();
            insert.reset();
        }
    });
}

} // namespace velmorix
