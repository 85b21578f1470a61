// Drafts in the chat list: each chat's writes run one after another, shown
// at once, settled by the answer unless something newer arrived, taken back
// when refused; spent drafts stay hidden when a late row brings them back.

#include "chat_list_store.h"

#include "chat_list_store_private.h"

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

const QString sessionExpired = u"Сессия истекла"_s;

// A write's failure must not stop the writes queued behind it.
QCoro::Task<void> absorbed(SharedResult<std::optional<QString>> run) {
    try {
        co_await run;
    } catch (...) {
        // The write's own caller got the failure.
    }
}

} // namespace

class ChatListStore::SettleAwaiter {
public:
    SettleAwaiter(ChatListStore *store, QString chatId, quint64 serial)
        : m_store(store)
        , m_chatId(std::move(chatId))
        , m_serial(serial) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        m_store->m_draftWrites[m_chatId].waiters.push_back(SettleWaiter{m_serial, handle});
    }
    void await_resume() const noexcept {}

private:
    ChatListStore *m_store;
    QString m_chatId;
    quint64 m_serial;
};

QCoro::Task<std::optional<QString>>
ChatListStore::saveDraft(QString chatId, std::optional<QString> replyToMessageId, QString text) {
    return queueDraftWrite(std::move(chatId), true, std::move(replyToMessageId), std::move(text));
}

QCoro::Task<std::optional<QString>> ChatListStore::clearDraft(QString chatId) {
    return queueDraftWrite(std::move(chatId), false, std::nullopt, QString());
}

QCoro::Task<std::optional<QString>> ChatListStore::queueDraftWrite(QString chatId, bool save,
                                                                   std::optional<QString> reply,
                                                                   QString text) {
    const SharedResult<void> previous = m_draftWrites[chatId].tail;
    const quint64 serial = ++m_draftWrites[chatId].queued;
    const SharedResult<std::optional<QString>> run = SharedResult<std::optional<QString>>::start(
        runDraftWrite(previous, chatId, serial, save, std::move(reply), std::move(text)));
    // The write may have run to its end already; the queue entry stays.
    m_draftWrites[chatId].tail = SharedResult<void>::start(absorbed(run));
    co_return co_await run;
}

QCoro::Task<std::optional<QString>>
ChatListStore::runDraftWrite(SharedResult<void> previous, QString chatId, quint64 serial, bool save,
                             std::optional<QString> reply, QString text) {
    QPointer<ChatListStore> self(this);
    if (previous.isValid())
        co_await previous;
    if (!self)
        co_return std::nullopt;
    std::optional<QString> result;
    try {
        auto write = draftWrite(chatId, save, std::move(reply), std::move(text));
        result = co_await std::move(write);
    } catch (...) {
        if (self)
            draftWriteFinished(chatId, serial);
        throw;
    }
    if (self)
        draftWriteFinished(chatId, serial);
    co_return result;
}

QCoro::Task<std::optional<QString>>
ChatListStore::draftWrite(QString chatId, bool save, std::optional<QString> reply, QString text) {
    if (m_disposed)
        co_return std::nullopt;
    const std::optional<QString> tok = token();
    if (!tok)
        co_return sessionExpired;
    const std::optional<ChatListItem> row = byId(chatId);
    if (!row)
        co_return std::nullopt;
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    const std::int64_t revision = row->draftRevision();
    ChatListItem::Changes changes;
    if (save) {
        changes.draft = ChatDraft{revision, text, reply, now()};
    } else {
        noteSpent(chatId, revision);
        changes.clearDraft = true;
    }
    putOwnRow(row->copyWith(changes));
    try {
        const QString commandId = m_commandId();
        auto request = save ? m_api->saveDraft(*tok, chatId, commandId, revision, text, reply)
                            : m_api->clearDraft(*tok, chatId, commandId, revision);
        const ChatListItem answer = co_await std::move(request);
        if (stale(self, generation))
            co_return std::nullopt;
        putAnswerIfNotStale(answer);
        co_return std::nullopt;
    } catch (const ChatsSessionInvalidException &) {
        if (!stale(self, generation))
            rollBackTo(*row);
        if (self && !m_disposed && m_revalidate)
            m_revalidate();
        co_return sessionExpired;
    } catch (const ChatsApiException &) {
        if (!stale(self, generation))
            rollBackTo(*row);
        co_return std::nullopt;
    }
}

void ChatListStore::draftWriteFinished(const QString &chatId, quint64 serial) {
    const auto queue = m_draftWrites.find(chatId);
    if (queue == m_draftWrites.end())
        return;
    queue->finished = std::max(queue->finished, serial);
    std::vector<std::coroutine_handle<>> ready;
    auto &waiters = queue->waiters;
    for (auto it = waiters.begin(); it != waiters.end();) {
        if (it->serial <= queue->finished) {
            ready.push_back(it->handle);
            it = waiters.erase(it);
        } else {
            ++it;
        }
    }
    // Resumed last: a waiter may queue the next write.
    for (std::coroutine_handle<> handle : ready)
        handle.resume();
}

void ChatListStore::releaseSettleWaiters() {
    std::vector<std::coroutine_handle<>> ready;
    for (DraftQueue &queue : m_draftWrites) {
        for (const SettleWaiter &waiter : queue.waiters)
            ready.push_back(waiter.handle);
        queue.waiters.clear();
    }
    for (std::coroutine_handle<> handle : ready)
        handle.resume();
}

QCoro::Task<void> ChatListStore::draftWritesSettled(QString chatId) {
    const auto queue = m_draftWrites.constFind(chatId);
    if (m_disposed || queue == m_draftWrites.constEnd() || queue->finished >= queue->queued)
        co_return;
    co_await SettleAwaiter(this, chatId, queue->queued);
}

std::optional<std::int64_t> ChatListStore::spentDraftRevision(const QString &chatId) const {
    const auto spent = m_spentDrafts.constFind(chatId);
    if (spent == m_spentDrafts.constEnd())
        return std::nullopt;
    return *spent;
}

void ChatListStore::noteSpent(const QString &chatId, std::int64_t revision) {
    const auto spent = m_spentDrafts.find(chatId);
    if (spent == m_spentDrafts.end())
        m_spentDrafts.insert(chatId, revision);
    else if (*spent < revision)
        *spent = revision;
}

// The row rules that the intake, command and cache paths share.

ChatListItem ChatListStore::withFresherDraft(ChatListItem arriving) const {
    const ChatListItem *listed = m_rows.find(arriving.id());
    if (listed && arriving.draftRevision() < listed->draftRevision()) {
        const ChatListItem &local = *listed;
        ChatListItem::Changes changes;
        changes.draftRevision = local.draftRevision();
        if (local.draft())
            changes.draft = local.draft();
        else
            changes.clearDraft = true;
        return arriving.copyWith(changes);
    }
    return withoutSpentDraft(std::move(arriving));
}

ChatListItem ChatListStore::withoutSpentDraft(ChatListItem row) const {
    const auto spent = m_spentDrafts.constFind(row.id());
    if (spent == m_spentDrafts.constEnd() || !row.draft() || *spent < row.draftRevision())
        return row;
    ChatListItem::Changes changes;
    changes.clearDraft = true;
    return row.copyWith(changes);
}

ChatListItem ChatListStore::withSpentMark(const ChatListItem &row) const {
    const auto spent = m_spentDrafts.constFind(row.id());
    if (spent == m_spentDrafts.constEnd() || *spent < row.draftRevision() || row.json().empty())
        return row;
    Json marked = row.json();
    marked["draftSpentRevision"] = *spent;
    ChatListItem::Changes changes;
    changes.json = std::move(marked);
    return row.copyWith(changes);
}

void ChatListStore::noteSpentFromCache(const ChatListItem &row) {
    if (const auto spent = row.draftSpentRevision())
        noteSpent(row.id(), *spent);
}

} // namespace velmorix
