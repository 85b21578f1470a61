/*
 * Keeps one account's gazebos, sync position and seen event ids in SQLite. read() gathers the
 * three into one value, apply() merges changes into the stored rows, and replaceSnapshot() clears
 * the account's rows before writing new ones. Both writers put their work in a function and pass
 * it to writeUnit(), which runs it under the database's guard in a single transaction. The sync
 * position is thus committed together with the rows it belongs to.
 */
#include "gazebo_cache.h"

#include "core/db/sqlite_database.h"
#include "core/errors.h"
#include "features/cache/cache_database.h"
#include "features/cache/cached_records.h"

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

void upsertGazebos(SqliteDatabase &db, const QString &accountKey,
                   const std::vector<Gazebo> &gazebos) {
    if (gazebos.empty())
        return;
    // The conflict clause replaces the payload of a row already there, so an id that occurs twice
    // in `gazebos` ends with the later payload.
    SqliteStatement upsert = db.prepare(
        u"insert into gazebos (account_key, gazebo_id, payload) values (?, ?, ?) "
        "on conflict (account_key, gazebo_id) do update set payload = excluded.payload"_s);
    for (const Gazebo &gazebo : gazebos) {
        upsert.bindAll(
            {accountKey, gazebo.id(), QString::fromUtf8(dumpJson(gazebo.toJson(false)))});
        upsert.run();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next round depends on this.
        upsert.reset();
    }
}

void insertEventIds(SqliteDatabase &db, const QString &accountKey,
                    const std::vector<QString> &eventIds) {
    if (eventIds.empty())
        return;
    // "or ignore" passes over an id that is already recorded, so receiving the same event again
    // does not fail the transaction.
    SqliteStatement insert = db.prepare(
        u"insert or ignore into gazebo_seen_events (account_key, event_id) values (?, ?)"_s);
    for (const QString &id : eventIds) {
        insert.bindAll({accountKey, id});
        insert.run();
        insert.reset();
    }
}

void writeRecovery(SqliteDatabase &db, const QString &accountKey,
                   const std::optional<QString> &cursor,
                   const std::optional<std::int64_t> &sequence, Instant now) {
    // All values are overwritten, so an empty `cursor` replaces a stored one and does not mean
    // "keep it". Callers that want the old position kept must skip this call, as apply() does when
    // saveCursor is false.
    db.execute(u"insert into gazebo_recovery (account_key, cursor, sequence, fetched_at) "
               "values (?, ?, ?, ?) on conflict (account_key) do update set "
               "cursor = excluded.cursor, sequence = excluded.sequence, "
               "fetched_at = excluded.fetched_at"_s,
               {accountKey, cursor, sequence, toEpochMillis(now)});
}

// Runs synchronously; a coroutine only so that the guard can await it.
QCoro::Task<void> runInTransaction(SqliteDatabase *db,
                                   std::function<void(SqliteDatabase &)> *work) {
    // Immediate mode takes SQLite's write lock at the start, so a competing writer is met before
    // the work has changed anything.
    inTransaction(*db, TransactionMode::Immediate, [&] { (*work)(*db); });
    co_return;
}

// One guarded transaction around `body`. The guarded action points into this
// frame, which outlives it.
QCoro::Task<void> writeUnit(std::shared_ptr<CacheDatabase> database,
                            std::function<void(SqliteDatabase &)> body) {
    // The shared_ptr parameter lives in this coroutine's frame and keeps the connection valid
    // while the guard is awaited.
    SqliteDatabase *connection = &database->connection();
    std::function<void(SqliteDatabase &)> *work = &body;
    co_await database->guard(
        [connection, work](CacheWriteScope) { return runInTransaction(connection, work); });
}

} // namespace

GazeboCache::GazeboCache(std::shared_ptr<CacheDatabase> database, QString accountKey)
    : m_database(std::move(database))
    , m_accountKey(std::move(accountKey)) {
}

QCoro::Task<std::optional<CachedGazebos>> GazeboCache::read() {
    try {
        SqliteDatabase &db = m_database->connection();
        std::vector<QByteArray> payloads;
        {
            SqliteStatement select =
                db.prepare(u"select payload from gazebos where account_key = ?"_s);
            select.bind(1, m_accountKey);
            while (select.step())
                payloads.push_back(select.optionalUtf8(0).value_or(QByteArray()));
        }
        CachedGazebos cached;
        bool recovery = false;
        {
            SqliteStatement select =
                db.prepare(u"select cursor, sequence from gazebo_recovery where account_key = ?"_s);
            select.bind(1, m_accountKey);
            if (select.step()) {
                recovery = true;
                cached.cursor = select.optionalText(0);
                cached.sequence = select.optionalInteger(1);
            }
        }
        // A recovery row without gazebos is a real result: the account was synced and has an empty
        // list. Nullopt needs both to be missing; stored event ids alone do not count as a cache.
        if (payloads.empty() && !recovery)
            co_return std::nullopt;
        for (const QByteArray &payload : payloads) {
            // A payload with a format error costs just that gazebo. Any other exception reaches
            // the outer handler and discards the whole result.
            try {
                cached.gazebos.push_back(Gazebo::fromJson(parseCachedPayload(payload)));
            } catch (const FormatException &) {
                // That gazebo is left out of the cached list; the next sync brings it back.
            }
        }
        {
            SqliteStatement select =
                db.prepare(u"select event_id from gazebo_seen_events where account_key = ?"_s);
            select.bind(1, m_accountKey);
            while (select.step())
                cached.eventIds.insert(select.text(0));
        }
        // The query has no "order by", so the order callers see is made here.
        std::sort(cached.gazebos.begin(), cached.gazebos.end(), &Gazebo::before);
        co_return cached;
    } catch (...) {
        // A failed read looks the same to the caller as a cache with nothing in it.
        co_return std::nullopt;
    }
}

QCoro::Task<void> GazeboCache::apply(std::vector<Gazebo> upserted, std::vector<QString> removed,
                                     std::vector<QString> eventIds, std::optional<QString> cursor,
                                     std::optional<std::int64_t> sequence, bool saveCursor) {
    const QString key = m_accountKey;
    const Instant now = m_database->clock()();
    // The lambda refers to the parameters and locals of this coroutine, which stay alive because
    // the write is awaited before the function ends.
    std::function<void(SqliteDatabase &)> body = [&](SqliteDatabase &db) {
        // Upserts come before deletions, so an id given in both lists ends up deleted.
        upsertGazebos(db, key, upserted);
        for (const QString &id : removed)
            db.execute(u"delete from gazebos where account_key = ? and gazebo_id = ?"_s, {key, id});
        insertEventIds(db, key, eventIds);
        // When saveCursor is false, the rows and event ids are still saved and the stored position
        // stays as it was.
        if (saveCursor)
            writeRecovery(db, key, cursor, sequence, now);
    };
    co_await writeUnit(m_database, std::move(body));
}

QCoro::Task<void> GazeboCache::replaceSnapshot(std::vector<Gazebo> gazebos,
                                               std::vector<QString> eventIds,
                                               std::optional<QString> cursor,
                                               std::optional<std::int64_t> sequence,
                                               bool saveBoundary) {
    const QString key = m_accountKey;
    const Instant now = m_database->clock()();
    std::function<void(SqliteDatabase &)> body = [&](SqliteDatabase &db) {
        // The old position and event ids go along with the gazebos, since they describe the list
        // being replaced. The table names are fixed literals; the account key is bound as a
        // parameter.
        for (const QString &table : {u"gazebos"_s, u"gazebo_recovery"_s, u"gazebo_seen_events"_s})
            db.execute(u"delete from "_s + table + u" where account_key = ?"_s, {key});
        upsertGazebos(db, key, gazebos);
        insertEventIds(db, key, eventIds);
        // Without saveBoundary no recovery row remains after the deletion above. A later read()
        // then has no cursor, and with an empty `gazebos` as well it returns nullopt.
        if (saveBoundary)
            writeRecovery(db, key, cursor, sequence, now);
    };
    co_await writeUnit(m_database, std::move(body));
}

} // namespace velmorix
