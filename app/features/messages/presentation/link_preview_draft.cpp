/*
 * Follows the first link in a draft and keeps a preview for it by way of a delay, a request and a
 * cache. A text change picks the link and either shows a fresh cached answer or starts the
 * debounce timer; the timer starts the request, whose answer is cached, shown if the link still
 * stands, and followed by a refresh timer. There is one pending timer at most, but running
 * requests are not stopped, so the code after the wait checks the state again. Cache, request
 * counts and closed links are all keyed by the address's text.
 */
#include "link_preview_draft.h"

#include "core/async.h"
#include "features/messages/domain/text_analysis.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

std::optional<QUrl> firstLink(const QString &text) {
    const std::vector<LinkSpan> links = findLinks(text);
    if (links.empty())
        return std::nullopt;
    return links.front().uri;
}

QString textOf(const std::optional<QUrl> &address) {
    return address ? address->toString() : QString();
}

} // namespace

LinkPreviewDraft::LinkPreviewDraft(DraftText *source, Fetch fetch, Environment environment,
                                   QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_fetch(std::move(fetch))
    , m_environment(std::move(environment)) {
    if (source)
        connect(source, &DraftText::textChanged, this, &LinkPreviewDraft::onChanged);
    // Run once by hand, so that a draft that already holds a link gets its preview without waiting
    // for an edit.
    onChanged();
}

LinkPreviewDraft::~LinkPreviewDraft() = default;

QString LinkPreviewDraft::currentAddressText() const {
    return textOf(m_current);
}

bool LinkPreviewDraft::suppressed() const {
    return m_current && m_dismissed.contains(m_current->toString());
}

QString LinkPreviewDraft::stripSource() const {
    if (m_card)
        return m_card->sourceLabel();
    if (!m_current)
        return {};
    const QString host = m_current->host();
    return host.startsWith(u"www."_s) ? host.mid(4) : host;
}

QString LinkPreviewDraft::loadingTitle() {
    return u"Загружаем превью…"_s;
}

QString LinkPreviewDraft::stripTitle() const {
    if (!m_card)
        return m_current ? loadingTitle() : QString();
    return m_card->title.isEmpty() ? m_card->description : m_card->title;
}

QString LinkPreviewDraft::stripAccessibleName() const {
    QStringList parts{u"Превью ссылки"_s, stripSource()};
    if (const QString title = stripTitle(); !title.isEmpty())
        parts << title;
    return parts.join(u". "_s);
}

QString LinkPreviewDraft::imageUrl() const {
    return m_card && m_card->image ? m_card->image->url : QString();
}

bool LinkPreviewDraft::isFresh(const Cached &entry) const {
    // An age of 299,999,999 microseconds still passes and 300,000,000 does not, so an answer is
    // already stale when its five-minute refresh falls due.
    return m_environment.clock() - entry.at <= freshFor;
}

void LinkPreviewDraft::onChanged() {
    if (m_disposed)
        return;
    const std::optional<QUrl> candidate = firstLink(m_source ? m_source->text() : QString());
    // Typing elsewhere in the draft must not hide the card or restart the delay, so the same link
    // only gets a staleness check. Presence is compared as well, since textOf turns a missing link
    // into an empty string.
    if (textOf(candidate) == textOf(m_current) && candidate.has_value() == m_current.has_value()) {
        recheck();
        return;
    }
    m_current = candidate;
    m_timer.reset();
    m_card.reset();
    m_loading = false;
    if (candidate && !m_dismissed.contains(candidate->toString())) {
        const auto entry = m_cache.constFind(candidate->toString());
        if (entry == m_cache.cend() || !isFresh(*entry)) {
            m_loading = true;
            askLater(*candidate, debounce);
        } else {
            m_card = entry->card;
            // The refresh keeps to the answer's age: a card 200 seconds old is asked for again in
            // 100. Rounding up keeps the timer from firing early, and the floor of zero covers a
            // clock that moved on between its two readings.
            const Micros age = m_environment.clock() - entry->at;
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(
                std::chrono::duration_cast<Micros>(refreshAfter) - age);
            askLater(*candidate, std::max(rest, std::chrono::milliseconds(0)));
        }
    }
    Q_EMIT changed();
}

void LinkPreviewDraft::askLater(QUrl address, std::chrono::milliseconds delay) {
    m_timer = m_environment.timers(delay, [this, address] {
        m_timer.reset();
        fireAndForget(ask(address), u"link preview"_s);
    });
}

QCoro::Task<void> LinkPreviewDraft::ask(QUrl address) {
    // The draft may be destroyed while the request runs, so no member may be touched after the
    // wait until this pointer is checked. The address is taken by value so that it outlives the
    // caller's.
    QPointer<LinkPreviewDraft> self = this;
    const QString key = address.toString();
    // A count, not a flag: a link that is removed and typed again before its first answer can have
    // two requests running.
    ++m_inFlight[key];
    std::optional<LinkPreviewMetadata> answer;
    try {
        auto request = m_fetch(address);
        answer = co_await std::move(request);
    } catch (...) {
        // A failing server or a missing session shows no strip and no error.
    }
    if (!self)
        co_return;
    if (const auto count = m_inFlight.find(key); count != m_inFlight.end() && --*count <= 0)
        m_inFlight.erase(count);
    if (m_disposed)
        co_return;
    // The answer is cached even if the draft has moved on to another link. Without an answer the
    // entry goes, and recheck then leaves the address alone; it is asked again once it becomes
    // current anew.
    if (answer)
        m_cache.insert(key, Cached{m_environment.clock(), *answer});
    else
        m_cache.remove(key);
    if (!m_current || m_current->toString() != key || m_dismissed.contains(key))
        co_return;
    m_card = answer;
    m_loading = false;
    m_timer.reset();
    if (answer)
        askLater(address, refreshAfter);
    Q_EMIT changed();
}

void LinkPreviewDraft::recheck() {
    if (!m_current || m_disposed)
        return;
    const QString key = m_current->toString();
    // A running request will bring a new answer anyway, so a second one is not started.
    if (m_dismissed.contains(key) || m_inFlight.value(key) > 0)
        return;
    const auto entry = m_cache.constFind(key);
    // No entry means that the first request is still waiting on its timer or that the last one
    // gave nothing.
    if (entry == m_cache.cend() || isFresh(*entry))
        return;
    m_timer.reset();
    fireAndForget(ask(*m_current), u"link preview"_s);
}

void LinkPreviewDraft::dismiss() {
    if (!m_current || m_disposed)
        return;
    // The current link stays set, which is what makes suppressed() true. Typing the same address
    // again later keeps it closed until the set is taken.
    m_dismissed.insert(m_current->toString());
    m_timer.reset();
    m_card.reset();
    m_loading = false;
    Q_EMIT changed();
}

QSet<QString> LinkPreviewDraft::takeDismissed() {
    // Hands the set to the caller and leaves an empty one behind.
    return std::exchange(m_dismissed, {});
}

void LinkPreviewDraft::restoreDismissed(const QSet<QString> &addresses) {
    if (m_disposed)
        return;
    m_dismissed.unite(addresses);
    // Forgetting the current link makes onChanged treat it as new; otherwise the same-link
    // shortcut would leave the card of a link that has just been marked closed.
    m_current.reset();
    onChanged();
}

void LinkPreviewDraft::dispose() {
    if (m_disposed)
        return;
    // The flag also stops requests already running: ask returns on it before touching the cache or
    // the card.
    m_disposed = true;
    m_timer.reset();
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace velmorix
