#pragma once

#include "core/async.h"
#include "features/chats/domain/chat_list_item.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <coroutine>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmorix {

class ChatListContext;
class ChatOwnRows;

// Drafts in the chat list: each chat's writes run one after another, shown
// at once, settled by the answer unless something newer arrived, taken back
// when refused; spent drafts stay hidden when a late row brings them back.
class ChatListDrafts final : public QObject {
public:
    ChatListDrafts(ChatListContext &context, ChatOwnRows &ownRows);

    // Each write reads the row when it runs; "Сессия истекла" without a
    // valid session, else none (other failures roll back silently).
    QCoro::Task<std::optional<QString>> save(QString chatId, std::optional<QString> replyTo,
                                             QString text);
    QCoro::Task<std::optional<QString>> clearDraft(QString chatId);
    // Ends once every write queued so far for the chat has finished, at once
    // when none is queued; also ends at dispose.
    QCoro::Task<void> writesSettled(QString chatId);
    // Resumes everyone waiting for writes to settle.
    void releaseWaiters();

    // The highest revision known to be spent.
    [[nodiscard]] std::optional<std::int64_t> spentRevision(const QString &chatId) const;
    void forgetSpent() { m_spent.clear(); }

    // The rules that the intake, command and cache paths share.
    // A row older than the listed draft keeps the listed draft.
    [[nodiscard]] ChatListItem withFresherDraft(ChatListItem arriving) const;
    [[nodiscard]] ChatListItem withoutSpentDraft(ChatListItem row) const;
    // The row as the cache keeps it: with the spent revision it must hide.
    [[nodiscard]] ChatListItem withSpentMark(const ChatListItem &row) const;
    void noteSpentFromCache(const ChatListItem &row);

private:
    // A waiter of `writesSettled`, resumed once the write it waits for (by
    // serial) has finished, or at dispose.
    struct SettleWaiter {
        quint64 serial = 0;
        std::coroutine_handle<> handle;
    };
    struct Queue {
        SharedResult<void> tail;
        quint64 queued = 0;
        quint64 finished = 0;
        std::vector<SettleWaiter> waiters;
    };
    class SettleAwaiter;

    QCoro::Task<std::optional<QString>> queueWrite(QString chatId, bool save,
                                                   std::optional<QString> reply, QString text);
    QCoro::Task<std::optional<QString>> runWrite(SharedResult<void> previous, QString chatId,
                                                 quint64 serial, bool save,
                                                 std::optional<QString> reply, QString text);
    QCoro::Task<std::optional<QString>> write(QString chatId, bool save,
                                              std::optional<QString> reply, QString text);
    void writeFinished(const QString &chatId, quint64 serial);
    void noteSpent(const QString &chatId, std::int64_t revision);

    ChatListContext &m_context;
    ChatOwnRows &m_ownRows;
    QHash<QString, Queue> m_queues;
    QHash<QString, std::int64_t> m_spent;
};

} // namespace velmorix
