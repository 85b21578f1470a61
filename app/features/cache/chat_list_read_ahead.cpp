/*
 * Reads one account's cached chat list on a thread pool worker and hands it over once, if it still
 * holds. The start records the account's write mark and queues the worker, which opens its own
 * read-only connection, fills the shared outcome and finishes the promise. Taking the list waits
 * for that promise, then compares database and mark, so a write made meanwhile turns the answer
 * into none.
 */
#include "chat_list_read_ahead.h"

#include "core/db/sqlite_database.h"
#include "core/ui/startup_trace.h"
#include "features/cache/cache_database.h"

#include <QCoroFuture>
#include <QPromise>
#include <QThreadPool>

namespace velmorix {

// Written by the worker before the promise finishes, read by the GUI thread
// only after the future reports it finished.
struct ChatListReadAhead::Outcome {
    std::optional<CachedChatList> list;
};

// The write mark is taken here, before the worker is queued: a write landing between the two
// changes the mark and the list is refused.
ChatListReadAhead::ChatListReadAhead(const CacheDatabase &database, QString accountKey)
    : m_database(&database)
    , m_accountKey(std::move(accountKey))
    , m_writeMark(database.chatRowsWriteMark(m_accountKey))
    , m_outcome(std::make_shared<Outcome>()) {
}

std::shared_ptr<ChatListReadAhead> ChatListReadAhead::start(const CacheDatabase &database,
                                                            QString accountKey) {
    const QString path = database.path();
    if (path.isEmpty() || path == QLatin1String(":memory:"))
        return nullptr;
    std::shared_ptr<ChatListReadAhead> ahead(
        new ChatListReadAhead(database, std::move(accountKey)));
    auto promise = std::make_shared<QPromise<void>>();
    ahead->m_done = promise->future();
    promise->start();
    // The worker owns copies of what it needs: the read-ahead may be dropped
    // while it runs.
    QThreadPool::globalInstance()->start(
        [promise, outcome = ahead->m_outcome, path, key = ahead->m_accountKey] {
            startupMark("chat list read-ahead begun");
            try {
                const std::unique_ptr<SqliteDatabase> connection =
                    SqliteDatabase::open(path, SqliteOpenMode::ReadOnly);
                outcome->list = readCachedChatList(*connection, key);
            } catch (...) {
                // A failed read ends as none and still reaches the finish below, without which the
                // waiting take would never resume.
                outcome->list.reset();
            }
            // -1 tells no list apart from an empty one, which gives 0.
            startupMark("chat list read-ahead done",
                        outcome->list ? static_cast<long long>(outcome->list->items.size()) : -1);
            promise->finish();
        });
    return ahead;
}

QCoro::Task<std::optional<CachedChatList>> ChatListReadAhead::take(const CacheDatabase &database) {
    QFuture<void> done = m_done;
    co_await done;
    // The list is moved out before the checks, so a refused list is gone too and a second take
    // gives none.
    std::optional<CachedChatList> list = std::exchange(m_outcome->list, std::nullopt);
    if (&database != m_database || database.chatRowsWriteMark(m_accountKey) != m_writeMark)
        co_return std::nullopt;
    co_return list;
}

} // namespace velmorix
