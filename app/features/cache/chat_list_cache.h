#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "features/cache/cached_records.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class CacheDatabase;

// One chat of the list as the cache stores it: the chat id and the row's own
// JSON object, written unchanged.
struct ChatListCacheRow {
    QString id;
    Json json;
};

struct CachedChatList {
    std::vector<Json> items; // pinned first, then latest activity, then id
    std::optional<QString> cursor;
    std::optional<std::int64_t> sequence;
    Instant fetchedAt{}; // the Unix epoch when no position is stored
};

// One account's chat list and sync position. Writes never fail towards the
// store: a failed write leaves the cache as it was and the next one repairs it.
class ChatListCache final {
public:
    ChatListCache(std::shared_ptr<CacheDatabase> database, QString accountKey,
                  ChatRowReader reader = readCachedChatRow);

    [[nodiscard]] const QString &accountKey() const { return m_accountKey; }

    // None when nothing usable is cached or the read failed. Rows that fail
    // with a FormatException are skipped; any other error gives none.
    QCoro::Task<std::optional<CachedChatList>> read();
    // Adds or updates rows and stores the position, in one transaction.
    QCoro::Task<void> writePage(std::vector<ChatListCacheRow> items, std::optional<QString> cursor,
                                Instant fetchedAt, std::optional<std::int64_t> sequence);
    // Makes `items` the whole cached list (an empty list clears it) and stores
    // the position, in one transaction.
    QCoro::Task<void> writeSnapshot(std::vector<ChatListCacheRow> items,
                                    std::optional<QString> cursor, Instant fetchedAt,
                                    std::optional<std::int64_t> sequence);
    // Nothing at all is written without changes, removals or a cursor.
    QCoro::Task<void> applyChanges(std::vector<ChatListCacheRow> changed,
                                   std::vector<QString> removedIds, std::optional<QString> cursor,
                                   Instant fetchedAt, std::optional<std::int64_t> sequence);
    // Deletes the rows whose id is not in `ids`; an empty set deletes nothing.
    QCoro::Task<void> pruneTo(std::vector<QString> ids);
    QCoro::Task<void> forget();

private:
    std::shared_ptr<CacheDatabase> m_database;
    QString m_accountKey;
    ChatRowReader m_reader;
};

} // namespace velmorix
