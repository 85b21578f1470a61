/*
 * Holds three collections of people: the paged directory, the results of the current query, and
 * people looked up singly. An empty m_query puts the directory on display, otherwise the results.
 * Directory, search and paging requests note a generation number before they wait and touch the
 * lists afterwards only if it still holds; clear() and setQuery() raise the numbers to cut off
 * older answers. Realtime events patch held people in place, while presence for unknown people
 * waits until adopt() meets them. Row changes go out through the list signals, everything else
 * through changed().
 */
#include "user_directory_store.h"

#include "core/bounded_wait.h"
#include "features/realtime/realtime_connection.h"
#include "features/realtime/socket_event.h"
#include "features/users/data/users_api.h"

#include <QSet>

namespace velmorix {

namespace {
// The error shown by both load() and runSearch() when the session is over; the next-page reads ask
// for revalidation without setting a message.
const QString sessionExpired = QStringLiteral("Сессия истекла");
}

UserDirectoryStore::UserDirectoryStore(UsersApi *api, Revalidate revalidate,
                                       RealtimeConnection *realtime, TokenGetter token, Clock clock,
                                       std::chrono::milliseconds searchDebounce, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_revalidate(std::move(revalidate))
    , m_realtime(realtime)
    , m_token(std::move(token))
    , m_clock(std::move(clock)) {
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(searchDebounce);
    m_debounce.setObjectName(QStringLiteral("directorySearchDebounce"));
    // The generation is read when the timer fires, not when it was started, so the search belongs
    // to the newest query.
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        fireAndForget(runSearch(m_searchGeneration), QStringLiteral("[directory] search"));
    });
    if (m_realtime) {
        // Notes the starting state, so that a connection already up is not taken by handleStatus()
        // for one that has just come back.
        m_realtimeWasReady = m_realtime->status() == RealtimeStatus::ready;
        m_eventConnection = connect(m_realtime, &RealtimeConnection::eventReceived, this,
                                    &UserDirectoryStore::handleEvent);
        m_statusConnection = connect(m_realtime, &RealtimeConnection::changed, this,
                                     &UserDirectoryStore::handleStatus);
    }
}

UserDirectoryStore::~UserDirectoryStore() {
    dispose();
}

// Row numbers in the list signals refer to this list, which is why changes to the hidden one are
// made without them.
const UserCollection &UserDirectoryStore::currentList() const {
    return m_query.isEmpty() ? m_directory : m_results;
}

const std::optional<QString> &UserDirectoryStore::nextCursor() const {
    return m_query.isEmpty() ? m_directoryCursor : m_searchCursor;
}

// Gives a copy, which stays good when the lists change. Someone in more than one collection is
// taken from the directory first.
std::optional<WorkspaceUser> UserDirectoryStore::user(const QString &id) const {
    for (const UserCollection *list : {&m_directory, &m_results, &m_resolved}) {
        if (const WorkspaceUser *found = list->find(id))
            return *found;
    }
    return std::nullopt;
}

std::optional<WorkspaceUser>
UserDirectoryStore::colleagueForDirectChat(const QString &chatId) const {
    // There is no index by chat, so this walks through the people until one matches.
    for (const UserCollection *list : {&m_directory, &m_results, &m_resolved}) {
        for (const auto &person : list->items()) {
            if (person.directChatId() == chatId)
                return person;
        }
    }
    return std::nullopt;
}

// Reads the first page and replaces the directory with it. Without a token nothing happens and the
// phase stays as it was. The old rows remain during the read; they go when a page arrives or
// failLoad() clears them.
QCoro::Task<void> UserDirectoryStore::load() {
    const auto token = m_token();
    if (m_disposed || !token)
        co_return;
    const std::uint64_t generation = m_sessionGeneration;
    m_error.reset();
    m_loadMoreError.reset();
    m_phase = UserDirectoryPhase::loading;
    notify();

    // The store can be destroyed while the request is out. After the wait self is tested first,
    // since even reading m_disposed needs a living store.
    QPointer<UserDirectoryStore> self(this);
    std::optional<QString> failure;
    bool sessionInvalid = false;
    try {
        auto request = m_api->list(*token);
        const WorkspaceUserPage page = co_await std::move(request);
        // A clear() during the wait raises the session generation: 3 noted against 4 now means the
        // page belongs to the old session and is dropped.
        if (!self || self->m_disposed || self->m_sessionGeneration != generation)
            co_return;
        // Fill first, adopt second: adopt() can lay a waiting presence only over people the list
        // already holds.
        m_directory.assign(page.items);
        adopt(page.items);
        m_directoryCursor = page.nextCursor;
        m_phase = UserDirectoryPhase::ready;
        pruneStale();
        // During a search the directory is filled out of sight, so views are not told to reset.
        if (m_query.isEmpty()) {
            ++m_listingGeneration;
            Q_EMIT listReset();
        }
        notify();
        // exchange() drops the request even if the connection has gone down again; its next rise
        // to ready starts a refresh of its own.
        if (std::exchange(m_refreshAfterLoad, false) && m_realtimeWasReady)
            fireAndForget(refreshPresence(), QStringLiteral("[directory] presence refresh"));
        co_return;
    } catch (const UsersSessionInvalidException &) {
        sessionInvalid = true;
        failure = sessionExpired;
    } catch (const UsersApiException &error) {
        failure = error.message();
    }
    if (!self || self->m_disposed)
        co_return;
    // A late failure must not empty the directory of a newer session; the
    // revalidation still runs.
    if (m_sessionGeneration == generation)
        failLoad(*failure);
    if (sessionInvalid)
        requestRevalidation();
}

// The cursor goes with the rows, so loadMore() cannot continue a list that is no longer there.
// Search results are left alone.
void UserDirectoryStore::failLoad(const QString &message) {
    m_phase = UserDirectoryPhase::failed;
    m_error = message;
    m_directory.clear();
    m_directoryCursor.reset();
    if (m_query.isEmpty())
        Q_EMIT listReset();
    notify();
}

QCoro::Task<void> UserDirectoryStore::loadMore() {
    if (!m_query.isEmpty()) {
        co_await loadMoreResults();
        co_return;
    }
    const auto token = m_token();
    // No cursor means no further page, and a read already running blocks a second one for the same
    // page.
    if (!m_directoryCursor || m_isLoadingMore || !token || m_disposed)
        co_return;
    const std::uint64_t generation = m_sessionGeneration;
    const std::uint64_t counter = m_loadMoreCounter;
    m_isLoadingMore = true;
    m_loadMoreToken = ++m_loadMoreCounter;
    m_loadMoreError.reset();
    notify();

    QPointer<UserDirectoryStore> self(this);
    try {
        auto request = m_api->list(*token, m_directoryCursor);
        const WorkspaceUserPage page = co_await std::move(request);
        if (!self)
            co_return;
        // An outdated page skips this block but does not return, because the busy flag at the end
        // may still have to be lowered.
        if (!m_disposed && m_sessionGeneration == generation) {
            // Divides the page: rows below this number are people already held and updated in
            // place, the rest are new at the end. With 20 held and a page of 10, of whom 2 are
            // known, rows 20 to 27 are announced.
            const qsizetype before = m_directory.size();
            for (const auto &person : page.items) {
                const qsizetype row = m_directory.put(person);
                if (row < before && m_query.isEmpty())
                    Q_EMIT rowChanged(int(row));
            }
            adopt(page.items);
            m_directoryCursor = page.nextCursor;
            if (m_directory.size() > before && m_query.isEmpty())
                Q_EMIT rowsAppended(int(before), int(m_directory.size() - 1));
        }
    } catch (const UsersSessionInvalidException &) {
        if (!self)
            co_return;
        requestRevalidation();
    } catch (const UsersApiException &error) {
        if (!self)
            co_return;
        m_loadMoreError = error.message();
    }
    // Lowers the flag only if it is still this call's. With a counter of 4 the call took token 5;
    // if clear() dropped that and a new call took 6, the old one leaves the flag alone.
    if (m_loadMoreToken == counter + 1) {
        m_isLoadingMore = false;
        m_loadMoreToken.reset();
        notify();
    }
}

// Runs like the directory's next page but is tied to the search generation. setQuery() raises it,
// so a page for one query cannot land among the results of another.
QCoro::Task<void> UserDirectoryStore::loadMoreResults() {
    const auto token = m_token();
    if (!m_searchCursor || m_isLoadingMore || !token || m_disposed)
        co_return;
    const std::uint64_t generation = m_searchGeneration;
    const std::uint64_t counter = m_loadMoreCounter;
    // A copy, as m_query may change while the request is out.
    const QString query = m_query;
    m_isLoadingMore = true;
    m_loadMoreToken = ++m_loadMoreCounter;
    m_loadMoreError.reset();
    notify();

    QPointer<UserDirectoryStore> self(this);
    try {
        auto request = m_api->list(*token, m_searchCursor, query);
        const WorkspaceUserPage page = co_await std::move(request);
        if (!self)
            co_return;
        if (!m_disposed && m_searchGeneration == generation) {
            const qsizetype before = m_results.size();
            for (const auto &person : page.items) {
                const qsizetype row = m_results.put(person);
                if (row < before)
                    Q_EMIT rowChanged(int(row));
            }
            adopt(page.items);
            m_searchCursor = page.nextCursor;
            if (m_results.size() > before)
                Q_EMIT rowsAppended(int(before), int(m_results.size() - 1));
        }
    } catch (const UsersSessionInvalidException &) {
        if (!self)
            co_return;
        requestRevalidation();
    } catch (const UsersApiException &error) {
        if (!self)
            co_return;
        // Otherwise an error from a former query would appear under the new one.
        if (!m_disposed && m_searchGeneration == generation)
            m_loadMoreError = error.message();
    }
    if (m_loadMoreToken == counter + 1) {
        m_isLoadingMore = false;
        m_loadMoreToken.reset();
        notify();
    }
}

void UserDirectoryStore::setQuery(const QString &text) {
    // Surrounding blanks do not count: adding a space after the same word starts nothing.
    const QString trimmed = text.trimmed();
    if (trimmed == m_query)
        return;
    m_query = trimmed;
    // Cuts off a search or a next page still out: its answer will find a different number.
    ++m_searchGeneration;
    ++m_listingGeneration;
    m_debounce.stop();
    m_results.clear();
    pruneStale();
    m_searchCursor.reset();
    m_searchError.reset();
    m_loadMoreError.reset();
    // True from the change of text and not from the request, so the wait for the timer already
    // shows as searching. An empty query goes straight back to the directory.
    m_isSearching = !m_query.isEmpty();
    // Emitted once query and results have changed, because receivers read currentList() right
    // away.
    Q_EMIT listReset();
    notify();
    if (m_isSearching)
        m_debounce.start();
}

QCoro::Task<void> UserDirectoryStore::retrySearch() {
    if (m_query.isEmpty()) {
        co_await load();
        co_return;
    }
    // An earlier try at the same query may still be out; the new number takes away its say. The
    // typing delay is skipped.
    ++m_searchGeneration;
    m_isSearching = true;
    m_searchError.reset();
    notify();
    co_await runSearch(m_searchGeneration);
}

QCoro::Task<void> UserDirectoryStore::runSearch(std::uint64_t generation) {
    const auto token = m_token();
    // A call made for an earlier generation ends here without a request.
    if (!token || m_query.isEmpty() || m_disposed || generation != m_searchGeneration)
        co_return;
    const QString query = m_query;
    QPointer<UserDirectoryStore> self(this);
    try {
        auto request = m_api->list(*token, std::nullopt, query);
        const WorkspaceUserPage page = co_await std::move(request);
        if (!self || m_disposed || m_searchGeneration != generation)
            co_return;
        m_results.assign(page.items);
        adopt(page.items);
        pruneStale();
        m_searchCursor = page.nextCursor;
        m_isSearching = false;
        ++m_listingGeneration;
        Q_EMIT listReset();
        notify();
    } catch (const UsersSessionInvalidException &) {
        // An exception also arrives after a wait, so the handlers repeat the checks: a late
        // failure must not end the busy state of a newer search.
        if (!self || m_disposed || m_searchGeneration != generation)
            co_return;
        m_isSearching = false;
        m_searchError = sessionExpired;
        notify();
        requestRevalidation();
    } catch (const UsersApiException &error) {
        if (!self || m_disposed || m_searchGeneration != generation)
            co_return;
        m_isSearching = false;
        m_searchError = error.message();
        notify();
    }
}

// Reads the first page again and updates the people already listed. It adds no one and leaves the
// cursor alone, so row order and paging stay as they were; people who are only on later pages keep
// their stale marks.
QCoro::Task<void> UserDirectoryStore::refreshPresence() {
    const auto token = m_token();
    if (m_disposed || !token || m_phase != UserDirectoryPhase::ready)
        co_return;
    const std::uint64_t generation = m_sessionGeneration;
    QPointer<UserDirectoryStore> self(this);
    try {
        auto request = m_api->list(*token);
        const WorkspaceUserPage page = co_await std::move(request);
        if (!self || m_disposed || m_sessionGeneration != generation)
            co_return;
        for (const auto &person : page.items) {
            const qsizetype row = m_directory.replace(person);
            if (row >= 0 && m_query.isEmpty())
                Q_EMIT rowChanged(int(row));
        }
        adopt(page.items);
        notify();
    } catch (const UsersSessionInvalidException &) {
        if (self)
            requestRevalidation();
    } catch (const UsersApiException &) {
        // The marks stay stale until an event or the next refresh.
    }
}

// Asks for one person and files a reason in m_misses when the session is missing or no one is
// found. Other API errors are not caught and reach whoever waits in joinFetch(). The id is taken
// by value, as a reference might not last beyond the first wait.
QCoro::Task<std::optional<WorkspaceUser>> UserDirectoryStore::fetch(QString id) {
    const auto token = m_token();
    if (!token) {
        m_misses.insert(id, RereadMiss::noSession);
        co_return std::nullopt;
    }
    const std::uint64_t generation = m_sessionGeneration;
    QPointer<UserDirectoryStore> self(this);
    std::optional<WorkspaceUser> person;
    try {
        auto request = m_api->byId(*token, id);
        person = co_await std::move(request);
    } catch (const UsersSessionInvalidException &) {
        if (self) {
            m_misses.insert(id, RereadMiss::noSession);
            requestRevalidation();
        }
        co_return std::nullopt;
    }
    if (self && !person)
        m_misses.insert(id, RereadMiss::gone);
    // After a clear() the person is still returned to the caller but not kept, so the new session
    // does not start with people of the old one.
    if (person && self && !m_disposed && m_sessionGeneration == generation) {
        m_resolved.put(*person);
        adopt({*person});
        notify();
    }
    co_return person;
}

// Shares one request per id: callers that come while it runs await the same result, and its
// failure reaches each of them.
QCoro::Task<std::optional<WorkspaceUser>> UserDirectoryStore::joinFetch(QString id) {
    auto running = m_fetches.value(id);
    if (!running.isValid()) {
        running = SharedResult<std::optional<WorkspaceUser>>::start(fetch(id));
        // A fetch that finished at once needs no record.
        if (!running.isFinished())
            m_fetches.insert(id, running);
    }
    QPointer<UserDirectoryStore> self(this);
    std::exception_ptr failure;
    std::optional<WorkspaceUser> result;
    try {
        result = co_await running;
    } catch (...) {
        // Held back until the finished record is removed; otherwise a failed fetch would stay in
        // m_fetches and be handed to later callers.
        failure = std::current_exception();
    }
    if (self) {
        const auto it = m_fetches.constFind(id);
        // The first waiter removes the record and later ones find none. After a clear() the entry
        // may belong to a newer fetch that is still running, which must stay.
        if (it != m_fetches.cend() && it->isFinished())
            m_fetches.erase(it);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// Is content with a held person and makes no request for one, unlike reread().
QCoro::Task<std::optional<WorkspaceUser>> UserDirectoryStore::resolve(QString id) {
    if (auto held = user(id))
        co_return held;
    co_return co_await joinFetch(std::move(id));
}

// Goes past the held copies but still joins a read already running for that id.
QCoro::Task<std::optional<WorkspaceUser>> UserDirectoryStore::reread(QString id) {
    co_return co_await joinFetch(std::move(id));
}

QCoro::Task<UserDirectoryStore::RereadOutcome> UserDirectoryStore::rereadOutcome(QString id) {
    QPointer<UserDirectoryStore> self(this);
    // Copied before the id is moved away, since the reason is looked up by it after the wait.
    const QString key = id;
    auto read = joinFetch(std::move(id));
    std::optional<WorkspaceUser> user = co_await std::move(read);
    RereadOutcome outcome;
    outcome.user = std::move(user);
    if (!outcome.user && self)
        outcome.miss = m_misses.value(key, RereadMiss::gone);
    co_return outcome;
}

// Tries the people already held, then searches by name and goes through the pages until someone
// has this chat. Names can be shared, so the match is made on the chat id.
QCoro::Task<std::optional<WorkspaceUser>>
UserDirectoryStore::findColleagueForDirectChat(QString chatId, QString name) {
    if (auto held = colleagueForDirectChat(chatId))
        co_return held;
    const auto token = m_token();
    const QString query = name.trimmed();
    if (!token || query.isEmpty())
        co_return std::nullopt;
    QPointer<UserDirectoryStore> self(this);
    PagingWalk walk(m_colleaguePaging);
    walk.restart();
    std::optional<QString> cursor;
    try {
        while (true) {
            if (const std::chrono::milliseconds wait = walk.delayBeforeNext(); wait.count() > 0) {
                co_await delayFor(wait);
                // The pause is a wait like any other, so the store is checked again before the
                // next request uses it.
                if (!self || m_disposed)
                    co_return std::nullopt;
            }
            auto request = m_api->list(*token, cursor, query);
            const WorkspaceUserPage page = co_await std::move(request);
            if (!self)
                co_return std::nullopt;
            bool added = false;
            for (const auto &person : page.items) {
                if (person.directChatId() == chatId) {
                    m_resolved.put(person);
                    co_return person;
                }
                // note() stands first so that it runs for each person passed over; the other way
                // round, || would skip it after the first true.
                added = walk.note(person.id()) || added;
            }
            // A false from take() ends the lookup as not found; otherwise the next round continues
            // from the new cursor.
            if (!walk.take(page.nextCursor, added))
                co_return std::nullopt;
            cursor = page.nextCursor;
        }
    } catch (const UsersSessionInvalidException &) {
        if (self)
            requestRevalidation();
    } catch (const UsersApiException &) {
        // Answered as not found; nothing negative is kept, so a later lookup asks again.
    }
    co_return std::nullopt;
}

// Empties the store for another session. Requests still out are not stopped; the raised numbers
// make their answers outdated.
void UserDirectoryStore::clear() {
    ++m_sessionGeneration;
    ++m_searchGeneration;
    ++m_listingGeneration;
    m_debounce.stop();
    m_refreshAfterLoad = false;
    m_directory.clear();
    m_results.clear();
    m_resolved.clear();
    // Running fetches go on for those who await them, but a new caller starts a fresh request
    // instead of joining one from the old session.
    m_fetches.clear();
    m_presenceTimes.clear();
    m_pending.clear();
    m_pendingOrder.clear();
    m_seenIds.clear();
    m_seenOrder.clear();
    m_stale.clear();
    m_query.clear();
    m_directoryCursor.reset();
    m_searchCursor.reset();
    m_error.reset();
    m_searchError.reset();
    m_loadMoreError.reset();
    m_isSearching = false;
    m_isLoadingMore = false;
    // Only the token goes. m_loadMoreCounter keeps counting, so a late old call cannot match the
    // token of a new one.
    m_loadMoreToken.reset();
    m_phase = UserDirectoryPhase::idle;
    if (!m_disposed)
        Q_EMIT listReset();
    notify();
}

// May be called ahead of the destructor, whose own call then does nothing. Held people stay
// readable; events, the search timer and changed() stop.
void UserDirectoryStore::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_debounce.stop();
    disconnect(m_eventConnection);
    disconnect(m_statusConnection);
}

void UserDirectoryStore::requestRevalidation() {
    // The callback may be empty, and its outcome is not awaited: the caller's own state is settled
    // without it.
    if (m_revalidate)
        fireAndForget(m_revalidate(), QStringLiteral("[directory] revalidate"));
}

void UserDirectoryStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

// Realtime side of the directory: presence and profile events, stale marks
// while the connection is down.
void UserDirectoryStore::handleEvent(const SocketEvent &event) {
    if (m_disposed)
        return;
    if (event.type() == u"presence.changed")
        handlePresenceEvent(event);
    else if (event.type() == u"workspace.user.profile_changed")
        handleProfileEvent(event);
}

bool UserDirectoryStore::seen(const std::optional<QString> &eventId) const {
    return eventId && m_seenIds.contains(*eventId);
}

void UserDirectoryStore::remember(const std::optional<QString> &eventId) {
    if (!eventId)
        return;
    // The set answers lookups and the queue knows the age, so both must hold the same ids. With an
    // eventMemory of 3, the ids a, b, c, d leave b, c, d.
    m_seenIds.insert(*eventId);
    m_seenOrder.push_back(*eventId);
    while (m_seenOrder.size() > std::size_t(eventMemory)) {
        m_seenIds.remove(m_seenOrder.front());
        m_seenOrder.pop_front();
    }
}

void UserDirectoryStore::handlePresenceEvent(const SocketEvent &event) {
    const auto version = event.version();
    if (version && *version != 1)
        return;
    const auto eventId = event.id();
    if (seen(eventId))
        return;
    const Json &data = event.data();
    const auto userId = stringField(data, "userId");
    if (!userId || userId->isEmpty())
        return;
    const auto statusText = stringField(data, "status");
    const PresenceStatus status =
        presenceFromWire(statusText ? std::optional<QStringView>(*statusText) : std::nullopt);
    // An event without a time is ranked by the moment it is handled.
    const Instant occurredAt = event.occurredAt().value_or(m_clock());
    const auto lastSeenText = stringField(data, "lastSeenAt");
    const std::optional<Instant> lastSeenAt =
        lastSeenText ? parseIso8601(*lastSeenText) : std::nullopt;
    remember(eventId);
    applyPresence(*userId, status, occurredAt, lastSeenAt);
}

// Presence for someone in neither list is stored by id until adopt() meets that person; for a held
// one it is applied at once, unless a newer time is already on record.
void UserDirectoryStore::applyPresence(const QString &id, PresenceStatus status, Instant occurredAt,
                                       std::optional<Instant> lastSeenAt) {
    const WorkspaceUser *held = m_directory.find(id);
    if (!held)
        held = m_results.find(id);
    if (!held) {
        const auto pending = m_pending.constFind(id);
        if (pending != m_pending.cend()) {
            if (pending->occurredAt > occurredAt)
                return;
            // A newer one replaces the older in place, keeping its age.
            m_pending.insert(id, PendingPresence{status, occurredAt, lastSeenAt, pending->order});
            return;
        }
        // Ties the map entry to its queue entry. Newer news for the same person keeps the number,
        // so frequent events do not put off that person's turn to be dropped.
        const std::uint64_t order = ++m_pendingCounter;
        m_pending.insert(id, PendingPresence{status, occurredAt, lastSeenAt, order});
        m_pendingOrder.emplace_back(id, order);
        compactPendingOrder();
        while (m_pending.size() > pendingLimit && !m_pendingOrder.empty()) {
            const auto [oldest, oldestOrder] = m_pendingOrder.front();
            m_pendingOrder.pop_front();
            const auto it = m_pending.constFind(oldest);
            if (it != m_pending.cend() && it->order == oldestOrder)
                m_pending.erase(it);
        }
        return;
    }
    if (const auto time = m_presenceTimes.find(id); time != m_presenceTimes.end()) {
        // Events can arrive out of order: after one from 12:00, another from 11:59 must not bring
        // the old status back.
        if (*time > occurredAt)
            return;
        *time = occurredAt;
    } else {
        m_presenceTimes.insert(id, occurredAt);
    }
    // The mark goes even if the status is unchanged, because the event confirms it.
    const bool wasStale = m_stale.remove(id);
    const WorkspaceUser updated =
        held->presence() != status || lastSeenAt ? held->withPresence(status, lastSeenAt) : *held;
    if (!updated.isSameRecord(*held)) {
        replacePerson(updated);
        notify();
    } else if (wasStale) {
        const qsizetype row = currentList().indexOf(id);
        if (row >= 0)
            Q_EMIT rowChanged(int(row));
        notify();
    }
}

// Adopted people leave entries behind in the age queue; drop them before the
// queue outgrows the map by much.
void UserDirectoryStore::compactPendingOrder() {
    // Waiting until the queue is over twice the limit keeps this full pass rare.
    if (m_pendingOrder.size() <= std::size_t(pendingLimit) * 2)
        return;
    std::erase_if(m_pendingOrder, [this](const auto &entry) {
        const auto it = m_pending.constFind(entry.first);
        return it == m_pending.cend() || it->order != entry.second;
    });
}

void UserDirectoryStore::handleProfileEvent(const SocketEvent &event) {
    const auto version = event.version();
    if (version && *version != 1)
        return;
    const auto eventId = event.id();
    if (seen(eventId))
        return;
    const Json &data = event.data();
    const auto userId = stringField(data, "userId");
    // The profile's own version, apart from the event's version tested above; without it the event
    // is not used.
    const auto profileVersion = intField(data, "version");
    if (!userId || userId->isEmpty() || !profileVersion)
        return;
    // Remembered even if the person turns out not to be held, so a repeat stops at seen().
    remember(eventId);
    const auto held = user(*userId);
    if (!held)
        return;
    const WorkspaceUser updated = held->withProfile(
        stringField(data, "avatarUrl"), stringField(data, "displayName"), *profileVersion);
    if (updated.isSameRecord(*held))
        return;
    replacePerson(updated);
    notify();
}

void UserDirectoryStore::handleStatus() {
    if (m_disposed || !m_realtime)
        return;
    const bool ready = m_realtime->status() == RealtimeStatus::ready;
    // Compares with the last known state, so repeated signals while the connection stays up do not
    // start another refresh.
    if (ready && !m_realtimeWasReady) {
        m_realtimeWasReady = true;
        if (m_phase == UserDirectoryPhase::ready)
            fireAndForget(refreshPresence(), QStringLiteral("[directory] presence refresh"));
        else if (m_phase == UserDirectoryPhase::loading)
            m_refreshAfterLoad = true;
        return;
    }
    if (!ready && m_realtimeWasReady) {
        m_realtimeWasReady = false;
        // While the connection is down presence may change unnoticed, so the known status is kept
        // but marked.
        for (const auto &person : m_directory.items())
            m_stale.insert(person.id());
        for (const auto &person : m_results.items())
            m_stale.insert(person.id());
        Q_EMIT allRowsChanged();
        notify();
    }
}

void UserDirectoryStore::adopt(const std::vector<WorkspaceUser> &people) {
    for (const auto &person : people) {
        if (!m_stale.remove(person.id()))
            continue;
        const qsizetype row = currentList().indexOf(person.id());
        if (row >= 0)
            Q_EMIT rowChanged(int(row));
    }
    // A second pass, so that the stale marks are already gone when replacePerson() reports a row.
    for (const auto &person : people) {
        m_presenceTimes.remove(person.id());
        const auto pending = m_pending.constFind(person.id());
        if (pending == m_pending.cend())
            continue;
        const PendingPresence presence = *pending;
        m_pending.erase(pending);
        replacePerson(person.withPresence(presence.status, presence.lastSeenAt));
        // Set after the removal above, so that an event older than the presence just applied is
        // still turned away.
        m_presenceTimes.insert(person.id(), presence.occurredAt);
    }
}

void UserDirectoryStore::replacePerson(const WorkspaceUser &user) {
    const qsizetype inDirectory = m_directory.replace(user);
    const qsizetype inResults = m_results.replace(user);
    m_resolved.replace(user);
    // replace() gives -1 for someone the list does not hold, so a person only in the hidden list
    // changes without a row signal.
    const qsizetype row = m_query.isEmpty() ? inDirectory : inResults;
    if (row >= 0)
        Q_EMIT rowChanged(int(row));
}

// Run after a list was replaced or emptied, so that m_stale does not keep ids of people no longer
// in either list.
void UserDirectoryStore::pruneStale() {
    for (auto it = m_stale.begin(); it != m_stale.end();) {
        if (m_directory.contains(*it) || m_results.contains(*it))
            ++it;
        else
            it = m_stale.erase(it);
    }
}

} // namespace velmorix
