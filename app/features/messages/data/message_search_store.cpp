/*
 * Runs a message search behind a debounce timer and publishes phase, hits, error and cursor
 * through `changed`. ask and retry raise m_generation; a search remembers the number it began with
 * and drops its answer when the number has moved on, so a slow answer to "he" cannot overwrite the
 * hits for "hello". A first page replaces the hits, while loadMore merges into them and is refused
 * unless the phase is ready and a cursor is held. After dispose, late answers change nothing.
 */
#include "message_search_store.h"

#include "core/async.h"
#include "features/messages/data/messages_api.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmorix {

MessageSearchStore::MessageSearchStore(MessagesApi *api, TokenGetter sessionToken,
                                       MessageSearchQuery initial,
                                       std::chrono::milliseconds debounce, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_sessionToken(std::move(sessionToken))
    , m_query(std::move(initial)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(debounce);
    // The generation is read when the timer fires, not when it was started, so it belongs to the
    // latest query.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!m_disposed)
            fireAndForget(run(m_generation), u"[search] search"_s);
    });
}

void MessageSearchStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

void MessageSearchStore::ask(const QString &text) {
    // Compares the text as typed: going from "ab" to "ab " starts a new search although run trims
    // both to "ab".
    MessageSearchQuery next = m_query.withText(text);
    if (m_disposed || next == m_query)
        return;
    m_query = std::move(next);
    ++m_generation;
    m_timer.stop();
    m_nextCursor.reset();
    m_error.reset();
    // A page of the old query may still be on its way; its answer is
    // dropped, and paging belongs to the new query from now on.
    m_loadingMore = false;
    if (m_query.isSearchable()) {
        // The previous hits stay visible until the answer.
        m_phase = MessageSearchPhase::searching;
        notify();
        m_timer.start();
        return;
    }
    m_results.clear();
    m_phase = MessageSearchPhase::idle;
    notify();
}

QCoro::Task<void> MessageSearchStore::run(std::uint64_t generation) {
    const auto token = m_sessionToken ? m_sessionToken() : std::nullopt;
    if (!token)
        co_return;
    QPointer<MessageSearchStore> guard(this);
    std::optional<QString> failure;
    try {
        auto request = m_api->search(m_query.chatId, m_query.text.trimmed(), *token);
        MessageSearchPage page = co_await std::move(request);
        // The guard comes first: if the store was destroyed during the await, reading m_disposed
        // or m_generation would touch freed memory.
        if (!guard || m_disposed || generation != m_generation)
            co_return;
        m_results = std::move(page.results);
        m_nextCursor = std::move(page.nextCursor);
        m_phase = MessageSearchPhase::ready;
        m_error.reset();
        notify();
        co_return;
    } catch (const MessagesApiException &e) {
        failure = e.message();
    }
    if (!guard || m_disposed || generation != m_generation)
        co_return;
    m_error = failure;
    m_results.clear();
    m_nextCursor.reset();
    m_phase = MessageSearchPhase::failed;
    notify();
}

QCoro::Task<void> MessageSearchStore::loadMore() {
    const auto token = m_sessionToken ? m_sessionToken() : std::nullopt;
    if (m_disposed || !m_nextCursor || !token || m_loadingMore ||
        m_phase != MessageSearchPhase::ready)
        co_return;
    const std::uint64_t generation = m_generation;
    m_loadingMore = true;
    notify();
    QPointer<MessageSearchStore> guard(this);
    enum class Failure { none, cursor, other };
    Failure failed = Failure::none;
    QString failureText;
    // An unexpected exception is kept until m_loadingMore is cleared; leaving at once would keep
    // loadMore refused until the next query or retry.
    std::exception_ptr foreign;
    std::optional<MessageSearchPage> page;
    try {
        auto request = m_api->search(m_query.chatId, m_query.text.trimmed(), *token, m_nextCursor);
        page = co_await std::move(request);
    } catch (const MessagesSearchCursorException &) {
        failed = Failure::cursor;
    } catch (const MessagesApiException &e) {
        failed = Failure::other;
        failureText = e.message();
    } catch (...) {
        foreign = std::current_exception();
    }
    // m_loadingMore is left alone here: the ask or retry that raised the generation has already
    // reset it, and it may now describe a newer page.
    if (!guard || m_disposed || generation != m_generation) {
        if (foreign)
            std::rethrow_exception(foreign);
        co_return;
    }
    if (page) {
        // A hit the page repeats keeps its first position.
        std::vector<MessageSearchResult> merged = std::move(m_results);
        // Example: hits a, b and a page with b, c give a, b, c, where b holds the page's copy in
        // its old place.
        QHash<QString, std::size_t> at;
        for (std::size_t i = 0; i < merged.size(); ++i)
            at.insert(merged[i].messageId, i);
        for (MessageSearchResult &result : page->results) {
            if (const auto it = at.constFind(result.messageId); it != at.constEnd()) {
                merged[*it] = std::move(result);
            } else {
                at.insert(result.messageId, merged.size());
                merged.push_back(std::move(result));
            }
        }
        m_results = std::move(merged);
        m_nextCursor = std::move(page->nextCursor);
        m_error.reset();
        notify();
    } else if (failed == Failure::cursor) {
        // Without a cursor hasMore is false and loadMore returns at once; the hits and the ready
        // phase stay.
        m_nextCursor.reset();
        m_error = u"Дальше не листается — начните поиск заново"_s;
        notify();
    } else if (failed == Failure::other) {
        m_error = failureText;
        notify();
    }
    m_loadingMore = false;
    notify();
    if (foreign)
        std::rethrow_exception(foreign);
}

QCoro::Task<void> MessageSearchStore::retry() {
    if (m_disposed || !m_query.isSearchable())
        co_return;
    // A pending timer would start a second search with the new generation, and both answers would
    // be accepted.
    m_timer.stop();
    ++m_generation;
    m_nextCursor.reset();
    m_error.reset();
    m_loadingMore = false;
    m_phase = MessageSearchPhase::searching;
    notify();
    auto running = run(m_generation);
    co_await std::move(running);
}

void MessageSearchStore::dispose() {
    m_disposed = true;
    m_timer.stop();
    disconnect(this, &MessageSearchStore::changed, nullptr, nullptr);
}

} // namespace velmorix
