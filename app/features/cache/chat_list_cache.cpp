/*
 * Keeps one account's chat list in the cache database: the rows in "chats" and the sync position
 * in "account_cursors". A read first tries an adopted read-ahead and otherwise queries the tables
 * and sorts the rows. The writers announce the change, then alter the tables in one immediate
 * transaction, so that rows and position cannot drift apart. Failures do not reach the caller: a
 * failed read looks like an empty cache, and a failed write is logged and dropped.
 */
#include "chat_list_cache.h"

#include "core/db/sqlite_database.h"
#include "core/diagnostics/caught_failure.h"
#include "core/errors.h"
#include "features/cache/cache_database.h"
#include "features/cache/cache_id_chunks.h"
#include "features/cache/cached_records.h"
#include "features/cache/chat_list_read_ahead.h"
#include "features/cache/without_disk_flush.h"

#include <QSet>

#include <algorithm>

namespace velmorix {
namespace {

// A write the cache cannot make is dropped: the cache is a copy of what the
// server holds and a later sync writes it again. The diagnostics log keeps
// that it happened.
void recordDropped(const char *step) {
    // Takes the exception being handled, so this must be called from inside a catch block.
    recordCaughtFailure(QStringLiteral("cache.write_failed"), std::current_exception(),
                        {{QStringLiteral("cache"), QStringLiteral("chat_list")},
                         {QStringLiteral("step"), QString::fromLatin1(step)}});
}

// Updates in place on conflict. "insert or replace" would delete the old chat row first, and
// messages, chat_cursors and delivery_reports cascade from that row.
void upsertRows(SqliteDatabase &db, const QString &accountKey,
                const std::vector<ChatListItem> &items) {
    if (items.empty())
        return;
    SqliteStatement upsert = db.prepare(QStringLiteral(
        "insert into chats (account_key, chat_id, payload) values (?, ?, ?) "
        "on conflict (account_key, chat_id) do update set payload = excluded.payload"));
    for (const ChatListItem &item : items) {
        upsert.bindAll({accountKey, item.id(), QString::fromUtf8(item.jsonText())});
        upsert.run();
        // A statement that has run must be reset before it takes the next row's values.
        upsert.reset();
    }
}

// Replaces the whole row, so an absent cursor or sequence is stored as null and does not keep its
// old value. Replacing does no harm here, since no table refers to account_cursors.
void writePosition(SqliteDatabase &db, const QString &accountKey,
                   const std::optional<QString> &cursor, Instant fetchedAt,
                   const std::optional<std::int64_t> &sequence) {
    db.execute(QStringLiteral("insert or replace into account_cursors "
                              "(account_key, cursor, sequence, fetched_at) values (?, ?, ?, ?)"),
               {accountKey, cursor, sequence, toEpochMillis(fetchedAt)});
}

// Deletes the account's chats whose id is not kept. The ids to delete are
// found first and removed in chunks, so no statement comes near SQLite's
// placeholder limit however long the kept list is.
void deleteAllBut(SqliteDatabase &db, const QString &accountKey, const QSet<QString> &keep) {
    std::vector<QString> stale;
    SqliteStatement select =
        db.prepare(QStringLiteral("select chat_id from chats where account_key = ?"));
    select.bind(1, accountKey);
    while (select.step()) {
        QString id = select.text(0);
        if (!keep.contains(id))
            stale.push_back(std::move(id));
    }
    deleteIdsInChunks(db, QStringLiteral("chats"), QStringLiteral("chat_id"), accountKey, stale);
}

QSet<QString> idsOf(const std::vector<ChatListItem> &items) {
    QSet<QString> ids;
    ids.reserve(qsizetype(items.size()));
    for (const ChatListItem &item : items)
        ids.insert(item.id());
    return ids;
}

} // namespace

// Gives nothing when the account has no rows or none of them can be read; one readable row is
// enough for a list. Database errors pass through to the caller.
std::optional<CachedChatList> readCachedChatList(SqliteDatabase &db, const QString &accountKey) {
    std::vector<ChatListItem> rows;
    bool anyRow = false;
    {
        // The rows in table order: through the key's index every row costs a
        // lookup at a scattered page, as rows are stored in list order, not
        // in id order.
        SqliteStatement select = db.prepare(
            QStringLiteral("select payload from chats not indexed where account_key = ?"));
        select.bind(1, accountKey);
        while (select.step()) {
            anyRow = true;
            auto payload = select.optionalUtf8(0);
            if (!payload)
                continue;
            try {
                // The stored text is the row's own: kept, not written anew.
                rows.push_back(ChatListItem::fromText(std::move(*payload)));
            } catch (const FormatException &) {
                // That chat is left out of the cached list; the next sync brings it back.
            }
        }
    }
    if (!anyRow || rows.empty())
        return std::nullopt;
    // The rows arrive in table order, which updates and later inserts do not keep in list order.
    std::sort(rows.begin(), rows.end(), &ChatListItem::before);
    CachedChatList list;
    list.items = std::move(rows);
    SqliteStatement position = db.prepare(QStringLiteral(
        "select cursor, sequence, fetched_at from account_cursors where account_key = ?"));
    position.bind(1, accountKey);
    // Without a position row the list is still returned, with its position fields at their
    // defaults.
    if (position.step()) {
        list.cursor = position.optionalText(0);
        list.sequence = position.optionalInteger(1);
        // A damaged time reads like a missing one.
        list.fetchedAt =
            checkedFromEpochMillis(position.optionalInteger(2).value_or(0)).value_or(Instant{});
    }
    return list;
}

ChatListCache::ChatListCache(std::shared_ptr<CacheDatabase> database, QString accountKey)
    : m_database(std::move(database))
    , m_accountKey(std::move(accountKey)) {
}

// A read-ahead made for another account is dropped, so its chats cannot show up here. Passing null
// clears one adopted earlier.
void ChatListCache::adoptReadAhead(std::shared_ptr<ChatListReadAhead> readAhead) {
    if (readAhead && readAhead->accountKey() != m_accountKey)
        readAhead.reset();
    m_readAhead = std::move(readAhead);
}

// Writers call this before they open the transaction, so the write is noted even when it later
// fails and is dropped.
void ChatListCache::noteWrite() {
    m_database->noteChatRowsWrite(m_accountKey);
}

QCoro::Task<std::optional<CachedChatList>> ChatListCache::read() {
    // The exchange empties the member before the first suspension, so a second read that starts
    // meanwhile goes to the database and does not take the same read-ahead twice.
    if (std::shared_ptr<ChatListReadAhead> ahead = std::exchange(m_readAhead, nullptr)) {
        auto taking = ahead->take(*m_database);
        std::optional<CachedChatList> early = co_await std::move(taking);
        // An empty answer from the read-ahead is not final: the tables are then read directly.
        if (early)
            co_return early;
    }
    try {
        co_return readCachedChatList(m_database->connection(), m_accountKey);
    } catch (...) {
        co_return std::nullopt;
    }
}

// Adds or updates the given chats and deletes none, so chats from other pages stay.
QCoro::Task<void> ChatListCache::writePage(std::vector<ChatListItem> items,
                                           std::optional<QString> cursor, Instant fetchedAt,
                                           std::optional<std::int64_t> sequence) {
    noteWrite();
    try {
        SqliteDatabase &db = m_database->connection();
        // Declared outside the lambda so that it is still in force when the transaction commits.
        const WithoutDiskFlush relaxed(db);
        inTransaction(db, TransactionMode::Immediate, [&] {
            upsertRows(db, m_accountKey, items);
            writePosition(db, m_accountKey, cursor, fetchedAt, sequence);
        });
    } catch (...) {
        recordDropped("write_page");
    }
    co_return;
}

// Makes the stored list equal to the given one. With A, B and C stored and B and D given, B is
// updated, D is inserted, and A and C are deleted along with what cascades from them.
QCoro::Task<void> ChatListCache::writeSnapshot(std::vector<ChatListItem> items,
                                               std::optional<QString> cursor, Instant fetchedAt,
                                               std::optional<std::int64_t> sequence) {
    noteWrite();
    try {
        SqliteDatabase &db = m_database->connection();
        const WithoutDiskFlush relaxed(db);
        inTransaction(db, TransactionMode::Immediate, [&] {
            upsertRows(db, m_accountKey, items);
            // An empty snapshot means that the account has no chats, so all its rows go; pruneTo
            // treats an empty list the other way.
            if (items.empty())
                db.execute(QStringLiteral("delete from chats where account_key = ?"),
                           {m_accountKey});
            else
                deleteAllBut(db, m_accountKey, idsOf(items));
            writePosition(db, m_accountKey, cursor, fetchedAt, sequence);
        });
    } catch (...) {
        recordDropped("write_snapshot");
    }
    co_return;
}

QCoro::Task<void> ChatListCache::applyChanges(std::vector<ChatListItem> changed,
                                              std::vector<QString> removedIds,
                                              std::optional<QString> cursor, Instant fetchedAt,
                                              std::optional<std::int64_t> sequence) {
    // Without rows, ids or a cursor nothing is written, even if fetchedAt or sequence is new.
    if (changed.empty() && removedIds.empty() && !cursor)
        co_return;
    noteWrite();
    try {
        SqliteDatabase &db = m_database->connection();
        const WithoutDiskFlush relaxed(db);
        inTransaction(db, TransactionMode::Immediate, [&] {
            upsertRows(db, m_accountKey, changed);
            // Runs after the upsert, so an id that is in both lists ends up deleted.
            deleteIdsInChunks(db, QStringLiteral("chats"), QStringLiteral("chat_id"), m_accountKey,
                              removedIds);
            writePosition(db, m_accountKey, cursor, fetchedAt, sequence);
        });
    } catch (...) {
        recordDropped("apply_changes");
    }
    co_return;
}

// Only deletes, and leaves the sync position as it was. An empty list is ignored and does not
// clear the account.
QCoro::Task<void> ChatListCache::pruneTo(std::vector<QString> ids) {
    if (ids.empty())
        co_return;
    noteWrite();
    try {
        SqliteDatabase &db = m_database->connection();
        const WithoutDiskFlush relaxed(db);
        QSet<QString> keep(ids.begin(), ids.end());
        // One transaction keeps the chunked deletes as atomic as one statement.
        inTransaction(db, TransactionMode::Immediate,
                      [&] { deleteAllBut(db, m_accountKey, keep); });
    } catch (...) {
        recordDropped("prune");
    }
    co_return;
}

// Removes the chats and the position together, because a cursor left without its rows would make a
// later sync resume past chats that are gone. The accounts row stays. No WithoutDiskFlush is used
// here, so the connection's normal flushing applies.
QCoro::Task<void> ChatListCache::forget() {
    noteWrite();
    try {
        SqliteDatabase &db = m_database->connection();
        inTransaction(db, TransactionMode::Immediate, [&] {
            db.execute(QStringLiteral("delete from chats where account_key = ?"), {m_accountKey});
            db.execute(QStringLiteral("delete from account_cursors where account_key = ?"),
                       {m_accountKey});
        });
    } catch (...) {
        recordDropped("forget");
    }
    co_return;
}

} // namespace velmorix
