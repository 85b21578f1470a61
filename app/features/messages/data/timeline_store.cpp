#include "timeline_store.h"

#include "features/cache/timeline_cache.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/domain/reaction_catalogue.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

TimelineStore::TimelineStore(Inputs inputs, TimelineStoreEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_context(TimelineContext::Inputs{.api = inputs.api,
                                        .cache = std::move(inputs.cache),
                                        .chatId = std::move(inputs.chatId),
                                        .currentUserId = std::move(inputs.currentUserId),
                                        .sessionToken = std::move(inputs.sessionToken),
                                        .onSessionInvalid = std::move(inputs.onSessionInvalid),
                                        .clock = environment.clock,
                                        .notify = [this] { notify(); }})
    , m_durableOutbox(std::move(inputs.durableOutbox))
    , m_nameOf(std::move(inputs.nameOf))
    , m_onChatActivity(std::move(inputs.onChatActivity))
    , m_outboxCache(std::move(inputs.outboxCache))
    , m_olderSendsWaiting(std::move(inputs.olderSendsWaiting))
    , m_sounds(inputs.sounds)
    , m_env(std::move(environment)) {
    if (inputs.reactionCatalogue) {
        m_reactionCatalogue = inputs.reactionCatalogue;
    } else {
        m_ownCatalogue = new ReactionCatalogue(std::nullopt, this);
        m_reactionCatalogue = m_ownCatalogue;
    }
    m_readState =
        std::make_unique<TimelineReadState>(m_context, m_byId, std::move(inputs.onReadState));
    m_pinned = std::make_unique<TimelinePins>(m_context);
    m_reactions = std::make_unique<TimelineReactions>(m_context, m_byId, m_reactionCatalogue,
                                                      [this](const QString &text) { fail(text); });
    m_edits = std::make_unique<TimelineEdits>(
        m_context,
        TimelineEdits::Hooks{
            .adopt = [this](std::vector<Message> messages) { adopt(std::move(messages)); },
            .reload = [this](const QString &why) { fireAndForget(load(), why); }});
    m_diskTimer.setSingleShot(true);
    connect(&m_diskTimer, &QTimer::timeout, this, &TimelineStore::writeToDisk);
    m_liveNotifyTimer.setSingleShot(true);
    connect(&m_liveNotifyTimer, &QTimer::timeout, this, &TimelineStore::deliverNotification);
    listenToDurableOutbox();
    // The store is the ingest's host; only it may hand itself out as one.
    TimelineIngest::Host &host = *this;
    m_ingest =
        std::make_unique<TimelineIngest>(m_context, host, inputs.realtime, m_env.recoveryPaging);
}

TimelineStore::~TimelineStore() = default;

bool TimelineStore::isLive(const Message &message) {
    return !message.deletedAt && !message.content.isTombstone() &&
           message.delivery != MessageDelivery::pending;
}

void TimelineStore::notify() {
    if (m_context.disposed())
        return;
    ++m_stateRevision;
    postNotification();
}

void TimelineStore::postNotification() {
    if (m_context.disposed() || m_notifyPosted)
        return;
    m_notifyPosted = true;
    QMetaObject::invokeMethod(this, &TimelineStore::deliverNotification, Qt::QueuedConnection);
}

void TimelineStore::notifyLive() {
    if (m_context.disposed() || m_notifyPosted || m_liveNotifyTimer.isActive())
        return;
    const auto since = std::chrono::steady_clock::now() - m_lastNotification;
    if (since >= m_env.liveNotifyInterval) {
        postNotification();
        return;
    }
    // A flood is drawn once per frame, not once per frame of the socket.
    m_liveNotifyTimer.start(
        std::chrono::ceil<std::chrono::milliseconds>(m_env.liveNotifyInterval - since));
}

void TimelineStore::deliverNotification() {
    m_notifyPosted = false;
    m_liveNotifyTimer.stop();
    if (m_context.disposed())
        return;
    m_lastNotification = std::chrono::steady_clock::now();
    trimWindow();
    m_readState->reportDelivered();
    Q_EMIT changed();
}

void TimelineStore::setFollowsNewest(bool follows) {
    if (m_followsNewest == follows)
        return;
    m_followsNewest = follows;
    if (follows && m_byId.size() > m_env.windowLimit)
        notify();
}

void TimelineStore::trimWindow() {
    if (!m_followsNewest || m_loadingOlder || m_byId.size() <= m_env.windowLimit)
        return;
    // Only stored messages leave: pending and failed own ones sort last, and
    // a message without a sequence could not be found again by its place.
    const auto &ordered = m_byId.ordered();
    const std::size_t excess = ordered.size() - m_env.windowLimit;
    std::size_t count = 0;
    while (count < excess && ordered[count].sequence &&
           ordered[count].delivery == MessageDelivery::stored)
        ++count;
    if (count == 0 || count == ordered.size())
        return;
    for (std::size_t i = 0; i < count; ++i) {
        const QString &id = ordered[i].id;
        m_firstShowings.remove(id);
        m_reactions->forget(id);
        m_edits->forgetEditIds(id);
        if (ordered[i].clientId)
            m_idByClientId.remove(*ordered[i].clientId);
    }
    m_byId.dropOldest(count);
    m_refillFrom = m_byId.ordered().front().id;
    m_olderCursor.reset();
}

void TimelineStore::fail(const QString &text) {
    if (m_byId.empty())
        m_phase = TimelinePhase::failed;
    m_error = text;
    notify();
}

void TimelineStore::rememberOnDisk() {
    if (!m_context.cache() || m_context.disposed())
        return;
    m_diskDirty = true;
    if (!m_diskTimer.isActive())
        m_diskTimer.start(m_env.cacheWriteDelay);
}

void TimelineStore::cancelDiskWrite() {
    m_diskDirty = false;
    m_diskTimer.stop();
}

void TimelineStore::writeToDisk() {
    if (!m_diskDirty || !m_context.cache())
        return;
    m_diskDirty = false;
    // The cache keeps only the newest window, ordered as the timeline is, so
    // the newest stored messages are all it could keep of what is loaded.
    std::vector<Message> window;
    const auto &ordered = m_byId.ordered();
    for (auto it = ordered.rbegin();
         it != ordered.rend() && int(window.size()) < TimelineCache::defaultWindow; ++it) {
        if (it->raw && it->delivery == MessageDelivery::stored)
            window.push_back(*it);
    }
    std::reverse(window.begin(), window.end());
    fireAndForget(m_context.cache()->remember(m_context.chatId(), std::move(window),
                                              m_ingest->syncCursor(), now(), m_ingest->position()),
                  u"[timeline] cache write"_s);
}

void TimelineStore::markFreshArrival(const QString &id) {
    m_firstShowings.add(id);
}

std::int64_t TimelineStore::lastVisibleSequence() const {
    const auto &ordered = m_byId.ordered();
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        if (it->sequence)
            return *it->sequence;
    }
    return 0;
}

std::optional<Message> TimelineStore::messageById(const QString &id) const {
    if (const Message *message = m_byId.find(id))
        return *message;
    return std::nullopt;
}

bool TimelineStore::holds(const QString &id) const {
    return m_byId.contains(id) || m_byId.hasClientId(id);
}

bool TimelineStore::holdsMessage(const Message &message) const {
    if (m_byId.contains(message.id))
        return true;
    return message.clientId &&
           (m_byId.contains(*message.clientId) || m_idByClientId.contains(*message.clientId));
}

bool TimelineStore::isMine(const Message &message) const {
    return message.senderId == currentUserId();
}

bool TimelineStore::isGuestAuthor(const Message &message) const {
    return message.sender && message.sender->guest && !m_knownMembers.contains(message.senderId);
}

bool TimelineStore::knowsAsGuest(const QString &userId) const {
    const auto &ordered = m_byId.ordered();
    return std::any_of(ordered.begin(), ordered.end(), [&](const Message &message) {
        return message.senderId == userId && isGuestAuthor(message);
    });
}

void TimelineStore::rearmFirstShowings() {
    for (const QString &id : m_byId.idsByArrival()) {
        if (const Message *message = m_byId.find(id); message && isLive(*message))
            m_firstShowings.add(id);
    }
}

bool TimelineStore::takeFreshArrival(const QString &messageId) {
    return m_firstShowings.remove(messageId);
}

void TimelineStore::dispose() {
    if (m_context.disposed())
        return;
    // The last state reaches the cache before the store goes quiet.
    if (m_diskDirty)
        writeToDisk();
    cancelDiskWrite();
    m_context.markDisposed();
    m_ingest->dispose();
    for (auto *subscription :
         {&m_commitSubscription, &m_changesSubscription, &m_uploadSubscription}) {
        disconnect(*subscription);
        *subscription = {};
    }
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace velmorix
