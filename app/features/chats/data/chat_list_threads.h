#pragma once

#include "core/async.h"
#include "features/chats/data/chat_list_context.h"
#include "features/chats/domain/chat_list_item.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

// The threads the user follows, reloaded after every finished catch-up and
// kept current by thread states in between, and the titles of parent chats
// that are not in the list.
class ChatListThreads final : public QObject {
public:
    explicit ChatListThreads(ChatListContext &context);

    // Latest activity first, then by id.
    [[nodiscard]] std::vector<ChatListItem> sorted() const;
    [[nodiscard]] std::int64_t unread() const;
    [[nodiscard]] std::int64_t mentions() const;
    // The followed threads or a parent title are being read.
    [[nodiscard]] bool busy() const {
        return (m_run && !m_run->isFinished()) || !m_parentReads.isEmpty();
    }

    // Ends when the running load has ended; starts one when none runs.
    QCoro::Task<void> load();
    void loadInBackground();
    // A thread's new state: followed or no longer.
    void update(const ChatListItem &thread);
    // A partial thread row merged into the thread row already known.
    [[nodiscard]] static ChatListItem merge(const ChatListItem &old, const ChatListItem &incoming);

    [[nodiscard]] std::optional<QString> parentTitle(const QString &chatId) const;
    // Keeps the title of a chat leaving the list while a followed thread
    // names it as its parent.
    void rememberParentTitle(const ChatListItem &row);
    // Whether a title was known.
    bool forgetParentTitle(const QString &chatId) { return m_parentTitles.remove(chatId) > 0; }

    void clear();

private:
    SharedResult<void> run();
    QCoro::Task<void> runLoad(std::shared_ptr<ChatListContext::Overlay> overlay);
    void readParentTitles(bool refresh);
    QCoro::Task<void> fetchParentTitle(QString parent);
    [[nodiscard]] static bool isFollowed(const ChatListItem &row);

    ChatListContext &m_context;
    QHash<QString, ChatListItem> m_mine;
    std::optional<SharedResult<void>> m_run;
    int m_runGeneration = -1;
    // Shared with the load it belongs to, which tells it is still its own.
    std::shared_ptr<ChatListContext::Overlay> m_overlay;
    QHash<QString, QString> m_parentTitles;
    QSet<QString> m_parentReads;
};

} // namespace velmorix
