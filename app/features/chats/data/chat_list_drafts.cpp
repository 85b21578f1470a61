/*
 * Saves and clears chat drafts, one write at a time per chat, and keeps old draft text from
 * returning to the rows. Each write waits for the one queued before it, shows its change, then
 * sends it with the row's draft revision. Serial numbers let `writesSettled` wait for the writes
 * queued so far. Cleared revisions are remembered as spent, and the row rules at the end use them
 * on rows that arrive, are restored or come from the cache.
 */
#include "chat_list_drafts.h"

#include "features/chats/data/chat_list_context.h"
#include "features/chats/data/chats_api.h"

#include <QPointer>

#include <algorithm>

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

// Parks a waiting coroutine in its chat's queue until the write with the given serial ends or the
// waiters are released. It suspends unconditionally, so `writesSettled` has to check beforehand
// that something is still running; otherwise nothing might wake it.
class ChatListDrafts::SettleAwaiter {
public:
    SettleAwaiter(ChatListDrafts *drafts, QString chatId, quint64 serial)
        : m_drafts(drafts)
        , m_chatId(std::move(chatId))
        , m_serial(serial) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        m_drafts->m_queues[m_chatId].waiters.push_back(SettleWaiter{m_serial, handle});
    }
    void await_resume() const noexcept {}

private:
    ChatListDrafts *m_drafts;
    QString m_chatId;
    quint64 m_serial;
};

ChatListDrafts::ChatListDrafts(ChatListContext &context, ChatOwnRows &ownRows)
    : m_context(context)
    , m_ownRows(ownRows) {
}

QCoro::Task<std::optional<QString>>
ChatListDrafts::save(QString chatId, std::optional<QString> replyTo, QString text) {
    return queueWrite(std::move(chatId), true, std::move(replyTo), std::move(text));
}

QCoro::Task<std::optional<QString>> ChatListDrafts::clearDraft(QString chatId) {
    return queueWrite(std::move(chatId), false, std::nullopt, QString());
}

// Chains the write to the chat's tail and becomes the new tail. With three saves queued, the third
// waits for the second even if that one fails, since the tail swallows failures while `run` still
// hands them to the caller. The queue is looked up anew at each step because starting a write can
// change `m_queues`.
QCoro::Task<std::optional<QString>>
ChatListDrafts::queueWrite(QString chatId, bool save, std::optional<QString> reply, QString text) {
    const SharedResult<void> previous = m_queues[chatId].tail;
    const quint64 serial = ++m_queues[chatId].queued;
    const SharedResult<std::optional<QString>> run = SharedResult<std::optional<QString>>::start(
        runWrite(previous, chatId, serial, save, std::move(reply), std::move(text)));
    // The write may have run to its end already; the queue entry stays.
    m_queues[chatId].tail = SharedResult<void>::start(absorbed(run));
    co_return co_await run;
}

QCoro::Task<std::optional<QString>>
ChatListDrafts::runWrite(SharedResult<void> previous, QString chatId, quint64 serial, bool save,
                         std::optional<QString> reply, QString text) {
    QPointer<ChatListDrafts> self(this);
    // The first write of a chat has no predecessor to wait for.
    if (previous.isValid())
        co_await previous;
    if (!self)
        co_return std::nullopt;
    std::optional<QString> result;
    try {
        auto running = write(chatId, save, std::move(reply), std::move(text));
        result = co_await std::move(running);
    } catch (...) {
        // A failed write counts as finished too, or coroutines waiting for its serial would stay
        // parked.
        if (self)
            writeFinished(chatId, serial);
        throw;
    }
    if (self)
        writeFinished(chatId, serial);
    co_return result;
}

QCoro::Task<std::optional<QString>>
ChatListDrafts::write(QString chatId, bool save, std::optional<QString> reply, QString text) {
    if (m_context.disposed())
        co_return std::nullopt;
    const std::optional<QString> tok = m_context.token();
    if (!tok)
        co_return sessionExpired;
    // The row is read when the write's turn comes, not when it was queued. If the first save goes
    // out with revision 4 and its answer puts 5 in the row, the second goes out with 5.
    const std::optional<ChatListItem> row = m_context.byId(chatId);
    if (!row)
        co_return std::nullopt;
    QPointer<ChatListDrafts> self(this);
    const int generation = m_context.generation();
    const std::int64_t revision = row->draftRevision();
    ChatListItem::Changes changes;
    if (save) {
        changes.draft = ChatDraft{revision, text, reply, m_context.now()};
    } else {
        // Marked before the request, so a page that arrives during the wait with this revision
        // cannot bring the text back.
        noteSpent(chatId, revision);
        changes.clearDraft = true;
    }
    m_ownRows.putOwnRow(row->copyWith(changes));
    try {
        const QString commandId = m_context.commandId();
        ChatsApi *api = m_context.api();
        auto request = save ? api->saveDraft(*tok, chatId, commandId, revision, text, reply)
                            : api->clearDraft(*tok, chatId, commandId, revision);
        const ChatListItem answer = co_await std::move(request);
        if (!self || m_context.outdated(generation))
            co_return std::nullopt;
        m_ownRows.putAnswerIfNotStale(answer);
        co_return std::nullopt;
    } catch (const ChatsSessionInvalidException &) {
        if (self && !m_context.outdated(generation))
            m_ownRows.rollBackTo(*row);
        if (self)
            m_context.revalidate();
        co_return sessionExpired;
    } catch (const ChatsApiException &) {
        // The row is rolled back but the caller gets none, as on success: a refused draft write
        // shows no text.
        if (self && !m_context.outdated(generation))
            m_ownRows.rollBackTo(*row);
        co_return std::nullopt;
    }
}

// Wakes the waiters whose serial is reached. When write 2 of 3 ends, a waiter for 2 goes on and
// one for 3 stays. Handles leave the queue before being resumed, so none is resumed twice.
void ChatListDrafts::writeFinished(const QString &chatId, quint64 serial) {
    const auto queue = m_queues.find(chatId);
    if (queue == m_queues.end())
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

// Wakes all waiters whether or not their writes ended, so a return from `writesSettled` alone does
// not prove that the writes are done. Handles are gathered first because a resumed coroutine may
// change the queues being walked.
void ChatListDrafts::releaseWaiters() {
    std::vector<std::coroutine_handle<>> ready;
    for (Queue &queue : m_queues) {
        for (const SettleWaiter &waiter : queue.waiters)
            ready.push_back(waiter.handle);
        queue.waiters.clear();
    }
    for (std::coroutine_handle<> handle : ready)
        handle.resume();
}

// Waits for the writes queued at the time of the call; later ones do not prolong it. Returns at
// once after disposal or when nothing is outstanding.
QCoro::Task<void> ChatListDrafts::writesSettled(QString chatId) {
    const auto queue = m_queues.constFind(chatId);
    if (m_context.disposed() || queue == m_queues.constEnd() || queue->finished >= queue->queued)
        co_return;
    co_await SettleAwaiter(this, chatId, queue->queued);
}

std::optional<std::int64_t> ChatListDrafts::spentRevision(const QString &chatId) const {
    const auto spent = m_spent.constFind(chatId);
    if (spent == m_spent.constEnd())
        return std::nullopt;
    return *spent;
}

// Keeps the highest revision: after 5, noting 3 changes nothing.
void ChatListDrafts::noteSpent(const QString &chatId, std::int64_t revision) {
    const auto spent = m_spent.find(chatId);
    if (spent == m_spent.end())
        m_spent.insert(chatId, revision);
    else if (*spent < revision)
        *spent = revision;
}

// The row rules that the intake, command and cache paths share.

ChatListItem ChatListDrafts::withFresherDraft(ChatListItem arriving) const {
    // When the listed draft is newer, the arriving row keeps its other fields but takes that
    // draft. Listed at 7 and arriving at 6 gives the draft and revision of 7; equal revisions take
    // the arriving draft, unless it is spent.
    const ChatListItem *listed = m_context.rows.find(arriving.id());
    if (listed && arriving.draftRevision() < listed->draftRevision()) {
        const ChatListItem &local = *listed;
        ChatListItem::Changes changes;
        // Carried over even when there is no draft, so the next stale row still compares as older.
        changes.draftRevision = local.draftRevision();
        if (local.draft())
            changes.draft = local.draft();
        else
            changes.clearDraft = true;
        return arriving.copyWith(changes);
    }
    return withoutSpentDraft(std::move(arriving));
}

// With 5 spent, a draft at revision 5 or below is removed, while one at 6 was written later and
// stays.
ChatListItem ChatListDrafts::withoutSpentDraft(ChatListItem row) const {
    const auto spent = m_spent.constFind(row.id());
    if (spent == m_spent.constEnd() || !row.draft() || *spent < row.draftRevision())
        return row;
    ChatListItem::Changes changes;
    changes.clearDraft = true;
    return row.copyWith(changes);
}

// Puts the spent revision into the row's JSON so the mark can travel with it. A row with a newer
// draft revision, or without JSON to carry the mark, is returned unchanged.
ChatListItem ChatListDrafts::withSpentMark(const ChatListItem &row) const {
    const auto spent = m_spent.constFind(row.id());
    if (spent == m_spent.constEnd() || *spent < row.draftRevision() || row.json().empty())
        return row;
    Json marked = row.json();
    marked["draftSpentRevision"] = *spent;
    ChatListItem::Changes changes;
    changes.json = std::move(marked);
    return row.copyWith(changes);
}

// Takes the mark back from a cached row; a higher one already noted wins.
void ChatListDrafts::noteSpentFromCache(const ChatListItem &row) {
    if (const auto spent = row.draftSpentRevision())
        noteSpent(row.id(), *spent);
}

} // namespace velmorix
