#pragma once

// Shared by the store's source files only.

#include "chat_list_store.h"

#include <QPointer>

namespace velmorix {

// Counts a page fetch that changes made meanwhile must not be undone by;
// the overlay empties when the last one ends. Safe when the store is gone.
class ChatListStore::OverlayScope final {
public:
    explicit OverlayScope(ChatListStore *store);
    ~OverlayScope();
    OverlayScope(const OverlayScope &) = delete;
    OverlayScope &operator=(const OverlayScope &) = delete;

private:
    QPointer<ChatListStore> m_store;
};

// What the next cache write will carry: chats whose row changed or left, and
// whether the whole list goes. Rows and the position are read when it runs.
struct ChatListStore::PendingWrite {
    std::shared_ptr<ChatListCache> cache;
    QSet<QString> upserted;
    QSet<QString> removed;
    bool whole = false;
    bool position = false;
};

} // namespace velmorix
