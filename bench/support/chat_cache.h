#pragma once

#include "features/cache/cache_database.h"
#include "features/cache/chat_list_cache.h"
#include "features/cache/timeline_cache.h"

#include "run_task.h"

#include <cstdlib>
#include <memory>

namespace velmorix::bench {

// One account's cache file in `folder` holding a row for `chat`, as a client
// that had the chat in its list. Aborts when the file cannot be opened.
struct ChatCache {
    std::shared_ptr<CacheDatabase> database;
    std::shared_ptr<TimelineCache> timeline;
};

inline ChatCache openChatCache(const QString &folder, const QString &me, const QString &workspace,
                               const QString &chat) {
    ChatCache cache;
    cache.database = runTask(CacheDatabase::open(locatorIn([folder] { return folder; })));
    if (!cache.database)
        std::abort();
    runTask(cache.database->registerAccount(me, workspace));
    const QString key = *CacheDatabase::accountKey(me, workspace);
    ChatListCache chats(cache.database, key);
    runTask(chats.writePage({ChatListItem::fromJson(Json{{"id", toStd(chat)}})}, std::nullopt,
                            Instant{}, std::nullopt));
    cache.timeline = std::make_shared<TimelineCache>(cache.database, key);
    return cache;
}

} // namespace velmorix::bench
