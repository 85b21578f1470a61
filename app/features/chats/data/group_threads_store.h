#pragma once

#include "features/chats/data/chats_api.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

// One list of a group's threads, as the threads tab reads it.
struct ThreadSection {
    bool archived = false; // which state it asks for
    std::vector<ChatListItem> items;
    std::optional<QString> nextCursor;
    bool loading = false;
    bool loaded = false; // after its first successful read, for good
    std::optional<QString> error;
};

// The open threads of one group and, on demand, its closed ones, each paged
// from the backend. It shows what the last reads returned (no realtime);
// failures show as a section's error. Nothing notifies after `dispose`.
class GroupThreadsStore final : public QObject {
    Q_OBJECT
public:
    using TokenGetter = std::function<std::optional<QString>()>;

    GroupThreadsStore(ChatsApi *api, QString chatId, TokenGetter token, QObject *parent = nullptr);

    // The first page of the open threads.
    QCoro::Task<void> load();
    // The next page of the open threads.
    QCoro::Task<void> loadMore();
    // The first page of the closed threads, then each next one.
    QCoro::Task<void> loadArchive();

    [[nodiscard]] const ThreadSection &active() const { return m_active; }
    [[nodiscard]] const ThreadSection &archive() const { return m_archive; }

    void dispose() { m_disposed = true; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> read(ThreadSection *section, bool first);
    void notify();

    ChatsApi *m_api;
    QString m_chatId;
    TokenGetter m_token;
    ThreadSection m_active;
    ThreadSection m_archive{true};
    bool m_disposed = false;
};

} // namespace velmorix
