/*
 * Holds one group chat's details and member roster and keeps them in step with the backend. `load`
 * fills both and `loadMore` adds pages; realtime events either patch a member's presence or start
 * a quiet reload, and commands patch the roster or reload after success. Since the store can be
 * destroyed, disposed or loaded anew while a request runs, the coroutines check a `QPointer`,
 * `m_disposed` and the generation before they apply a result. Every roster change must also reset
 * `m_sorted`, the cached order that `members` hands out.
 */
#include "group_store.h"

#include "core/identity/random_client_id.h"
#include "features/realtime/realtime_connection.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// Returned by the commands as their failure text when the session turns out to be invalid.
const QString sessionExpired = u"Сессия истекла"_s;

// The event types answered by fetching details and roster again. Presence changes are not among
// them, because `onEvent` patches those in place beforehand.
bool reloadsRoster(const QString &type) {
    return type == u"member.added" || type == u"member.removed" || type == u"member.role_changed" ||
           type == u"chat.updated" || type == u"member.membership_updated" ||
           type == u"member.profile_updated";
}

} // namespace

// Fetches nothing yet; `load` has to be called for that. Without a `realtime` connection the store
// changes only through its own methods, and without a `commandId` function the ids come from
// `randomClientId`.
GroupStore::GroupStore(ChatsApi *api, QString chatId, QString selfId, Callback onAccessLost,
                       Callback revalidate, RealtimeConnection *realtime, TokenGetter token,
                       std::function<QString()> commandId, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_chatId(std::move(chatId))
    , m_selfId(std::move(selfId))
    , m_onAccessLost(std::move(onAccessLost))
    , m_revalidate(std::move(revalidate))
    , m_token(std::move(token))
    , m_commandId(commandId ? std::move(commandId) : std::function<QString()>(randomClientId)) {
    if (realtime)
        m_events =
            connect(realtime, &RealtimeConnection::eventReceived, this, &GroupStore::onEvent);
}

GroupStore::~GroupStore() = default;

// Tells a coroutine after an await whether its result is still wanted. `self` is tested first
// because the other two checks read the store through it. Example: a load started as generation 3
// is dropped once a second load has raised the counter to 4.
bool GroupStore::superseded(const QPointer<GroupStore> &self, int generation) {
    return !self || self->m_disposed || self->m_generation != generation;
}

void GroupStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

// Running requests are not cancelled; their coroutines see the flag when they resume and drop the
// result.
void GroupStore::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_events);
}

// Sorts on demand and keeps the result until the roster changes, so the returned reference must
// not be held across such a change. The stable sort leaves members that compare equal in roster
// order.
const std::vector<ChatMember> &GroupStore::members() const {
    if (!m_sorted) {
        std::vector<ChatMember> sorted;
        sorted.reserve(m_roster.size());
        for (const auto &[id, member] : m_roster)
            sorted.push_back(member);
        std::stable_sort(
            sorted.begin(), sorted.end(),
            [](const ChatMember &a, const ChatMember &b) { return ChatMember::compare(a, b) < 0; });
        m_sorted = std::move(sorted);
    }
    return *m_sorted;
}

// Reads one page without touching the stored roster, so the caller can still discard it. After the
// await it uses only local data and can finish even if the store is gone.
QCoro::Task<std::pair<GroupStore::Roster, std::optional<QString>>>
GroupStore::readPage(QString token, std::optional<QString> cursor) {
    auto request = m_api->members(std::move(token), m_chatId, std::move(cursor));
    ChatMemberPage page = co_await std::move(request);
    Roster roster;
    roster.reserve(page.items.size());
    for (ChatMember &member : page.items) {
        const auto same = std::find_if(roster.begin(), roster.end(), [&](const auto &entry) {
            return entry.first == member.userId;
        });
        // A user listed twice keeps the first position with the later data: A, B, A' becomes A',
        // B.
        if (same != roster.end())
            same->second = std::move(member);
        else
            roster.emplace_back(member.userId, std::move(member));
    }
    co_return std::make_pair(std::move(roster), std::move(page.nextCursor));
}

// Roster, cursor and version change together. The new version tells a `loadMore` still in flight
// that its page continues a roster that no longer exists.
void GroupStore::swapRoster(Roster roster, std::optional<QString> nextCursor) {
    m_roster = std::move(roster);
    m_sorted.reset();
    m_nextCursor = std::move(nextCursor);
    ++m_rosterVersion;
}

QCoro::Task<void> GroupStore::load() {
    const std::optional<QString> tok = m_token ? m_token() : std::nullopt;
    if (m_disposed || !tok)
        co_return;
    QPointer<GroupStore> self(this);
    // Raising the generation makes older loads, reloads and page reads drop their results when
    // they resume.
    const int generation = ++m_generation;
    m_phase = GroupPhase::loading;
    m_error.reset();
    notify();
    try {
        auto request = m_api->groupDetails(*tok, m_chatId);
        GroupChatDetails details = co_await std::move(request);
        if (superseded(self, generation))
            co_return;
        auto reading = readPage(*tok, std::nullopt);
        auto [roster, next] = co_await std::move(reading);
        if (superseded(self, generation))
            co_return;
        // Stored only after both requests succeeded, so listeners never see new details beside an
        // old roster.
        m_details = std::move(details);
        swapRoster(std::move(roster), std::move(next));
        m_phase = GroupPhase::ready;
        notify();
    } catch (const ChatsSessionInvalidException &) {
        if (superseded(self, generation))
            co_return;
        if (m_revalidate)
            m_revalidate();
        notify();
    } catch (const ChatsApiException &e) {
        if (superseded(self, generation))
            co_return;
        if (e.code() == u"chat_not_found"_s) {
            accessLost();
        } else {
            m_error = e.message();
            m_phase = GroupPhase::failed;
        }
        // `accessLost` runs a callback that may destroy the store, hence the check before
        // `notify`.
        if (self)
            notify();
    }
}

QCoro::Task<void> GroupStore::loadMore() {
    const std::optional<QString> tok = m_token ? m_token() : std::nullopt;
    // No cursor means there is no further page. The flag keeps two calls from reading the same
    // cursor at once.
    if (m_disposed || !tok || !m_nextCursor || m_loadingMore)
        co_return;
    QPointer<GroupStore> self(this);
    m_loadingMore = true;
    notify();
    // Both counters are needed: `load` raises the generation as soon as it starts, while a quiet
    // reload changes only the version, when it swaps the roster.
    const int generation = m_generation;
    const std::int64_t version = m_rosterVersion;
    std::pair<Roster, std::optional<QString>> page;
    try {
        auto reading = readPage(*tok, m_nextCursor);
        page = co_await std::move(reading);
    } catch (...) {
        // Also after a newer load: the flag is this call's own.
        if (self && !m_disposed) {
            m_loadingMore = false;
            notify();
        }
        // Unlike `load`, this leaves the failure to the caller; only the flag is put back first.
        throw;
    }
    if (!self || m_disposed)
        co_return;
    // If a reload moved the version from 5 to 6 meanwhile, the page belongs to the old listing:
    // both its members and its cursor are dropped, and the new cursor stays.
    if (m_generation == generation && m_rosterVersion == version) {
        for (auto &[id, member] : page.first) {
            const auto same = std::find_if(m_roster.begin(), m_roster.end(),
                                           [&](const auto &entry) { return entry.first == id; });
            if (same != m_roster.end())
                same->second = std::move(member);
            else
                m_roster.emplace_back(id, std::move(member));
        }
        m_sorted.reset();
        m_nextCursor = std::move(page.second);
    }
    m_loadingMore = false;
    notify();
}

void GroupStore::onEvent(const SocketEvent &event) {
    if (m_disposed || event.scopeType() != u"chat"_s || event.scopeId() != m_chatId)
        return;
    if (event.type() == u"chat.member_presence.changed"_s) {
        applyPresence(event.data());
        return;
    }
    if (!reloadsRoster(event.type()))
        return;
    // The user's own removal ends access instead of reloading. With an empty `m_selfId` this
    // cannot be recognised, and the event reloads like the others.
    if (event.type() == u"member.removed"_s && !m_selfId.isEmpty() &&
        stringField(event.data(), "userId") == m_selfId) {
        accessLost();
        return;
    }
    reload();
}

void GroupStore::applyPresence(const Json &data) {
    const std::optional<QString> userId = stringField(data, "userId");
    if (!userId)
        return;
    const auto entry = std::find_if(m_roster.begin(), m_roster.end(),
                                    [&](const auto &e) { return e.first == *userId; });
    // Members on pages not loaded yet are skipped. The roster version stays as it is, so a page
    // being read can still be merged.
    if (entry == m_roster.end())
        return;
    const std::optional<QString> status = stringField(data, "status");
    ChatMember::Changes changes;
    changes.presence =
        presenceFromWire(status ? std::optional<QStringView>(*status) : std::nullopt);
    if (const Json *seen = findField(data, "lastSeenAt"); seen && seen->is_string()) {
        // An unreadable time keeps the one the member had.
        changes.lastSeenAt = parseIso8601(fromStd(seen->get<std::string>()));
    } else {
        // A missing or non-string time clears the stored one.
        changes.clearLastSeenAt = true;
    }
    entry->second = entry->second.copyWith(changes);
    // The sorted list holds copies of the members, which would otherwise go on showing the old
    // presence.
    m_sorted.reset();
    notify();
}

// Merges bursts of events: while a reload runs, further calls only set a flag. Three events during
// one pass cause a single extra pass, not three.
void GroupStore::reload() {
    if (m_reload && !m_reload->isFinished()) {
        m_reloadAgain = true;
        return;
    }
    m_reloadAgain = false;
    m_reload = SharedResult<void>::start(runReload());
}

// Refreshes details and the first page without touching the phase or the error, so the screen does
// not fall back to loading. It reads the generation without raising it, which lets a `load`
// started meanwhile win.
QCoro::Task<void> GroupStore::runReload() {
    QPointer<GroupStore> self(this);
    do {
        // Cleared before the requests go out: an event arriving during them sets it again and gets
        // its own pass. Clearing it afterwards would lose that event.
        m_reloadAgain = false;
        const std::optional<QString> tok = m_token ? m_token() : std::nullopt;
        if (m_disposed || !tok)
            co_return;
        const int generation = m_generation;
        try {
            auto request = m_api->groupDetails(*tok, m_chatId);
            GroupChatDetails details = co_await std::move(request);
            if (!superseded(self, generation)) {
                auto reading = readPage(*tok, std::nullopt);
                auto [roster, next] = co_await std::move(reading);
                if (!superseded(self, generation)) {
                    m_details = std::move(details);
                    swapRoster(std::move(roster), std::move(next));
                    notify();
                }
            }
        } catch (const ChatsApiException &e) {
            // Any other API failure is dropped here, and the roster stays as it was.
            if (self && !m_disposed && e.code() == u"chat_not_found"_s)
                accessLost();
        } catch (...) {
            // An unexpected failure leaves the roster as it was; a later
            // event tries again.
        }
        // Must come before the loop condition, which reads members of the store.
        if (!self)
            co_return;
    } while (m_reloadAgain && !m_disposed);
}

void GroupStore::accessLost() {
    if (m_onAccessLost)
        m_onAccessLost();
}

// `effect` selects the request here and the follow-up in `memberCommand`; `Effect::reload` stands
// for the ownership transfer. The conditional evaluates one branch only, so a single request is
// created and the token is moved once.
QCoro::Task<void> GroupStore::sendCommand(QString token, QString userId, Effect effect,
                                          QString role) {
    const QString commandId = m_commandId();
    QCoro::Task<Json> request =
        effect == Effect::reload
            ? m_api->transferOwnership(std::move(token), m_chatId, commandId, userId)
        : effect == Effect::role
            ? m_api->setMemberRole(std::move(token), m_chatId, userId, commandId, std::move(role))
            : m_api->removeMember(std::move(token), m_chatId, userId, commandId);
    co_await std::move(request);
}

QCoro::Task<std::optional<QString>> GroupStore::transferOwnership(QString userId) {
    return memberCommand(std::move(userId), Effect::reload, QString());
}

QCoro::Task<std::optional<QString>> GroupStore::setRole(QString userId, QString role) {
    return memberCommand(std::move(userId), Effect::role, std::move(role));
}

QCoro::Task<std::optional<QString>> GroupStore::removeMember(QString userId) {
    return memberCommand(std::move(userId), Effect::remove, QString());
}

// Shared path of the three member commands. The result is a failure text to show; an empty one
// means success, but also that the command was not started or that its outcome was overtaken by a
// newer load or by disposal.
QCoro::Task<std::optional<QString>> GroupStore::memberCommand(QString userId, Effect effect,
                                                              QString role) {
    const std::optional<QString> tok = m_token ? m_token() : std::nullopt;
    // The lock is per user: commands for different members may overlap, a second one for the same
    // member is ignored.
    if (m_disposed || !tok || m_busy.contains(userId))
        co_return std::nullopt;
    QPointer<GroupStore> self(this);
    m_busy.insert(userId);
    notify();
    const int generation = m_generation;
    std::optional<QString> failure;
    try {
        auto sending = sendCommand(*tok, userId, effect, role);
        co_await std::move(sending);
    } catch (const ChatsSessionInvalidException &) {
        if (self && !m_disposed && m_revalidate)
            m_revalidate();
        failure = sessionExpired;
    } catch (const ChatsApiException &e) {
        failure = e.message();
    }
    if (!self || m_disposed)
        co_return std::nullopt;
    // After a newer load the roster is left alone, as it was fetched separately, and a failure is
    // not reported either.
    const bool current = m_generation == generation;
    if (current && !failure) {
        if (effect == Effect::reload) {
            reload();
        } else {
            const auto entry = std::find_if(m_roster.begin(), m_roster.end(),
                                            [&](const auto &e) { return e.first == userId; });
            if (effect == Effect::role && entry != m_roster.end()) {
                ChatMember::Changes changes;
                changes.role = role;
                entry->second = entry->second.copyWith(changes);
            } else if (effect == Effect::remove) {
                if (entry != m_roster.end())
                    m_roster.erase(entry);
                // Runs even if the removed member was on a page not loaded yet, since the count
                // covers the whole group: 5 becomes 4, and 0 stays 0.
                if (m_details)
                    // The count is the server's: a negative one stays at 0
                    // rather than overflow below the int64 range.
                    m_details = m_details->copyWith(
                        m_details->memberCount > 0 ? m_details->memberCount - 1 : 0);
            }
            m_sorted.reset();
        }
    }
    // The mark is this command's own, also after a newer load.
    m_busy.remove(userId);
    notify();
    co_return current ? failure : std::nullopt;
}

QCoro::Task<std::optional<QString>> GroupStore::addMembers(QStringList userIds) {
    return addAll(std::move(userIds), false);
}

QCoro::Task<std::optional<QString>> GroupStore::addBots(QStringList botIds) {
    return addAll(std::move(botIds), true);
}

// Adds people or bots under the same busy marks as the member commands. One id already busy
// rejects the whole call, so no part of the list is sent.
QCoro::Task<std::optional<QString>> GroupStore::addAll(QStringList ids, bool bots) {
    const std::optional<QString> tok = m_token ? m_token() : std::nullopt;
    if (m_disposed || !tok || ids.isEmpty() ||
        std::any_of(ids.cbegin(), ids.cend(),
                    [this](const QString &id) { return m_busy.contains(id); }))
        co_return std::nullopt;
    QPointer<GroupStore> self(this);
    for (const QString &id : std::as_const(ids))
        m_busy.insert(id);
    notify();
    const int generation = m_generation;
    std::optional<QString> failure;
    try {
        if (bots) {
            // Bots go one by one, each with its own command id, and the first failure ends the
            // loop: if the second of three is refused, the third is never sent. People go in one
            // request under one id.
            for (const QString &bot : std::as_const(ids)) {
                auto adding = m_api->addBot(*tok, m_chatId, bot, m_commandId());
                co_await std::move(adding);
                // Checked in each round because the next one reads `m_api` and `m_chatId` from the
                // store.
                if (!self || m_disposed)
                    co_return std::nullopt;
            }
        } else {
            auto adding = m_api->addMembers(*tok, m_chatId, m_commandId(), ids);
            co_await std::move(adding);
        }
    } catch (const ChatsSessionInvalidException &) {
        if (self && !m_disposed && m_revalidate)
            m_revalidate();
        failure = sessionExpired;
    } catch (const ChatsApiException &e) {
        failure = e.message();
    }
    if (!self || m_disposed)
        co_return std::nullopt;
    const bool current = m_generation == generation;
    // Only ids are known here, so the new members' data has to come from the server.
    if (current && !failure)
        reload();
    for (const QString &id : std::as_const(ids))
        m_busy.remove(id);
    notify();
    co_return current ? failure : std::nullopt;
}

QCoro::Task<std::optional<QString>> GroupStore::save(QString title, QString description,
                                                     std::optional<QString> newPhotoAttachmentId,
                                                     bool removePhoto) {
    const std::optional<QString> tok = m_token ? m_token() : std::nullopt;
    if (m_disposed || !tok || m_saving)
        co_return std::nullopt;
    QPointer<GroupStore> self(this);
    m_saving = true;
    notify();
    const int generation = m_generation;
    std::optional<QString> failure;
    try {
        // Has to be read before `description` is moved into the call. An empty description is a
        // request to clear it.
        const bool clearDescription = description.isEmpty();
        auto saving = m_api->updateGroup(*tok, m_chatId, m_commandId(), std::move(title),
                                         std::move(description), clearDescription,
                                         std::move(newPhotoAttachmentId), removePhoto);
        co_await std::move(saving);
    } catch (const ChatsSessionInvalidException &) {
        if (self && !m_disposed && m_revalidate)
            m_revalidate();
        failure = sessionExpired;
    } catch (const ChatsApiException &e) {
        failure = e.message();
    }
    if (!self || m_disposed)
        co_return std::nullopt;
    const bool current = m_generation == generation;
    // The saved values are not copied into `m_details`; the reload fetches them. It is not
    // awaited, so `m_saving` may drop before the new title shows.
    if (current && !failure)
        reload();
    m_saving = false;
    notify();
    co_return current ? failure : std::nullopt;
}

} // namespace velmorix
