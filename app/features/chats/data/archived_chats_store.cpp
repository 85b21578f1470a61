/*
 * Fetches the archive page by page: a refresh replaces the rows, a further page is appended
 * without repeats. Both requests remember a generation number that only a refresh raises, so a new
 * refresh makes the answer of an earlier request count for nothing. A request that is still
 * current when it ends clears the busy flag and notifies; a superseded one leaves both to its
 * successor.
 */
#include "archived_chats_store.h"

#include <QPointer>
#include <QSet>

namespace velmorix {

ArchivedChatsStore::ArchivedChatsStore(ChatsApi *api, TokenGetter token, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_token(std::move(token)) {
}

void ArchivedChatsStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

QCoro::Task<void> ArchivedChatsStore::refresh() {
    const std::optional<QString> tok = m_token ? m_token() : std::nullopt;
    if (!tok || m_disposed)
        co_return;
    QPointer<ArchivedChatsStore> self(this);
    const int generation = ++m_generation;
    // `self` is tested first: the store may be destroyed during the wait, and its members must not
    // be read then.
    const auto current = [&] { return self && !m_disposed && m_generation == generation; };
    m_busy = true;
    m_phase = ArchivePhase::loading;
    m_error.reset();
    notify();
    try {
        auto request = m_api->list(*tok, true);
        ChatListPage page = co_await std::move(request);
        if (!current())
            co_return;
        m_items = std::move(page.items);
        m_nextCursor = std::move(page.nextCursor);
        m_phase = ArchivePhase::ready;
    } catch (const ChatsApiException &e) {
        if (!current())
            co_return;
        m_error = e.message();
        m_phase = ArchivePhase::failed;
    } catch (...) {
        // Other failures go on to the caller, but busy is cleared first, or loadMore would refuse
        // to run until another refresh.
        if (current()) {
            m_busy = false;
            notify();
        }
        throw;
    }
    m_busy = false;
    notify();
}

QCoro::Task<void> ArchivedChatsStore::loadMore() {
    const std::optional<QString> tok = m_token ? m_token() : std::nullopt;
    if (!tok || !m_nextCursor || m_busy || m_disposed)
        co_return;
    QPointer<ArchivedChatsStore> self(this);
    // Read but not raised: a page started at generation 4 is dropped once a refresh makes it 5.
    const int generation = m_generation;
    const auto current = [&] { return self && !m_disposed && m_generation == generation; };
    m_busy = true;
    notify();
    try {
        auto request = m_api->list(*tok, true, m_nextCursor);
        ChatListPage page = co_await std::move(request);
        if (!current())
            co_return;
        QSet<QString> shown;
        for (const ChatListItem &row : m_items)
            shown.insert(row.id());
        // A chat that moved between pages is shown once.
        for (ChatListItem &row : page.items)
            if (!shown.contains(row.id())) {
                // Noted at once, so a repeat within the same page is dropped too.
                shown.insert(row.id());
                m_items.push_back(std::move(row));
            }
        m_nextCursor = std::move(page.nextCursor);
    } catch (const ChatsApiException &e) {
        if (!current())
            co_return;
        // Rows, cursor and phase stay as they were, so the same page can be asked for again.
        m_error = e.message();
    } catch (...) {
        if (current()) {
            m_busy = false;
            notify();
        }
        throw;
    }
    m_busy = false;
    notify();
}

void ArchivedChatsStore::forget(const QString &chatId) {
    std::erase_if(m_items, [&](const ChatListItem &row) { return row.id() == chatId; });
    notify();
}

} // namespace velmorix
