/*
 * Keeps one account's invite links as rows of invite_links, bound by account key in each
 * statement. The methods are coroutines that never wait: their SQL runs on the caller's thread,
 * and with no catch here an exception travels through the task to whoever awaits it.
 */
#include "invite_link_cache.h"

#include "core/db/sqlite_database.h"
#include "features/cache/cache_database.h"

namespace velmorix {

InviteLinkCache::InviteLinkCache(std::shared_ptr<CacheDatabase> database, QString accountKey,
                                 Clock clock)
    : m_database(std::move(database))
    , m_accountKey(std::move(accountKey))
    , m_clock(std::move(clock)) {
}

QCoro::Task<std::map<QString, QString>> InviteLinkCache::read() {
    std::map<QString, QString> links;
    SqliteStatement select = m_database->connection().prepare(
        QStringLiteral("select invite_id, url from invite_links where account_key = ?"));
    select.bind(1, m_accountKey);
    while (select.step())
        links[select.text(0)] = select.text(1);
    co_return links;
}

QCoro::Task<void> InviteLinkCache::write(QString inviteId, QString url) {
    // A row that collides with a stored one replaces it whole, so created_at then holds the time
    // of the latest write.
    m_database->connection().execute(
        QStringLiteral("insert or replace into invite_links "
                       "(account_key, invite_id, url, created_at) values (?, ?, ?, ?)"),
        {m_accountKey, inviteId, url, toEpochMillis(m_clock())});
    co_return;
}

QCoro::Task<void> InviteLinkCache::forget(QString inviteId) {
    // Forgetting an id that has no row deletes nothing and is no error.
    m_database->connection().execute(
        QStringLiteral("delete from invite_links where account_key = ? and invite_id = ?"),
        {m_accountKey, inviteId});
    co_return;
}

} // namespace velmorix
