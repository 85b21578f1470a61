/*
 * Feeds a GIF picker by merging paged network results with a list of recently used GIFs. Every
 * request goes through load, which takes a new number from m_generation and drops its answer if
 * the number has moved on by the time it arrives. Typing waits for a debounce timer before it
 * reaches load, while opening, retrying and paging call it directly. Views read the getters after
 * the changed signal. The recents come from an attached cache and are also kept in memory.
 */
#include "gif_store.h"

#include "core/async.h"
#include "core/cancellable_timer.h"
#include "core/console.h"
#include "features/cache/recent_gifs_cache.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmorix {

GifStore::GifStore(GifsApi *api, TokenGetter token, Revalidate revalidate, StartTimer startTimer,
                   QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_token(std::move(token))
    , m_revalidate(std::move(revalidate))
    , m_startTimer(startTimer ? std::move(startTimer) : qtTimers(this)) {
}

// Passes an empty StartTimer, which the other constructor replaces with Qt timers owned by this
// object.
GifStore::GifStore(GifsApi *api, TokenGetter token, Revalidate revalidate, QObject *parent)
    : GifStore(api, std::move(token), std::move(revalidate), StartTimer(), parent) {
}

GifStore::~GifStore() {
    cancelDebounce();
}

// With recents A, B and trending B, C the answer is A, B, C. Duplicates are matched by asset id
// alone, whereas GifItem equality also compares the provider. The list is built anew on each such
// call.
QList<GifItem> GifStore::items() const {
    if (!m_query.isEmpty() || m_recents.isEmpty())
        return m_results;
    QList<GifItem> shown = m_recents;
    for (const GifItem &item : m_results) {
        const bool recent =
            std::any_of(m_recents.begin(), m_recents.end(),
                        [&item](const GifItem &r) { return r.assetId == item.assetId; });
        if (!recent)
            shown.append(item);
    }
    return shown;
}

void GifStore::cancelDebounce() {
    if (m_cancelDebounce) {
        // The member is emptied before the call, so a cancel function is used once even if
        // cancelling leads back here.
        auto cancel = std::exchange(m_cancelDebounce, {});
        cancel();
    }
}

// Starts a load from idle or failed only, so reopening the picker keeps the results it has.
QCoro::Task<void> GifStore::open() {
    if (m_phase == GifPhase::ready || m_phase == GifPhase::loading)
        co_return;
    co_await load(true);
}

QCoro::Task<void> GifStore::retry() {
    co_await load(true);
}

// Text that trims to the current query changes nothing: "cat " after "cat" sends no request.
// Typing "c", "ca", "cat" with less than 350 ms between them sends one request, for "cat".
void GifStore::searchFor(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed == m_query)
        return;
    m_query = trimmed;
    cancelDebounce();
    // Raised now and not just when the timer fires, or an answer to the previous query could
    // arrive during the debounce and be shown under the new one.
    ++m_generation;
    m_results.clear();
    m_cursor.reset();
    m_failure.reset();
    m_loadingMore = false;
    // Loading already covers the debounce, which also keeps open and loadMore from starting a
    // request in that time.
    m_phase = GifPhase::loading;
    Q_EMIT changed();
    QPointer<GifStore> guard(this);
    m_cancelDebounce = m_startTimer(debounce, [guard] {
        if (!guard)
            return;
        guard->m_cancelDebounce = {};
        fireAndForget(guard->load(true), u"[gif] search"_s);
    });
}

// Needs a finished page and a cursor. No cursor means that the last page has been reached.
QCoro::Task<void> GifStore::loadMore() {
    if (m_loadingMore || !m_cursor || m_phase != GifPhase::ready)
        co_return;
    m_loadingMore = true;
    Q_EMIT changed();
    co_await load(false);
}

// Loads the first page when reset is true, otherwise the page after m_cursor. On a reset the old
// results stay in place until the new page arrives.
QCoro::Task<void> GifStore::load(bool reset) {
    QPointer<GifStore> guard(this);
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token || token->isEmpty())
        co_return;
    // If this load takes 5 and another starts and takes 6, the answer to 5 is dropped below,
    // whether it is a page or a refusal.
    const std::uint64_t generation = ++m_generation;
    if (reset) {
        m_phase = GifPhase::loading;
        m_failure.reset();
        Q_EMIT changed();
    }
    const std::optional<QString> cursor = reset ? std::nullopt : m_cursor;
    GifsApi *api = m_api;
    std::optional<GifPage> page;
    std::optional<GifsApiException> refusal;
    bool sessionRefused = false;
    try {
        auto request = m_query.isEmpty()
                           ? api->trending(m_locale, m_country, cursor, *token)
                           : api->search(m_query, m_locale, m_country, cursor, *token);
        page = co_await std::move(request);
    } catch (const GifsSessionInvalidException &e) {
        refusal = e;
        sessionRefused = true;
    } catch (const GifsApiException &e) {
        refusal = e;
    }
    if (!guard || generation != m_generation)
        co_return;
    if (page) {
        if (reset)
            m_results.clear();
        for (GifItem &item : page->items)
            m_results.append(std::move(item));
        m_cursor = page->nextCursor;
        m_phase = GifPhase::ready;
        m_failure.reset();
        m_loadingMore = false;
        Q_EMIT changed();
        co_return;
    }
    QString line = u"[gif] refused "_s + gifFailureName(refusal->failure());
    // Whole seconds, rounded down: a wait of 1500 ms is logged as 1.
    if (refusal->retryAfter())
        line +=
            u" retryAfterSeconds="_s +
            QString::number(
                std::chrono::duration_cast<std::chrono::seconds>(*refusal->retryAfter()).count());
    consoleLine(line);
    m_loadingMore = false;
    if (sessionRefused && m_revalidate)
        m_revalidate();
    // The list can't be continued from this cursor, so loading restarts at the first page and no
    // failure is shown.
    if (refusal->failure() == GifFailure::staleCursor) {
        m_cursor.reset();
        fireAndForget(load(true), u"[gif] restart"_s);
        co_return;
    }
    m_failure = refusal->failure();
    m_phase = GifPhase::failed;
    Q_EMIT changed();
}

// Removing before prepending moves a GIF that was used before to the front instead of listing it
// twice.
QCoro::Task<void> GifStore::remember(GifItem item) {
    QPointer<GifStore> guard(this);
    m_recents.removeIf([&item](const GifItem &r) { return r.assetId == item.assetId; });
    m_recents.prepend(item);
    Q_EMIT changed();
    const std::shared_ptr<RecentGifsCache> cache = m_cache;
    if (!cache)
        co_return;
    try {
        co_await cache->remember(item.assetId, item.toJson());
    } catch (...) {
        // The list in memory already has it; the next session reads the rest.
    }
}

QCoro::Task<void> GifStore::useCache(std::shared_ptr<RecentGifsCache> cache) {
    QPointer<GifStore> guard(this);
    m_cache = cache;
    m_recents.clear();
    if (!cache) {
        Q_EMIT changed();
        co_return;
    }
    const std::vector<Json> stored = co_await cache->read();
    // Another cache may have been attached, or this one detached, during the read. Its entries
    // must not be mixed into the newer list.
    if (!guard || m_cache != cache)
        co_return;
    for (const Json &json : stored) {
        // A stored entry that no longer parses is skipped and the others are kept.
        if (auto item = GifItem::fromJson(json))
            m_recents.append(std::move(*item));
    }
    Q_EMIT changed();
}

// Neither reloads nor signals; the new values apply from the next request on.
void GifStore::useLocale(std::optional<QString> country, QString locale) {
    m_country = std::move(country);
    m_locale = std::move(locale);
}

// Country "KZ" gives the locale "ru-KZ"; an absent or empty country gives "ru".
void GifStore::useAppLocale(std::optional<QString> country) {
    const bool none = !country || country->isEmpty();
    useLocale(country, none ? u"ru"_s : u"ru-"_s + *country);
}

void GifStore::clear() {
    // Makes any answer still on its way outdated, so it can't refill the lists after they are
    // emptied.
    ++m_generation;
    cancelDebounce();
    m_results.clear();
    m_recents.clear();
    m_query.clear();
    m_cursor.reset();
    m_failure.reset();
    m_loadingMore = false;
    m_phase = GifPhase::idle;
    Q_EMIT changed();
}

} // namespace velmorix
