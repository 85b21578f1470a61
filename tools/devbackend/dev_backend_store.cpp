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
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw StateError("cannot create " + path.toStdString() + ": " +
                         file.errorString().toStdString());
}

} // namespace

DevBackendStore::DevBackendStore(const QString &path) {
    createPrivateFile(path);
    m_db = SqliteDatabase::open(path, SqliteOpenMode::ReadWriteCreate);
    m_db->executeScript("create table if not exists state ("
                        "key text primary key not null, value text not null)");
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
