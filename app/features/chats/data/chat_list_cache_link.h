#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmorix {

class ChatListCache;
class ChatListContext;
class ChatListDrafts;

// The chat list's per-account cache: read once to show the list early,
// written through on every change (the changes of one event-loop turn in one
// write), settled against the backend's full list after a load.
class ChatListCacheLink final : public QObject {
public:
    // Where the list stands, as the cache keeps it with the rows.
    struct Position {
        // The next page of the list, when there is one.
        std::optional<QString> listCursor;
        std::optional<QString> accountCursor;
        std::optional<std::int64_t> accountSequence;
    };
    // What the link asks of the store.
    class Host {
    public:
        virtual ~Host() = default;
        [[nodiscard]] virtual Position position() const = 0;
        // The catch-up position read from the cache.
        virtual void restorePosition(std::optional<QString> accountCursor,
                                     std::optional<std::int64_t> accountSequence) = 0;
    };

    ChatListCacheLink(ChatListContext &context, ChatListDrafts &drafts, Host &host);
    ~ChatListCacheLink() override;

    void use(std::shared_ptr<ChatListCache> cache);
    [[nodiscard]] const std::shared_ptr<ChatListCache> &cache() const { return m_cache; }
    // Shows the cached rows while the list is still empty.
    QCoro::Task<void> hydrate();

    // A row written or gone, or the position alone (neither).
    void writeChange(const std::optional<QString> &upsertedId,
                     const std::optional<QString> &removedId);
    void writeWholeList();
    // Throws the cached list away; what was scheduled goes with it.
    QCoro::Task<void> forget();
    // Walks the rest of the list after a load and drops from the cache (and
    // the list) the rows the server no longer has.
    QCoro::Task<void> settle(QSet<QString> firstPageIds);
    void dispose() { m_pending.reset(); }

private:
    // What the next write will carry: chats whose row changed or left, and
    // whether the whole list goes. Rows and the position are read when it
    // runs.
    struct PendingWrite {
        std::shared_ptr<ChatListCache> cache;
        QSet<QString> upserted;
        QSet<QString> removed;
        bool whole = false;
        bool position = false;
    };

    void scheduleFlush();
    void flush();

    ChatListContext &m_context;
    ChatListDrafts &m_drafts;
    Host &m_host;
    std::shared_ptr<ChatListCache> m_cache;
    std::unique_ptr<PendingWrite> m_pending;
};

} // namespace velmorix
