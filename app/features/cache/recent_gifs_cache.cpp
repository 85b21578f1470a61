#include "recent_gifs_cache.h"

#include "core/db/sqlite_database.h"
#include "core/errors.h"
#include "features/cache/cache_database.h"
#include "features/cache/cached_records.h"

namespace velmorix {
namespace {

// Uses within one millisecond share a time; the later insert has the larger
// rowid ("insert or replace" gives a replaced row a new one).
const QString latestFirst = QStringLiteral("order by used_at desc, rowid desc limit ?");

} // namespace

RecentGifsCache::RecentGifsCache(std::shared_ptr<CacheDatabase> database, QString accountKey,
                                 Clock clock)
    : m_database(std::move(database))
    , m_accountKey(std::move(accountKey))
    , m_clock(std::move(clock)) {
}

QCoro::Task<std::vector<Json>> RecentGifsCache::read() {
    std::vector<Json> items;
    SqliteStatement select = m_database->connection().prepare(
        QStringLiteral("select item from recent_gifs where account_key = ? ") + latestFirst);
    select.bindAll({m_accountKey, limit});
    while (select.step()) {
        const auto text = select.optionalUtf8(0);
        if (!text)
            continue;
        try {
            Json item = parseCachedPayload(*text);
            if (item.is_object())
                items.push_back(std::move(item));
        } catch (const FormatException &) {
            // That GIF drops out of the recent row; picking it again stores it anew.
        }
    }
    co_return items;
}

QCoro::Task<void> RecentGifsCache::remember(QString assetId, Json item) {
    SqliteDatabase &db = m_database->connection();
    db.execute(
        QStringLiteral("insert or replace into recent_gifs "
                       "(account_key, asset_id, item, used_at) values (?, ?, ?, ?)"),
        {m_accountKey, assetId, QString::fromUtf8(dumpJson(item)), toEpochMillis(m_clock())});
    db.execute(QStringLiteral("delete from recent_gifs where account_key = ? and asset_id not in "
                              "(select asset_id from recent_gifs where account_key = ? ") +
                   latestFirst + u')',
               {m_accountKey, m_accountKey, limit});
    co_return;
}

} // namespace velmorix
