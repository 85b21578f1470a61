/*
 * Keeps two paged lists of attachments for one chat and reports every visible change through one
 * signal. The public loads go through read, which joins a read already running for the tab, and
 * then run, which asks for a page and folds it into the tab. Drops and realtime deletions take
 * entries out at once and remember their ids, so pages that arrive later are filtered against
 * them. Losing the chat or disposing the store makes an answer still on its way count for nothing.
 */
#include "chat_attachment_store.h"

#include "features/realtime/realtime_connection.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmorix {

// An unset optional means the field stays as it is, so emptying the cursor or the error needs its
// own flag. The flag wins: with clearCursor set, a cursor given in the same changes is ignored.
CatalogueTab CatalogueTab::copyWith(const Changes &changes) const {
    CatalogueTab tab = *this;
    if (changes.items)
        tab.items = *changes.items;
    if (changes.clearCursor)
        tab.cursor.reset();
    else if (changes.cursor)
        tab.cursor = changes.cursor;
    if (changes.loading)
        tab.loading = *changes.loading;
    if (changes.loadingMore)
        tab.loadingMore = *changes.loadingMore;
    if (changes.clearError)
        tab.error.reset();
    else if (changes.error)
        tab.error = changes.error;
    if (changes.asked)
        tab.asked = *changes.asked;
    return tab;
}

ChatAttachmentStore::ChatAttachmentStore(QString chatId, ChatsApi *api, Callback onLost,
                                         Callback revalidate, RealtimeConnection *realtime,
                                         TokenGetter token, QObject *parent)
    : QObject(parent)
    , m_chatId(std::move(chatId))
    , m_api(api)
    , m_onLost(std::move(onLost))
    , m_revalidate(std::move(revalidate))
    , m_token(std::move(token)) {
    // Both tabs must exist from the start, because tab() reads with at(), which throws for a
    // missing key.
    m_tabs[ChatAttachmentCategory::media] = {};
    m_tabs[ChatAttachmentCategory::files] = {};
    // Without a connection the store still pages, but deletions reach it only through dropMessage.
    if (realtime)
        m_events = connect(realtime, &RealtimeConnection::eventReceived, this,
                           &ChatAttachmentStore::onEvent);
}

ChatAttachmentStore::~ChatAttachmentStore() = default;

const CatalogueTab &ChatAttachmentStore::tab(ChatAttachmentCategory category) const {
    return m_tabs.at(category);
}

void ChatAttachmentStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

void ChatAttachmentStore::setTab(ChatAttachmentCategory category,
                                 const CatalogueTab::Changes &changes) {
    m_tabs[category] = m_tabs[category].copyWith(changes);
}

QCoro::Task<void> ChatAttachmentStore::open(ChatAttachmentCategory category) {
    const CatalogueTab &current = tab(category);
    // The asked flag is set before the request leaves, so opening again during the first read
    // returns a finished task instead of waiting for that read. After an error the tab starts over
    // from the first page.
    if (current.asked && !current.error)
        return []() -> QCoro::Task<void> { co_return; }();
    return read(category, true);
}

QCoro::Task<void> ChatAttachmentStore::loadMore(ChatAttachmentCategory category) {
    const CatalogueTab &current = tab(category);
    // A missing cursor means that no page was read yet or that the last one was reached. A failed
    // read leaves the cursor alone, so the same page can be asked for again.
    if (!current.cursor || current.loading || current.loadingMore)
        return []() -> QCoro::Task<void> { co_return; }();
    return read(category, false);
}

QCoro::Task<void> ChatAttachmentStore::retry(ChatAttachmentCategory category) {
    return read(category, tab(category).items.empty());
}

QCoro::Task<void> ChatAttachmentStore::read(ChatAttachmentCategory category, bool first) {
    if (m_lost)
        co_return;
    // A caller that finds a read running waits for it and sends nothing of its own, even if it
    // wanted the other kind of page.
    const auto running = m_reads.find(category);
    if (running != m_reads.end() && !running->second.isFinished()) {
        SharedResult<void> joined = running->second;
        co_await joined;
        co_return;
    }
    SharedResult<void> started = SharedResult<void>::start(run(category, first));
    // A read that ended at once, for example for want of a token, leaves nothing to join. Finished
    // results may stay in the map; the test above passes over them and the next stored read
    // replaces them.
    if (!started.isFinished())
        m_reads[category] = started;
    co_await started;
}

QCoro::Task<void> ChatAttachmentStore::run(ChatAttachmentCategory category, bool first) {
    const std::optional<QString> tok = m_token ? m_token() : std::nullopt;
    // Leaving before any state changes keeps the tab unasked, so a later open tries again.
    if (!tok)
        co_return;
    QPointer<ChatAttachmentStore> self(this);
    const std::optional<QString> cursor = first ? std::nullopt : tab(category).cursor;
    CatalogueTab::Changes starting;
    starting.loading = first;
    starting.loadingMore = !first;
    starting.clearError = true;
    starting.asked = true;
    setTab(category, starting);
    notify();
    try {
        auto request = m_api->attachments(*tok, category, m_chatId, cursor);
        ChatAttachmentPage page = co_await std::move(request);
        // The store may have been destroyed during the wait, so the pointer is tested before any
        // member. After a loss the tabs were emptied, and writing the page would fill them again.
        if (!self || m_disposed || m_lost)
            co_return;
        // The items are copied after the wait, not before it, so entries dropped during the
        // request do not come back. A first page replaces the list.
        std::vector<ChatAttachmentEntry> items =
            first ? std::vector<ChatAttachmentEntry>() : tab(category).items;
        QSet<QString> listed;
        for (const ChatAttachmentEntry &entry : items)
            listed.insert(entry.attachmentId);
        for (ChatAttachmentEntry &entry : page.items) {
            // A page can still name something dropped here, or overlap what is listed. With a and
            // b listed, a page of b, c and c adds only c, once.
            if (m_droppedAttachments.contains(entry.attachmentId) ||
                m_droppedMessages.contains(entry.messageId) || listed.contains(entry.attachmentId))
                continue;
            listed.insert(entry.attachmentId);
            items.push_back(std::move(entry));
        }
        CatalogueTab::Changes done;
        done.items = std::move(items);
        // The last page must clear the cursor explicitly: leaving it unset would keep the old one,
        // and loadMore would ask for the same page again.
        if (page.nextCursor)
            done.cursor = page.nextCursor;
        else
            done.clearCursor = true;
        done.loading = false;
        done.loadingMore = false;
        done.clearError = true;
        setTab(category, done);
        notify();
    } catch (const ChatsSessionInvalidException &) {
        if (!self || m_disposed || m_lost)
            co_return;
        CatalogueTab::Changes stopped;
        stopped.loading = false;
        stopped.loadingMore = false;
        setTab(category, stopped);
        notify();
        // The tab has stopped loading by now, and no error is stored: the session is left to the
        // callback.
        if (m_revalidate)
            m_revalidate();
    } catch (const ChatsApiException &e) {
        if (!self || m_disposed || m_lost)
            co_return;
        // This answer concerns the chat and not the page, so it ends both tabs instead of showing
        // an error in one.
        if (e.code() == u"chat_not_found"_s) {
            lost();
            co_return;
        }
        CatalogueTab::Changes failed;
        failed.loading = false;
        failed.loadingMore = false;
        // Items and cursor stay as they were, so a retry of a tab with items goes on where it
        // stopped.
        failed.error = e.message();
        setTab(category, failed);
        notify();
    }
}

void ChatAttachmentStore::removeWhere(
    const std::function<bool(const ChatAttachmentEntry &)> &gone) {
    bool changedAny = false;
    for (auto &[category, tab] : m_tabs) {
        const std::size_t before = tab.items.size();
        std::erase_if(tab.items, gone);
        changedAny = changedAny || tab.items.size() != before;
    }
    if (changedAny)
        notify();
}

void ChatAttachmentStore::drop(const QString &attachmentId) {
    // The id is remembered before the rows go, so a page still being read cannot bring the entry
    // back. Neither set is emptied again, not even by forget.
    m_droppedAttachments.insert(attachmentId);
    removeWhere([&](const ChatAttachmentEntry &e) { return e.attachmentId == attachmentId; });
}

void ChatAttachmentStore::dropMessage(const QString &messageId) {
    m_droppedMessages.insert(messageId);
    removeWhere([&](const ChatAttachmentEntry &e) { return e.messageId == messageId; });
}

void ChatAttachmentStore::onEvent(const SocketEvent &event) {
    if (m_disposed || m_lost || event.scopeType() != u"chat"_s || event.scopeId() != m_chatId ||
        event.type() != u"message.updated"_s)
        return;
    const Json *message = findField(event.data(), "message");
    if (!message || !message->is_object())
        return;
    const std::optional<QString> id = stringField(*message, "id");
    // Only a string marks a deletion. An ordinary edit, with the field absent or null, changes
    // nothing here.
    const Json *deletedAt = findField(*message, "deletedAt");
    if (id && deletedAt && deletedAt->is_string())
        dropMessage(*id);
}

void ChatAttachmentStore::lost() {
    if (m_lost)
        return;
    // Set before anything is announced: a listener that calls lost again returns at once, and one
    // that asks for a page gets none.
    m_lost = true;
    forget();
    if (m_onLost)
        m_onLost();
}

void ChatAttachmentStore::forget() {
    m_tabs[ChatAttachmentCategory::media] = {};
    m_tabs[ChatAttachmentCategory::files] = {};
    notify();
}

void ChatAttachmentStore::dispose() {
    if (m_disposed)
        return;
    // From here notify is silent and running reads drop their answers; disconnecting also stops
    // the events.
    m_disposed = true;
    disconnect(m_events);
}

} // namespace velmorix
