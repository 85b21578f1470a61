#include "timeline_store.h"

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
    // The store is the ingest's host; only it may hand itself out as one.
    // The ingest asks nothing of it before the event loop turns.
    TimelineIngest::Host &host = *this;
    m_ingest =
        std::make_unique<TimelineIngest>(m_context, host, inputs.realtime, m_env.recoveryPaging);
    m_window = std::make_unique<TimelineWindow>(
        m_context, *m_ingest,
        TimelineWindow::Settings{.limit = m_env.windowLimit,
                                 .cacheWriteDelay = m_env.cacheWriteDelay,
                                 .olderPaging = m_env.olderPaging},
        TimelineWindow::Hooks{.sequenced = [this](const QString &id) { m_operationIds.remove(id); },
                              .deleted =
                                  [this](const QString &id) {
                                      if (m_replyTarget && m_replyTarget->id == id)
                                          m_replyTarget.reset();
                                      m_edits->deleted(id);
                                  },
                              .dropped =
                                  [this](const QString &id) {
                                      m_reactions->forget(id);
                                      m_edits->forgetEditIds(id);
                                  },
                              .peerReceipt =
                                  [this](const std::optional<PeerReceipt> &receipt) {
                                      m_readState->adoptPeerReceipt(receipt);
                                  }});
    TimelineIndex &messages = m_window->index();
    m_readState =
        std::make_unique<TimelineReadState>(m_context, messages, std::move(inputs.onReadState));
    m_pinned = std::make_unique<TimelinePins>(m_context);
    m_reactions =
        std::make_unique<TimelineReactions>(m_context, messages, m_reactionCatalogue,
                                            [this](const QString &text) { m_window->fail(text); });
    m_edits = std::make_unique<TimelineEdits>(
        m_context,
        TimelineEdits::Hooks{
            .adopt =
                [this](std::vector<Message> messages) { m_window->adopt(std::move(messages)); },
            .reload = [this](const QString &why) { fireAndForget(m_window->load(), why); }});
    m_liveNotifyTimer.setSingleShot(true);
    connect(&m_liveNotifyTimer, &QTimer::timeout, this, &TimelineStore::deliverNotification);
    listenToDurableOutbox();
}

TimelineStore::~TimelineStore() = default;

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
    m_window->trim();
    m_readState->reportDelivered();
    Q_EMIT changed();
}

bool TimelineStore::isMine(const Message &message) const {
    return message.senderId == currentUserId();
}

bool TimelineStore::isGuestAuthor(const Message &message) const {
    return message.sender && message.sender->guest && !m_knownMembers.contains(message.senderId);
}

bool TimelineStore::knowsAsGuest(const QString &userId) const {
    const auto &ordered = m_window->messages();
    return std::any_of(ordered.begin(), ordered.end(), [&](const Message &message) {
        return message.senderId == userId && isGuestAuthor(message);
    });
}

QCoro::Task<void> TimelineStore::hydrate() {
    QPointer<TimelineStore> guard(this);
    std::exception_ptr failure;
    try {
        co_await m_window->hydrate();
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard)
        co_await restoreOutbox();
    if (failure)
        std::rethrow_exception(failure);
}

void TimelineStore::dispose() {
    if (m_context.disposed())
        return;
    // The last state reaches the cache before the store goes quiet.
    m_window->finishDiskWrites();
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
