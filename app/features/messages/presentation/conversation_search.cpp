/*
 * Runs the in-chat search: typed text goes to the store, the store's change signal comes back
 * through onStoreChanged, and stepping picks a hit and brings its message into view. A hit that is
 * already loaded is opened at once; otherwise bringIn waits for the messages around it and goes on
 * only if the scroll generation is still the one it started with. The cursor counts into the list
 * from hits() and is -1 while no hit is chosen.
 */
#include "conversation_search.h"

#include "core/async.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace velmorix {

// Twelve hits with cursor 2 and more on the server give "3/12+"; with cursor -1 they give "12+".
QString searchCounter(MessageSearchPhase phase, int hits, const QString &query, int cursor,
                      bool hasMore) {
    if (phase == MessageSearchPhase::searching)
        return QStringLiteral("…");
    if (phase == MessageSearchPhase::failed)
        return {};
    if (hits == 0)
        return query.trimmed().size() >= 2 ? QStringLiteral("0") : QString();
    QString counter = QString::number(hits);
    if (cursor >= 0)
        counter = QString::number(cursor + 1) + u'/' + counter;
    if (hasMore)
        counter += u'+';
    return counter;
}

ConversationSearch::ConversationSearch(ConversationSearchHost host, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host)) {
}

ConversationSearch::~ConversationSearch() {
    dispose();
}

QString ConversationSearch::counter() const {
    if (!m_store)
        return {};
    return searchCounter(m_store->phase(), int(m_store->results().size()), m_store->query().text,
                         m_index, m_store->hasMore());
}

QString ConversationSearch::failure() const {
    return m_store && m_store->error() ? *m_store->error() : QString();
}

std::vector<MessageSearchResult> ConversationSearch::hits() const {
    if (!m_store)
        return {};
    std::vector<MessageSearchResult> sorted = m_store->results();
    // Hits of the same time keep the store's order, so the cursor means the same hit on each call
    // while the results stay as they are.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MessageSearchResult &a, const MessageSearchResult &b) {
                         return a.createdAt > b.createdAt;
                     });
    return sorted;
}

void ConversationSearch::toggle() {
    if (m_disposed)
        return;
    m_open = !m_open;
    if (m_open) {
        // The store outlives closing and is reused by the next opening; if none could be made, the
        // next opening tries again.
        if (!m_store && m_host.makeStore) {
            MessageSearchQuery initial{QString(), m_host.chatId ? m_host.chatId() : QString()};
            m_store = m_host.makeStore(std::move(initial));
            if (m_store) {
                // Noted before the first change signal, so that signal does not pass for a new
                // query.
                m_seenQuery = m_store->query();
                connect(m_store.get(), &MessageSearchStore::changed, this,
                        &ConversationSearch::onStoreChanged);
            }
        }
        QTimer::singleShot(0, this, [this] {
            if (m_open && !m_disposed)
                Q_EMIT focusRequested();
        });
    } else {
        m_text.clear();
        if (m_store)
            m_store->ask(QString());
        m_index = -1;
        if (m_host.stopJump)
            m_host.stopJump();
    }
    Q_EMIT changed();
}

void ConversationSearch::ask(const QString &text) {
    if (m_disposed || text == m_text)
        return;
    m_text = text;
    if (m_store)
        m_store->ask(text);
    Q_EMIT changed();
}

void ConversationSearch::onStoreChanged() {
    if (m_disposed)
        return;
    // A cursor is only valid for the hits of one query. Changes that keep the query, such as a
    // further page, leave it alone.
    if (m_store && m_seenQuery != m_store->query()) {
        m_seenQuery = m_store->query();
        m_index = -1;
        if (m_host.stopJump)
            m_host.stopJump();
    }
    Q_EMIT changed();
}

void ConversationSearch::step(int by) {
    const std::vector<MessageSearchResult> found = hits();
    if (m_disposed || found.empty())
        return;
    // From -1 a step either way lands on 0, the newest hit.
    int next = std::max(0, m_index + by);
    // With 20 hits and the cursor at 19, a step of +1 asks for the next page and stays at 19; a
    // later step moves on once more hits are there.
    if (next >= int(found.size())) {
        if (m_store->hasMore())
            fireAndForget(m_store->loadMore(), QStringLiteral("search page"));
        next = int(found.size()) - 1;
    }
    m_index = next;
    Q_EMIT changed();
    goToMatch(found[std::size_t(next)].messageId);
}

void ConversationSearch::retry() {
    if (m_store && !m_disposed)
        fireAndForget(m_store->retry(), QStringLiteral("search retry"));
}

void ConversationSearch::goToMatch(const QString &messageId) {
    if (m_disposed)
        return;
    const int generation = m_host.stopJump ? m_host.stopJump() : 0;
    if (m_host.isLoaded && m_host.isLoaded(messageId)) {
        if (m_host.openOriginal)
            m_host.openOriginal(messageId);
        return;
    }
    fireAndForget(bringIn(messageId, generation), QStringLiteral("search jump"));
}

QCoro::Task<void> ConversationSearch::bringIn(QString messageId, int generation) {
    QPointer<ConversationSearch> guard(this);
    if (!m_host.loadAround)
        co_return;
    const bool loaded = co_await m_host.loadAround(messageId);
    // The guard comes first, since no member may be read once the object is gone. Another
    // generation means a later step, a new query or closing has taken over.
    if (!guard || m_disposed || !m_host.scrollGeneration || m_host.scrollGeneration() != generation)
        co_return;
    if (loaded && m_host.openOriginal)
        m_host.openOriginal(messageId);
    else if (!loaded && m_host.openContext)
        m_host.openContext(messageId);
}

void ConversationSearch::dispose() {
    if (m_disposed)
        return;
    // Set first, so a repeated call, such as the destructor's, returns early.
    m_disposed = true;
    if (m_store) {
        disconnect(m_store.get(), nullptr, this, nullptr);
        m_store->dispose();
    }
}

} // namespace velmorix
