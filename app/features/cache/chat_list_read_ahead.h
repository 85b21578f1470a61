#pragma once

#include "features/cache/chat_list_cache.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmorix {

class CacheDatabase;

// One account's cached chat list, read and decoded on a worker thread over a
// read-only connection of its own, so that the GUI thread can draw while it
// runs (the database is in WAL mode: the reader neither waits for nor blocks
// the shared connection). The answer stands only while nothing was written to
// that account's chat rows after the read began.
class ChatListReadAhead final {
public:
    // Starts at once. Null when the database has no file a second connection
    // could open.
    [[nodiscard]] static std::shared_ptr<ChatListReadAhead> start(const CacheDatabase &database,
                                                                  QString accountKey);

    ChatListReadAhead(const ChatListReadAhead &) = delete;
    ChatListReadAhead &operator=(const ChatListReadAhead &) = delete;

    [[nodiscard]] const QString &accountKey() const { return m_accountKey; }

    // Waits for the read. The list as read; none when the read failed or
    // found nothing usable, when `database` is not the one it read, or when
    // the account's chat rows were written after it began: the caller then
    // reads as usual. Gives the list once.
    QCoro::Task<std::optional<CachedChatList>> take(const CacheDatabase &database);

private:
    struct Outcome;
    ChatListReadAhead(const CacheDatabase &database, QString accountKey);

    const CacheDatabase *m_database;
    QString m_accountKey;
    std::uint64_t m_writeMark;
    std::shared_ptr<Outcome> m_outcome;
    QFuture<void> m_done;
};

} // namespace velmorix
