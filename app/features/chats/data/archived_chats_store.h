#pragma once

#include "features/chats/data/chats_api.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

enum class ArchivePhase { idle, loading, ready, failed };

// The chats the user archived, paged from the backend for the archive screen
// and the archive row of the chat list. A `refresh` supersedes whatever runs;
// failures show as the error (and phase), never raised. Nothing notifies
// after `dispose`.
class ArchivedChatsStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;

    ArchivedChatsStore(ChatsApi *api, TokenGetter token, QObject *parent = nullptr);

    QCoro::Task<void> refresh();
    QCoro::Task<void> loadMore();
    // Takes a chat off the list (after it was restored from the archive).
    void forget(const QString &chatId);

    // A copy: changing it does not change the store.
    [[nodiscard]] std::vector<ChatListItem> items() const { return m_items; }
    [[nodiscard]] int count() const { return int(m_items.size()); }
    [[nodiscard]] ArchivePhase phase() const { return m_phase; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    [[nodiscard]] const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    [[nodiscard]] bool busy() const { return m_busy; }

    void dispose() { m_disposed = true; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();

private:
    void notify();

    ChatsApi *m_api;
    TokenGetter m_token;
    ArchivePhase m_phase = ArchivePhase::idle;
    std::vector<ChatListItem> m_items;
    std::optional<QString> m_error;
    std::optional<QString> m_nextCursor;
    bool m_busy = false;
    bool m_disposed = false;
    int m_generation = 0;
};

} // namespace velmorix
