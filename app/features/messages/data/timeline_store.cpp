/*
 * Builds the parts of one chat's timeline, wires them together through callbacks, and turns their
 * changes into the changed signal. Chat events arrive from the ingest at applyEffect, which tries
 * membership, pins, receipts, reactions and threads in turn and treats what is left as a message
 * for the window. State changes go through notify, which also moves the state revision; live
 * frames go through notifyLive, which only spaces the notices out. Both end in
 * deliverNotification, where the window is trimmed before listeners look at it. The parts share
 * one context, and its disposed flag silences notices that are still queued when dispose runs.
 */
#include "timeline_store.h"

#include "core/errors.h"
#include "core/json_type_error.h"
#include "features/messages/data/messages_api.h"
#include "features/messages/domain/reaction_catalogue.h"
#include "features/notifications/message_sounds.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// A value that is not an object reads like one without the key, so callers need only one null
// check and can pass on whatever the event carried.
const Json *member(const Json &object, std::string_view key) {
    return object.is_object() ? findField(object, key) : nullptr;
}

// Absent and wrongly typed fields both come back empty. An id sent as the number 7 is therefore
// treated as missing, not converted to text.
std::optional<QString> textMember(const Json &object, std::string_view key) {
    const Json *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string &>());
}

// The message of a version 1 message event.
std::optional<Message> messageOf(const std::shared_ptr<const Json> &data, const QString &type,
                                 std::int64_t version) {
    // Another version of these events yields no message, even if its fields look familiar. A
    // version 2 "message.created" is skipped without its contents being read.
    if (version != 1 || (type != u"message.created" && type != u"message.updated"))
        return std::nullopt;
    const Json *message = member(*data, "message");
    if (!message || !message->is_object())
        return std::nullopt;
    try {
        return Message::fromJson(*message);
    } catch (const FormatException &) {
        // Not a message after all: skipped, as below.
    } catch (const JsonTypeError &) {
        // A frame is never allowed to stop the intake: a malformed message
        // only advances the position.
    }
    return std::nullopt;
}

} // namespace

// Members initialise in declaration order, so m_context copies environment.clock before m_env
// takes the environment by move. The inputs are emptied field by field: a field moved into the
// context here must not be read in the body below.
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
    , m_sounds(inputs.sounds)
    , m_env(std::move(environment)) {
    if (inputs.reactionCatalogue) {
        m_reactionCatalogue = inputs.reactionCatalogue;
    } else {
        // Parented to the store, so Qt deletes it with the store. A catalogue passed in stays with
        // its owner; the QPointer turns null if that one is destroyed first.
        m_ownCatalogue = new ReactionCatalogue(std::nullopt, this);
        m_reactionCatalogue = m_ownCatalogue;
    }
    // The store is the ingest's host; only it may hand itself out as one.
    // The ingest asks nothing of it before the event loop turns.
    TimelineIngest::Host &host = *this;
    m_ingest =
        std::make_unique<TimelineIngest>(m_context, host, inputs.realtime, m_env.recoveryPaging);
    // The hooks look up m_sends, m_edits, m_reactions and m_readState through this when they run.
    // Those pointers are still null here, so no hook may fire before the constructor has finished.
    m_window = std::make_unique<TimelineWindow>(
        m_context, *m_ingest,
        TimelineWindow::Settings{.limit = m_env.windowLimit,
                                 .boundedPagingBack = m_env.boundedPagingBack,
                                 .cacheWriteDelay = m_env.cacheWriteDelay,
                                 .olderPaging = m_env.olderPaging},
        TimelineWindow::Hooks{.sequenced = [this](const QString &id) { m_sends->sequenced(id); },
                              .deleted =
                                  [this](const QString &id) {
                                      m_sends->deleted(id);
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
    // A reference into the window, shared with the read state and the reactions. The window must
    // exist before them and outlive them.
    TimelineIndex &messages = m_window->index();
    m_readState =
        std::make_unique<TimelineReadState>(m_context, messages, std::move(inputs.onReadState));
    m_pinned = std::make_unique<TimelinePins>(m_context);
    m_reactions =
        std::make_unique<TimelineReactions>(m_context, messages, m_reactionCatalogue,
                                            [this](const QString &text) { m_window->fail(text); });
    // Edits never touch the window directly: changed messages go back through adopt. A reload is
    // started without waiting, because the hook returns nothing that could be awaited.
    m_edits = std::make_unique<TimelineEdits>(
        m_context,
        TimelineEdits::Hooks{
            .adopt =
                [this](std::vector<Message> messages) { m_window->adopt(std::move(messages)); },
            .reload = [this](const QString &why) { fireAndForget(m_window->load(), why); }});
    m_sends = std::make_unique<TimelineSends>(
        m_context, *m_window,
        TimelineSends::Inputs{.durableOutbox = std::move(inputs.durableOutbox),
                              .outboxCache = std::move(inputs.outboxCache),
                              .nameOf = std::move(inputs.nameOf),
                              .onChatActivity = std::move(inputs.onChatActivity),
                              .olderSendsWaiting = std::move(inputs.olderSendsWaiting),
                              .sounds = inputs.sounds});
    m_liveNotifyTimer.setSingleShot(true);
    connect(&m_liveNotifyTimer, &QTimer::timeout, this, &TimelineStore::deliverNotification);
}

// Parts are destroyed in reverse order of declaration: reactions and read state go before the
// window whose index they were given, and the window before the ingest it refers to.
TimelineStore::~TimelineStore() = default;

void TimelineStore::notify() {
    if (m_context.disposed())
        return;
    // Counted per change, not per notice: three calls in one turn of the event loop raise the
    // revision by three but lead to a single changed signal.
    ++m_stateRevision;
    postNotification();
}

void TimelineStore::postNotification() {
    if (m_context.disposed() || m_notifyPosted)
        return;
    // Stays set until deliverNotification runs, so further calls in between join the notice
    // already queued. Qt discards the queued call if the store is destroyed first.
    m_notifyPosted = true;
    QMetaObject::invokeMethod(this, &TimelineStore::deliverNotification, Qt::QueuedConnection);
}

// Leaves the state revision alone. A notice already posted or a running timer will cover this
// frame too, so nothing more is scheduled.
void TimelineStore::notifyLive() {
    if (m_context.disposed() || m_notifyPosted || m_liveNotifyTimer.isActive())
        return;
    const auto since = std::chrono::steady_clock::now() - m_lastNotification;
    // With the default 16 ms, a frame 20 ms after the last delivery is posted at once. One that
    // comes after 5.4 ms leaves 10.6 ms, which is rounded up to an 11 ms timer; rounding down
    // would shorten the gap.
    if (since >= m_env.liveNotifyInterval) {
        postNotification();
        return;
    }
    // A flood is drawn once per frame, not once per frame of the socket.
    m_liveNotifyTimer.start(
        std::chrono::ceil<std::chrono::milliseconds>(m_env.liveNotifyInterval - since));
}

void TimelineStore::deliverNotification() {
    // Cleared before changed is emitted, so that a change made by a listener posts a new notice
    // instead of being lost in this one.
    m_notifyPosted = false;
    // A posted notice can overtake the timer. It already shows what the timer was waiting to tell,
    // so the timer is stopped and does not cause a second delivery.
    m_liveNotifyTimer.stop();
    if (m_context.disposed())
        return;
    m_lastNotification = std::chrono::steady_clock::now();
    // Trimming comes before the signal, so listeners read the window as it will stay. Delivery is
    // reported here too, once for a whole burst of changes.
    m_window->trim();
    m_readState->reportDelivered();
    Q_EMIT changed();
}

bool TimelineStore::isMine(const Message &message) const {
    return message.senderId == currentUserId();
}

// The guest flag is the one the message carried when it was read. A user who has since become a
// member is in m_knownMembers, which overrides the flag on older messages without rewriting them.
bool TimelineStore::isGuestAuthor(const Message &message) const {
    return message.sender && message.sender->guest && !m_knownMembers.contains(message.senderId);
}

// Judged from the loaded messages alone: a user with no message in the window gives false, guest
// or not.
bool TimelineStore::knowsAsGuest(const QString &userId) const {
    const auto &ordered = m_window->messages();
    return std::any_of(ordered.begin(), ordered.end(), [&](const Message &message) {
        return message.senderId == userId && isGuestAuthor(message);
    });
}

QCoro::Task<void> TimelineStore::hydrate() {
    QPointer<TimelineStore> guard(this);
    // A failed cache restore must not keep waiting sends from being restored. The exception is
    // held here, because co_await is not allowed inside a catch block, and is rethrown after the
    // outbox step. It lives in the coroutine frame, so this works even if the store is destroyed
    // meanwhile.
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
    // Marked before the parts are disposed, so a notify they cause on the way returns early. A
    // second dispose stops at the check above.
    m_context.markDisposed();
    m_ingest->dispose();
    m_sends->dispose();
    // Drops the listeners of the store's own signals. The timer's connection has another sender
    // and remains; a late timeout or queued delivery ends at the disposed check.
    disconnect(this, nullptr, nullptr, nullptr);
}

QStringList TimelineStore::reactionChoices() const {
    return m_reactionCatalogue ? m_reactionCatalogue->reactions() : QStringList();
}

QCoro::Task<std::optional<QString>> TimelineStore::pin(Message message) {
    // Copied first, because the message is moved in the same call and the order in which arguments
    // are evaluated is not fixed.
    const QString id = message.id;
    co_return co_await m_pinned->setPinned(id, true, std::move(message));
}

QCoro::Task<std::optional<QString>> TimelineStore::unpin(Message message) {
    const QString id = message.id;
    co_return co_await m_pinned->setPinned(id, false, std::move(message));
}

QCoro::Task<std::optional<QString>> TimelineStore::unpinById(QString messageId) {
    co_return co_await m_pinned->setPinned(std::move(messageId), false, std::nullopt);
}

QCoro::Task<std::optional<LinkPreviewMetadata>> TimelineStore::previewLink(QString url) {
    const auto token = sessionToken();
    if (!token || m_context.disposed() || !m_context.hasApi())
        co_return std::nullopt;
    // The token and the url live in the coroutine frame until the answer arrives. Nothing of the
    // store is touched after the wait, so it may be destroyed in the meantime.
    auto request = api().previewLink(*token, url);
    co_return co_await std::move(request);
}

void TimelineStore::applyEffect(const TimelineEvent &event, bool live) {
    // The order matters only up to the first taker. The handlers in this file return true for an
    // event type of theirs even when its content is unusable, so a malformed pin is not tried
    // again as a message.
    const bool handled = applyMembership(event) || applyPin(event) ||
                         m_readState->applyReceipt(event.type, *event.data) ||
                         applyReaction(event) || applyThread(event);
    if (handled)
        return;
    if (auto message = messageOf(event.data, event.type, event.version);
        message && message->chatId == m_context.chatId())
        applyMessageEvent(event, std::move(*message), live);
}

bool TimelineStore::applyMembership(const TimelineEvent &event) {
    if (event.type == u"member.membership_updated") {
        const auto userId = textMember(*event.data, "userId");
        const Json *guest = member(*event.data, "guest");
        // Only a clear guest = false is recorded. In the other cases the event is consumed without
        // a change and without standingChanged.
        if (!userId || !guest || !guest->is_boolean() || guest->get<bool>())
            return true;
        // A repeated event for a known member changes nothing, so it neither moves the revision
        // nor wakes the listeners.
        if (!m_knownMembers.contains(*userId)) {
            m_knownMembers.insert(*userId);
            notify();
        }
        // Queued, so listeners run after the current event has been applied and not in the middle
        // of it. The store may be disposed in between, hence the check inside the call.
        if (*userId == currentUserId())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_context.disposed())
                        Q_EMIT standingChanged();
                },
                Qt::QueuedConnection);
        return true;
    }
    if (event.type == u"member.role_changed") {
        // A missing userId is an empty optional, which equals no string, so such an event never
        // counts as being about the signed-in user.
        if (textMember(*event.data, "userId") == currentUserId())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!m_context.disposed())
                        Q_EMIT standingChanged();
                },
                Qt::QueuedConnection);
        return true;
    }
    return false;
}

bool TimelineStore::applyPin(const TimelineEvent &event) {
    if (event.type == u"message.pinned") {
        if (event.version != 1)
            return true;
        const Json *pin = member(*event.data, "pin");
        std::optional<PinnedMessage> read;
        try {
            // The pin may be wrapped in a "pin" field or be the event data itself; the wrapped
            // form is preferred when present.
            read = PinnedMessage::tryFrom(pin ? *pin : *event.data);
        } catch (const JsonTypeError &) {
            // A pin that does not read is ignored like a missing one.
        }
        if (!read)
            return true;
        m_pinned->pinned(*read);
        return true;
    }
    if (event.type == u"message.unpinned") {
        if (event.version != 1)
            return true;
        const auto messageId = textMember(*event.data, "messageId");
        if (!messageId)
            return true;
        m_pinned->unpinned(*messageId);
        return true;
    }
    return false;
}

bool TimelineStore::applyReaction(const TimelineEvent &event) {
    if (event.type != u"reaction.updated")
        return false;
    if (event.version != 1)
        return true;
    const auto messageId = textMember(*event.data, "messageId");
    const Json *reactionsJson = member(*event.data, "reactions");
    if (!messageId || !reactionsJson)
        return true;
    std::optional<MessageReactions> reactions;
    try {
        reactions = MessageReactions::tryFrom(*reactionsJson);
    } catch (const JsonTypeError &) {
        // Reactions that do not read change nothing, like missing ones.
    }
    // Reactions are taken only for a message held in the index. For others the event is consumed
    // and nothing is stored.
    const Message *message = m_window->index().find(*messageId);
    if (!reactions || !message)
        return true;
    m_reactions->take(*messageId, *reactions);
    return true;
}

bool TimelineStore::applyThread(const TimelineEvent &event) {
    // The whole "thread." family is consumed here, including types and versions that are not
    // handled below, so none of it reaches the message step.
    if (!event.type.startsWith(u"thread."))
        return false;
    const bool summary = event.type == u"thread.summary.updated";
    const bool lifecycle = event.type == u"thread.created" || event.type == u"thread.archived" ||
                           event.type == u"thread.unarchived";
    if ((!summary && !lifecycle) || event.version != 1)
        return true;
    const Json *threadJson = member(*event.data, "thread");
    // A summary names its root beside the thread, the other events inside it: "rootMessageId" is
    // read from the event data for "thread.summary.updated", but from "thread" for
    // "thread.created".
    std::optional<QString> rootId;
    // A root id that is not text names no message: nothing changes.
    if (summary)
        rootId = textMember(*event.data, "rootMessageId");
    else if (threadJson && threadJson->is_object())
        rootId = textMember(*threadJson, "rootMessageId");
    std::optional<MessageThread> thread;
    try {
        if (threadJson)
            thread = MessageThread::tryFrom(*threadJson);
    } catch (const JsonTypeError &) {
        // A thread that does not read changes nothing, like a missing one.
    }
    if (!rootId || !thread)
        return true;
    const Message *root = m_window->index().find(*rootId);
    if (!root)
        return true;
    // The new message is built from root before put runs, so the pointer into the index is not
    // used once the entry may have been replaced.
    m_window->index().put(root->withThread(std::move(thread)));
    notify();
    return true;
}

void TimelineStore::applyMessageEvent(const TimelineEvent &event, Message message, bool live) {
    const bool created = event.type == u"message.created";
    // An update to a message the window does not hold is dropped. Adopting it would add a lone old
    // row with no neighbours around it.
    if (!created && !m_window->holdsMessage(message))
        return;
    if (!created)
        m_window->forgetFreshArrival(message.id);
    // Decided before the message is moved into the window, as is the copy of its id. Only a newly
    // created, undeleted message from someone else sounds, and only when live: the same event
    // applied with live false stays silent.
    const bool sound =
        live && created && !message.isDeleted() && m_sounds && message.senderId != currentUserId();
    const QString id = message.id;
    m_window->adoptOne(std::move(message));
    if (sound)
        m_sounds->received(id);
}

// Own sends are not called here, so this step does not ask them to drop what still waits.
void TimelineStore::forgetConfirmed() {
    m_edits->clear();
    m_window->forgetConfirmed();
    m_pinned->restart();
}

void TimelineStore::connectionRegained(bool becameReady) {
    // The remembered failure is forgotten first, so that the report right after it starts afresh.
    if (becameReady) {
        m_readState->forgetDeliveryFailure();
        m_readState->reportDelivered();
    }
    // In other phases no load is started from here. Load and flush are both launched without
    // waiting, so neither may rely on the other having finished.
    if (m_window->phase() == TimelinePhase::ready)
        fireAndForget(m_window->load(), u"[timeline] load"_s);
    if (becameReady)
        fireAndForget(m_sends->flush(), u"[timeline] flush"_s);
}

} // namespace velmorix
