#pragma once

#include "core/instant.h"
#include "features/chats/domain/chat_list_item.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class CacheDatabase;
class ChatListReadAhead;
class SqliteDatabase;

struct CachedChatList {
    std::vector<ChatListItem> items; // in list order (ChatListItem::compare)
    std::optional<QString> cursor;
    std::optional<std::int64_t> sequence;
    Instant fetchedAt{}; // the Unix epoch when no position is stored
};

// The account's cached list over `connection`, or none when no row decodes.
// Skips payloads the way ChatListCache::read does; throws on any other
// failure.
[[nodiscard]] std::optional<CachedChatList> readCachedChatList(SqliteDatabase &connection,
                                                               const QString &accountKey);

// One account's chat list and sync position. Writes never fail towards the
// store: a failed write leaves the cache as it was and the next one repairs it.
// They do not wait for the disk either (a power cut may cost the newest, which
// the next sync writes again), except `forget`: a signed-out account's rows
// stay gone.
class ChatListCache final {
public:
    ChatListCache(std::shared_ptr<CacheDatabase> database, QString accountKey);

    [[nodiscard]] const QString &accountKey() const { return m_accountKey; }

    // None when nothing usable is cached or the read failed. Payloads that
    // are not JSON objects or fail with a FormatException are skipped; any
    // other error (a JsonTypeError among them) gives none.
    QCoro::Task<std::optional<CachedChatList>> read();
    // The next read takes this read-ahead's list when it is for this account
    // and still current, and reads anew otherwise. One read uses it.
    void adoptReadAhead(std::shared_ptr<ChatListReadAhead> readAhead);
    // Each row is stored as its own JSON, unchanged.
    // Adds or updates rows and stores the position, in one transaction.
    QCoro::Task<void> writePage(std::vector<ChatListItem> items, std::optional<QString> cursor,
                                Instant fetchedAt, std::optional<std::int64_t> sequence);
    // Makes `items` the whole cached list (an empty list clears it) and stores
    // the position, in one transaction.
    QCoro::Task<void> writeSnapshot(std::vector<ChatListItem> items, std::optional<QString> cursor,
                                    Instant fetchedAt, std::optional<std::int64_t> sequence);
    // Nothing at all is written without changes, removals or a cursor.
    QCoro::Task<void> applyChanges(std::vector<ChatListItem> changed,
                                   std::vector<QString> removedIds, std::optional<QString> cursor,
                                   Instant fetchedAt, std::optional<std::int64_t> sequence);
    // Deletes the rows whose id is not in `ids`; an empty set deletes nothing.
    QCoro::Task<void> pruneTo(std::vector<QString> ids);
    QCoro::Task<void> forget();

private:
    // Tells a read-ahead that started before it that its answer is stale.
    void noteWrite();

    std::shared_ptr<CacheDatabase> m_database;
    QString m_accountKey;
    std::shared_ptr<ChatListReadAhead> m_readAhead;
};

} // namespace velmorix
