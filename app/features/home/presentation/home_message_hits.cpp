/*
 * Joins the results of a message search store with chat titles and author names into one list for
 * the view. The getters cache nothing and read the stores when called. A change in the search, the
 * chat list or the directory is relayed as the one changed signal, after which the view reads
 * again. Asking, paging and retrying are forwarded to the search store until dispose has run.
 */
#include "features/home/presentation/home_message_hits.h"

#include "core/async.h"

using namespace Qt::StringLiterals;

namespace velmorix {

HomeMessageHits::HomeMessageHits(std::unique_ptr<MessageSearchStore> search, QObject *parent)
    : QObject(parent)
    , m_search(std::move(search)) {
    // A null store is accepted: the getters then report an empty, idle state and the actions do
    // nothing.
    if (m_search)
        connect(m_search.get(), &MessageSearchStore::changed, this, &HomeMessageHits::changed);
}

HomeMessageHits::~HomeMessageHits() {
    dispose();
}

void HomeMessageHits::setChats(ChatListStore *chats) {
    if (m_chats == chats)
        return;
    // Otherwise the previous list would go on raising changed here.
    disconnect(m_chatsConnection);
    m_chats = chats;
    // Titles follow the list: a hit's chat may load after the hit.
    if (chats)
        m_chatsConnection =
            connect(chats, &ChatListStore::changed, this, &HomeMessageHits::changed);
    Q_EMIT changed();
}

void HomeMessageHits::setDirectory(UserDirectoryStore *directory) {
    if (m_directory == directory)
        return;
    disconnect(m_directoryConnection);
    m_directory = directory;
    if (directory)
        m_directoryConnection =
            connect(directory, &UserDirectoryStore::changed, this, &HomeMessageHits::changed);
    Q_EMIT changed();
}

QVariantList HomeMessageHits::hits() const {
    QVariantList list;
    if (!m_search)
        return list;
    for (const MessageSearchResult &hit : m_search->results()) {
        QVariantList ranges;
        // The explicit QVariant keeps the pairs nested. Appending a bare QVariantList would splice
        // its items in, so a range 3 to 7 would add 3 and 7 instead of [3, 7].
        for (const SnippetHighlight &range : hit.snippet.highlights)
            ranges.append(QVariant(QVariantList{qint64(range.start), qint64(range.end)}));
        const std::optional<ChatListItem> chat = m_chats ? m_chats->byId(hit.chatId) : std::nullopt;
        QString author;
        if (hit.senderId && m_directory)
            if (const std::optional<WorkspaceUser> user = m_directory->user(*hit.senderId))
                author = user->title();
        list.append(QVariantMap{
            {u"chatId"_s, hit.chatId},
            {u"messageId"_s, hit.messageId},
            {u"createdAt"_s, QDateTime::fromMSecsSinceEpoch(toEpochMillis(hit.createdAt), Qt::UTC)},
            {u"text"_s, hit.snippet.text},
            {u"highlights"_s, ranges},
            {u"title"_s, chat ? chat->title() : u"Чат"_s},
            {u"secondPart"_s, author},
        });
    }
    return list;
}

bool HomeMessageHits::busy() const {
    return m_search &&
           (m_search->phase() == MessageSearchPhase::searching || m_search->loadingMore());
}

QString HomeMessageHits::failure() const {
    return m_search ? m_search->error().value_or(QString()) : QString();
}

bool HomeMessageHits::hasMore() const {
    return m_search && m_search->hasMore();
}

bool HomeMessageHits::shown() const {
    // A finished search with no results and no error text hides the block.
    return m_search && (!m_search->results().empty() || busy() || !failure().isEmpty());
}

void HomeMessageHits::ask(const QString &text) {
    if (!m_disposed && m_search)
        m_search->ask(text);
}

void HomeMessageHits::loadMore() {
    if (!m_disposed && m_search)
        fireAndForget(m_search->loadMore(), u"more message hits"_s);
}

void HomeMessageHits::retry() {
    if (!m_disposed && m_search)
        fireAndForget(m_search->retry(), u"message search retry"_s);
}

void HomeMessageHits::dispose() {
    if (m_disposed)
        return;
    // Set before the store is disposed, so a call that a listener makes during that step is
    // already ignored.
    m_disposed = true;
    disconnect(m_chatsConnection);
    disconnect(m_directoryConnection);
    if (m_search)
        m_search->dispose();
}

} // namespace velmorix
