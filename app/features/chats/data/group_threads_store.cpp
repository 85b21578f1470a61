/*
 * Pages a group's threads from the backend into two sections, open and closed, that share one
 * reading routine. Each public load picks a section and whether to start over; `read` then checks
 * that a request makes sense, asks for the page and writes the outcome back into that section. A
 * signal goes out when a read starts and again when it settles, so a view can redraw from the
 * section's flags.
 */
#include "group_threads_store.h"

#include <QPointer>

namespace velmorix {

GroupThreadsStore::GroupThreadsStore(ChatsApi *api, QString chatId, TokenGetter token,
                                     QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_chatId(std::move(chatId))
    , m_token(std::move(token)) {
}

void GroupThreadsStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

QCoro::Task<void> GroupThreadsStore::load() {
    return read(&m_active, true);
}

QCoro::Task<void> GroupThreadsStore::loadMore() {
    return read(&m_active, false);
}

// A failed first read leaves `loaded` false, so the next call asks for the first page again.
QCoro::Task<void> GroupThreadsStore::loadArchive() {
    return read(&m_archive, !m_archive.loaded);
}

QCoro::Task<void> GroupThreadsStore::read(ThreadSection *section, bool first) {
    if (section->loading || (!first && !section->nextCursor))
        co_return;
    const std::optional<QString> tok = m_token ? m_token() : std::nullopt;
    if (!tok)
        co_return;
    QPointer<GroupThreadsStore> self(this);
    section->loading = true;
    section->error.reset();
    notify();
    try {
        auto request = m_api->threads(*tok, m_chatId, section->archived,
                                      first ? std::nullopt : section->nextCursor);
        ThreadPage page = co_await std::move(request);
        // The sections live in the store: nothing is left to touch once it is gone.
        if (!self)
            co_return;
        section->loading = false;
        if (m_disposed)
            co_return;
        // Old rows go only once the new first page is here, so a failed refresh keeps them.
        if (first)
            section->items.clear();
        for (ChatListItem &row : page.items)
            section->items.push_back(std::move(row));
        section->nextCursor = std::move(page.nextCursor);
        section->loaded = true;
        notify();
    } catch (const ChatsApiException &e) {
        if (!self)
            co_return;
        section->loading = false;
        if (!m_disposed)
            section->error = e.message();
        notify();
    } catch (...) {
        if (self) {
            section->loading = false;
            notify();
        }
        throw;
    }
}

} // namespace velmorix
