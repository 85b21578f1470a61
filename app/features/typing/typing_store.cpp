/*
 * Tracks other users' typing from realtime events and sends our own typing frames. Incoming events
 * pass the filters in handleEvent() and change m_typists, where each entry carries a deadline; one
 * single-shot timer, set to the earliest deadline, runs sweep() to drop expired entries. Outgoing
 * calls are throttled per chat through m_lastAnnouncement, while m_announced remembers which chats
 * still need a stop. Losing or regaining the ready state resets the announcements, and losing it
 * also empties the list.
 */
#include "typing_store.h"

#include "features/realtime/realtime_connection.h"
#include "features/realtime/socket_protocol.h"

#include <algorithm>

namespace velmorix {
namespace {

// Rounds up, so that the timer does not fire just short of the deadline: 1.2 ms left becomes 2 ms,
// where 1 ms would wake sweep() before there is anything to remove. A deadline already reached
// gives 0.
std::chrono::milliseconds untilDeadline(Instant deadline, Instant now) {
    if (deadline <= now)
        return std::chrono::milliseconds(0);
    // QTimer takes int milliseconds; deadlines here are at most 30 s away.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    return std::min(wait, std::chrono::milliseconds(INT_MAX));
}

} // namespace

TypingStore::TypingStore(UserIdGetter userId, RealtimeConnection *realtime, Clock clock,
                         TypingTimings timings, QObject *parent)
    : QObject(parent)
    , m_userId(std::move(userId))
    , m_realtime(realtime)
    , m_clock(clock ? std::move(clock) : systemClock())
    , m_timings(timings)
    , m_sweepTimer(this) {
    m_sweepTimer.setSingleShot(true);
    m_sweepTimer.setObjectName(QStringLiteral("typingSweep"));
    connect(&m_sweepTimer, &QTimer::timeout, this, &TypingStore::sweep);
    if (m_realtime) {
        // Records the current state, so that the first changed signal is not mistaken for a
        // transition when the connection was already ready.
        m_wasReady = m_realtime->status() == RealtimeStatus::ready;
        connect(m_realtime, &RealtimeConnection::eventReceived, this, &TypingStore::handleEvent);
        connect(m_realtime, &RealtimeConnection::changed, this,
                &TypingStore::handleConnectionChanged);
    }
}

TypingStore::~TypingStore() {
    dispose();
}

// Deadlines are not checked here; an expired typist stays in the result until sweep() has run.
QSet<QString> TypingStore::typistsIn(const QString &chatId) const {
    const auto it = m_typists.constFind(chatId);
    if (it == m_typists.constEnd())
        return {};
    QSet<QString> ids;
    for (auto user = it->constBegin(); user != it->constEnd(); ++user)
        ids.insert(user.key());
    return ids;
}

void TypingStore::handleEvent(const SocketEvent &event) {
    if (m_disposed)
        return;
    const bool started = event.type() == u"typing.started";
    if (!started && event.type() != u"typing.stopped")
        return;
    // An event without a version is accepted like version 1; other versions are ignored.
    const auto version = event.version();
    if (version && *version != 1)
        return;
    const Json &data = event.data();
    // The event's scope names the chat when its type is "chat"; otherwise the chat is read from
    // the payload.
    std::optional<QString> chatId = event.scopeType() == QStringLiteral("chat")
                                        ? event.scopeId()
                                        : jsonText(findField(data, "chatId"));
    const auto userId = stringField(data, "userId");
    if (!chatId || chatId->isEmpty() || !userId)
        return;
    // Our own typing is left out of the list. Without a known user id nothing is filtered.
    const std::optional<QString> self = m_userId ? m_userId() : std::nullopt;
    if (self && *self == *userId)
        return;
    const Instant occurredAt = event.occurredAt().value_or(m_clock());
    const auto chat = m_typists.constFind(*chatId);
    // Events can arrive out of order. If the listed entry dates from 12:00:05, a stop stamped
    // 12:00:03 is ignored; an equal time is accepted.
    if (chat != m_typists.constEnd()) {
        const auto entry = chat->constFind(*userId);
        if (entry != chat->constEnd() && entry->occurredAt > occurredAt)
            return;
    }
    if (started)
        startTypist(*chatId, *userId, occurredAt, stringField(data, "expiresAt"));
    else
        removeTypist(*chatId, *userId);
}

// Uses expiresAt if it lies in the future and within longestLifetime, otherwise defaultLifetime.
// With the default timings, 5 s ahead is taken as given, while 60 s ahead or a past time gives 8
// s, not 30 s.
void TypingStore::startTypist(const QString &chatId, const QString &userId, Instant occurredAt,
                              const std::optional<QString> &expiresAt) {
    const Instant now = m_clock();
    Instant deadline = now + m_timings.defaultLifetime;
    if (expiresAt) {
        const auto at = parseIso8601(*expiresAt);
        if (at && *at > now && *at <= now + m_timings.longestLifetime)
            deadline = *at;
    }
    auto &chat = m_typists[chatId];
    // Read before the insert. A repeated start renews the deadline without a signal, because the
    // set of listed users stays the same.
    const bool isNew = !chat.contains(userId);
    chat.insert(userId, Typist{occurredAt, deadline});
    rescheduleSweep();
    if (isNew)
        notify();
}

void TypingStore::removeTypist(const QString &chatId, const QString &userId) {
    const auto chat = m_typists.find(chatId);
    if (chat == m_typists.end() || !chat->remove(userId))
        return;
    // Empty chats are erased, so an empty m_typists means that nobody is listed, which clear()
    // relies on.
    if (chat->isEmpty())
        m_typists.erase(chat);
    rescheduleSweep();
    notify();
}

// One timer serves all chats. With deadlines in 3 s and 8 s it fires after 3 s; sweep() removes
// the first typist and sets the timer again for the remaining 5 s. With nobody listed it stays
// stopped.
void TypingStore::rescheduleSweep() {
    m_sweepTimer.stop();
    std::optional<Instant> earliest;
    for (const auto &chat : std::as_const(m_typists)) {
        for (const Typist &typist : chat) {
            if (!earliest || typist.deadline < *earliest)
                earliest = typist.deadline;
        }
    }
    if (earliest)
        m_sweepTimer.start(untilDeadline(*earliest, m_clock()));
}

void TypingStore::sweep() {
    if (m_disposed)
        return;
    const Instant now = m_clock();
    bool removed = false;
    for (auto chat = m_typists.begin(); chat != m_typists.end();) {
        for (auto user = chat->begin(); user != chat->end();) {
            if (user->deadline <= now) {
                user = chat->erase(user);
                removed = true;
            } else {
                ++user;
            }
        }
        chat = chat->isEmpty() ? m_typists.erase(chat) : std::next(chat);
    }
    // Also needed when nothing was removed, for instance after the clock was set back, since the
    // single-shot timer has already fired.
    rescheduleSweep();
    if (removed)
        notify();
}

void TypingStore::typingIn(const QString &chatId) {
    if (m_disposed || !m_realtime || m_realtime->status() != RealtimeStatus::ready ||
        !m_realtime->subscribedChats().contains(chatId))
        return;
    const Instant now = m_clock();
    const auto last = m_lastAnnouncement.constFind(chatId);
    // With the default 3 s interval, calls at 0 s, 1 s and 3 s send frames at 0 s and 3 s.
    if (last != m_lastAnnouncement.constEnd() && now - *last < m_timings.announceInterval)
        return;
    if (!m_realtime->send(SocketProtocol::typingStart(chatId)))
        return;
    // Recorded after a successful send, so a refused frame does not hold back the next attempt.
    m_lastAnnouncement.insert(chatId, now);
    m_announced.insert(chatId);
}

void TypingStore::stoppedTypingIn(const QString &chatId) {
    // The removal doubles as the test: a stop goes out only if a start was announced before it.
    if (m_disposed || !m_announced.remove(chatId))
        return;
    // Lets the next typingIn() announce at once instead of waiting out the interval.
    m_lastAnnouncement.remove(chatId);
    if (m_realtime && m_realtime->status() == RealtimeStatus::ready)
        (void)m_realtime->send(SocketProtocol::typingStop(chatId));
}

void TypingStore::handleConnectionChanged() {
    if (m_disposed || !m_realtime)
        return;
    const bool ready = m_realtime->status() == RealtimeStatus::ready;
    // The changed signal may report other things too; only crossing into or out of ready matters
    // here.
    if (ready == m_wasReady)
        return;
    m_wasReady = ready;
    forgetAnnouncements();
    if (!ready)
        clear();
}

void TypingStore::forgetAnnouncements() {
    m_lastAnnouncement.clear();
    m_announced.clear();
}

void TypingStore::clear() {
    forgetAnnouncements();
    m_sweepTimer.stop();
    if (m_typists.isEmpty())
        return;
    m_typists.clear();
    notify();
}

// Turns the store inert without emitting a signal. The list is kept, so typistsIn() still answers
// with its last contents.
void TypingStore::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_sweepTimer.stop();
    if (m_realtime)
        m_realtime->disconnect(this);
}

void TypingStore::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

// Blank names are dropped before counting, so "Анна", " " and "Борис" give the two-name form. Five
// names give the first two and "ещё 3".
std::optional<QString> typingSentence(const QStringList &names) {
    QStringList kept;
    for (const QString &name : names) {
        if (!name.trimmed().isEmpty())
            kept.append(name);
    }
    switch (kept.size()) {
    case 0:
        return std::nullopt;
    case 1:
        return kept[0] + QStringLiteral(" печатает…");
    case 2:
        return kept[0] + QStringLiteral(" и ") + kept[1] + QStringLiteral(" печатают…");
    default:
        return kept[0] + QStringLiteral(", ") + kept[1] + QStringLiteral(" и ещё ") +
               QString::number(kept.size() - 2) + QStringLiteral(" печатают…");
    }
}

} // namespace velmorix
