/*
 * Gathers a conversation's stores and settings into state a view can bind to, and routes the
 * view's commands to the parts that carry them out. Setters rebind stores and pass them on to the
 * composer wiring, the mentions and the transcript; loading waits for componentComplete. From then
 * on a timeline change runs through onTimelineChanged, which brings the dependent parts up to
 * date. Title, subtitle and presence are computed when read, so headerChanged only has to say that
 * they may differ. The selection, search and scroll parts reach back through host callbacks.
 * dispose ends the listening but leaves the stores to their owner.
 */
#include "conversation_view_state.h"

#include "conversation_subtitle.h"
#include "core/async.h"
#include "core/ui/identity_color.h"
#include "core/ui/toasts.h"
#include "features/chats/data/chat_list_store.h"
#include "features/users/data/users_api.h"
#include "features/users/presentation/user_row_view.h"
#include "messages_services_scope.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>
#include <QMetaMethod>
#include <QTimer>

#include <utility>

namespace velmorix {

namespace {

// The position of a name is its ChatKind value, used in both directions: kindFromName casts the
// index to the enum and chatKind indexes with the enum. A change to the enum's order or size needs
// the same change here.
const QString kindNames[] = {QStringLiteral("direct"), QStringLiteral("group"),
                             QStringLiteral("channel"), QStringLiteral("thread"),
                             QStringLiteral("unknown")};

ChatKind kindFromName(const QString &name) {
    // The bound must equal the length of kindNames. A name that matches nothing ends as unknown.
    for (int i = 0; i < 5; ++i) {
        if (kindNames[i] == name)
            return ChatKind(i);
    }
    return ChatKind::unknown;
}

// The view opens a chat whose store nobody loaded yet: the cached window
// first, then the newest page.
QCoro::Task<void> startLoading(QPointer<TimelineStore> timeline) {
    // The first call needs a live store, which startTimeline checks before it starts this task.
    co_await timeline->hydrate();
    // The store can be deleted or disposed while the cached window is being read, so it is tested
    // again before the network load.
    if (!timeline || timeline->isDisposed())
        co_return;
    co_await timeline->load();
}

// A sender the directory cannot name stays unnamed; anything else is a
// fault worth a log line.
QCoro::Task<void> resolveSender(QPointer<UserDirectoryStore> directory, QString id) {
    // The task holds only a guarded pointer, so a directory that is already gone ends it quietly.
    if (!directory)
        co_return;
    try {
        co_await directory->resolve(std::move(id));
    } catch (const UsersApiException &) {
        // The directory could not name the sender: the row keeps its fallback.
    }
}

} // namespace

// Members are built in their order of declaration, so m_selection must be declared before
// m_selectionFlows and m_transcript before m_scroll, which receive them here. The host callbacks
// capture this object and read its members when called, not when built.
ConversationViewState::ConversationViewState(QObject *parent)
    : QObject(parent)
    , m_selection(std::make_unique<MessageSelection>())
    , m_transcript(std::make_unique<TranscriptModel>())
    , m_selectionFlows(std::make_unique<SelectionFlows>(m_selection.get(), selectionHost()))
    , m_search(std::make_unique<ConversationSearch>(searchHost()))
    , m_scroll(std::make_unique<ConversationScrollRules>(scrollHost(), *m_transcript))
    , m_composerWiring(std::make_unique<ComposerWiring>(this)) {
    connect(m_scroll.get(), &ConversationScrollRules::changed, this,
            &ConversationViewState::scrollChanged);
    connect(m_scroll.get(), &ConversationScrollRules::scrollToNewestRequested, this,
            &ConversationViewState::scrollToNewestRequested);
    connect(m_scroll.get(), &ConversationScrollRules::bringIntoViewRequested, this,
            &ConversationViewState::bringIntoViewRequested);
    m_transcript->setSelection(m_selection.get());
    // Starting, changing or ending a selection is announced as a header change, so whatever the
    // header shows of it is read again.
    connect(m_selection.get(), &MessageSelection::changed, this,
            &ConversationViewState::headerChanged);
    // The connection is kept so that dispose can cut it; the application object normally outlives
    // the view.
    if (qGuiApp)
        m_lifecycleConnection = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                        [this](Qt::ApplicationState state) {
                                            if (state == Qt::ApplicationActive)
                                                resumed();
                                        });
}

ConversationViewState::~ConversationViewState() {
    dispose();
}

// Ends the phase in which the setters mainly store their values. m_started has to be set first,
// because onTimelineChanged returns at once without it. The offset memory is handed over before
// the first timeline pass, so the scroll rules have it by then.
void ConversationViewState::componentComplete() {
    m_started = true;
    m_transcript->setShowsSenders(showsSenders());
    m_transcript->setTimeline(m_timeline);
    m_scroll->setOffsetMemory(ScrollOffsetMemory::maybeOf(this));
    startTimeline();
    onTimelineChanged();
    refreshHeader();
    maybeOpenSearch();
}

void ConversationViewState::setTimeline(TimelineStore *timeline) {
    // The lambda gives rebind the connection to follow for the new store. When rebind returns
    // false, nothing is passed on and no signal is sent.
    if (m_disposed || !m_timeline.rebind(timeline, [this](TimelineStore *next) {
            return connect(next, &TimelineStore::changed, this,
                           &ConversationViewState::onTimelineChanged);
        }))
        return;
    // The composer gets the store even before the start, while the transcript and the loading wait
    // for componentComplete.
    m_composerWiring->setTimeline(timeline);
    if (m_started) {
        m_transcript->setTimeline(timeline);
        startTimeline();
        onTimelineChanged();
    }
    Q_EMIT inputsChanged();
}

void ConversationViewState::startTimeline() {
    // Only an idle store is loaded. One that is already loading or loaded, perhaps by another
    // view, keeps its state and is simply shown.
    if (m_timeline && m_timeline->phase() == TimelinePhase::idle)
        fireAndForget(startLoading(m_timeline), QStringLiteral("conversation load"));
}

void ConversationViewState::setTyping(TypingStore *typing) {
    if (m_disposed || !m_typing.rebind(typing, [this](TypingStore *next) {
            return connect(next, &TypingStore::changed, this,
                           &ConversationViewState::refreshHeader);
        }))
        return;
    m_composerWiring->setTyping(typing);
    // The typing line is computed when the header is read, so a new store must prompt that reading
    // even before its first change.
    refreshHeader();
    Q_EMIT inputsChanged();
}

void ConversationViewState::setDirectory(UserDirectoryStore *directory) {
    if (m_disposed || !m_directory.rebind(directory, [this](UserDirectoryStore *next) {
            // A newly known name can alter both the header and the sender names in the rows, so
            // both are refreshed.
            return connect(next, &UserDirectoryStore::changed, this, [this] {
                refreshHeader();
                m_transcript->refresh();
            });
        }))
        return;
    wireMentions();
    m_transcript->setUserTitle(
        [guard = QPointer(directory)](const QString &id) -> std::optional<QString> {
            // The transcript keeps this function and may call it after the directory is gone; it
            // then gets no title, as for an unknown user.
            if (!guard)
                return std::nullopt;
            if (auto user = guard->user(id))
                return user->title();
            return std::nullopt;
        });
    refreshHeader();
    Q_EMIT inputsChanged();
}

void ConversationViewState::setChatId(const QString &id) {
    if (m_chatId == id)
        return;
    // The new id is stored first because the mentions, the chat row and the header below all read
    // m_chatId.
    m_chatId = id;
    m_composerWiring->setChatId(id);
    wireMentions();
    updateFromChatRow();
    refreshHeader();
    Q_EMIT inputsChanged();
}

QString ConversationViewState::chatKind() const {
    return kindNames[int(m_kind)];
}

void ConversationViewState::setChatKind(const QString &kind) {
    // The comparison uses the converted kind, so going from one unrecognised name to another
    // leaves unknown as it was and sends no signal.
    const ChatKind next = kindFromName(kind);
    if (m_kind == next)
        return;
    m_kind = next;
    wireMentions();
    // The kind decides whether the row's gazebo counts, so the row is read again even though the
    // row itself did not change.
    updateFromChatRow();
    m_transcript->setShowsSenders(showsSenders());
    refreshHeader();
    Q_EMIT inputsChanged();
}

void ConversationViewState::setChatTitle(const QString &title) {
    if (m_chatTitle == title)
        return;
    m_chatTitle = title;
    wireMentions();
    refreshHeader();
    Q_EMIT inputsChanged();
}

void ConversationViewState::setSelfId(const QString &id) {
    if (m_selfId == id)
        return;
    m_selfId = id;
    Q_EMIT inputsChanged();
}

void ConversationViewState::setJumpToMessageId(const QString &id) {
    if (m_jumpToMessageId == id)
        return;
    m_jumpToMessageId = id;
    Q_EMIT inputsChanged();
    // Before the start the id is only stored; componentComplete passes it on through
    // onTimelineChanged.
    if (m_started)
        m_scroll->maybeJump(m_jumpToMessageId);
}

void ConversationViewState::setActions(QObject *actions) {
    if (m_actions == actions)
        return;
    m_actions = actions;
    m_composerWiring->setActions(actions);
    Q_EMIT inputsChanged();
}

void ConversationViewState::setUploads(QObject *uploads) {
    if (m_uploads == uploads || m_disposed)
        return;
    m_uploads = uploads;
    // The property accepts any object, but the composer gets null when it is not an
    // AttachmentUploadStore.
    m_composerWiring->setUploads(qobject_cast<AttachmentUploadStore *>(uploads));
    Q_EMIT inputsChanged();
}

void ConversationViewState::setMentions(QObject *mentions) {
    if (m_mentions == mentions || m_disposed)
        return;
    m_mentions = mentions;
    m_composerWiring->setMentionDraft(qobject_cast<MentionDraft *>(mentions));
    Q_EMIT inputsChanged();
}

void ConversationViewState::setChatList(QObject *chatList) {
    if (m_disposed || !m_chatList.rebind(chatList, [this](QObject *next) {
            // Returns no connections when the object is not a ChatListStore; the object is still
            // bound, but its changes are not followed.
            std::vector<QMetaObject::Connection> follows;
            if (auto *chats = qobject_cast<ChatListStore *>(next))
                follows.push_back(connect(chats, &ChatListStore::changed, this,
                                          &ConversationViewState::updateFromChatRow));
            return follows;
        }))
        return;
    wireMentions();
    updateFromChatRow();
    Q_EMIT inputsChanged();
}

namespace {

QCoro::Task<ChatMemberPage> membersPage(QPointer<ChatListStore> chats, QString chatId,
                                        std::optional<QString> cursor) {
    // The loader can outlive the chat list, and an empty page then ends the request without an
    // error.
    if (!chats)
        co_return ChatMemberPage{};
    auto loading = chats->membersOf(std::move(chatId), std::move(cursor));
    co_return co_await std::move(loading);
}

} // namespace

// Who can be mentioned: the person of a direct chat, else the members of
// the chat (of the parent chat for a thread).
void ConversationViewState::wireMentions() {
    // Sets up the mentions anew from the current members. The setters of chat id, kind, title,
    // directory and chat list call it, since the member loader below holds a fixed chat id.
    ComposerMentions *mentions = m_composerWiring->mentions();
    mentions->setDirect(m_kind == ChatKind::direct);
    mentions->setChat(m_chatId, m_chatTitle);
    mentions->setDirectory(m_directory);
    // The person is looked up at each call, so a directory that learns of them later is taken into
    // account.
    mentions->setCounterpart([self = QPointer<ConversationViewState>(this)] {
        return self ? self->peer() : std::nullopt;
    });
    QPointer<ChatListStore> chats = qobject_cast<ChatListStore *>(m_chatList.get());
    if (!chats || m_kind == ChatKind::direct) {
        // Clears the loader of an earlier chat, whose members would otherwise still be offered.
        mentions->setLoadMembers({});
        return;
    }
    // For a thread "t1" whose row names the parent "g1", the members of "g1" are loaded. Without a
    // row or a parent id the thread's own id "t1" stays.
    QString membersOf = m_chatId;
    if (m_kind == ChatKind::thread)
        if (const std::optional<ChatListItem> item = chats->byId(m_chatId))
            membersOf = item->parentChatId().value_or(m_chatId);
    mentions->setLoadMembers([chats, membersOf](std::optional<QString> cursor) {
        return membersPage(chats, membersOf, std::move(cursor));
    });
}

void ConversationViewState::setComposerText(QObject *text) {
    if (m_composerText == text || m_disposed)
        return;
    m_composerText = text;
    m_composerWiring->setDraftText(text);
    Q_EMIT inputsChanged();
}

// Expects a full signature such as "back()", not a bare name. Normalising it first makes
// differences in spacing harmless.
bool ConversationViewState::hasAction(const char *signature) const {
    return m_actions &&
           m_actions->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature)) >= 0;
}

// Prefers the form that takes a QVariant and falls back to the one without arguments. For
// "openContext" with an id it looks for openContext(QVariant), then openContext(), and does
// nothing when the object has neither. A method declared with another parameter type, such as
// QString, is not found.
void ConversationViewState::callAction(const char *name, const QVariant &argument) {
    if (!m_actions)
        return;
    const QByteArray bare = QByteArray(name) + "()";
    const QByteArray withArgument = QByteArray(name) + "(QVariant)";
    const QMetaObject *meta = m_actions->metaObject();
    if (argument.isValid() && meta->indexOfMethod(withArgument) >= 0)
        QMetaObject::invokeMethod(m_actions, name, Q_ARG(QVariant, argument));
    else if (meta->indexOfMethod(bare) >= 0)
        QMetaObject::invokeMethod(m_actions, name);
}

// The header's title, picture, initials, colour and presence all start from this lookup. It gives
// nothing for other kinds of chat, so those getters fall back to the chat's own data.
std::optional<WorkspaceUser> ConversationViewState::peer() const {
    if (m_kind != ChatKind::direct || !m_directory)
        return std::nullopt;
    return m_directory->colleagueForDirectChat(m_chatId);
}

QString ConversationViewState::title() const {
    if (auto user = peer())
        return user->title();
    return m_chatTitle;
}

QString ConversationViewState::avatarUrl() const {
    // A known person without a picture gives an empty address, not the picture from the chat's
    // row.
    if (auto user = peer())
        return user->avatarUrl().value_or(QString());
    return m_chatAvatarUrl;
}

int ConversationViewState::peerPresence() const {
    if (auto user = peer())
        return int(user->presence());
    // Stands for "no peer", apart from the presence values that are cast to int above.
    return -1;
}

QString ConversationViewState::initials() const {
    if (auto user = peer())
        return UserRowView(*user).initials();
    return initialsOf(title());
}

QColor ConversationViewState::avatarColor() const {
    if (auto user = peer())
        return UserRowView(*user).avatarColor();
    // The colour is derived from the id and not from the title, so renaming a chat keeps it.
    return QColor::fromRgba(identityColor(m_chatId));
}

void ConversationViewState::setParentTitle(const QString &title) {
    if (m_parentTitle == title)
        return;
    m_parentTitle = title;
    Q_EMIT inputsChanged();
    if (!m_disposed)
        Q_EMIT headerChanged();
}

ConversationSubtitle ConversationViewState::currentSubtitle() const {
    SubtitleInputs in;
    in.kind = m_kind;
    // A title of nothing but spaces counts as missing, so a thread's label does not show empty
    // quotes.
    if (!m_parentTitle.trimmed().isEmpty())
        in.parentTitle = m_parentTitle;
    if (m_typing) {
        for (const QString &id : m_typing->typistsIn(m_chatId)) {
            std::optional<WorkspaceUser> user =
                m_directory ? m_directory->user(id) : std::optional<WorkspaceUser>();
            // An unknown typist still takes a place in the list, so the typing line appears before
            // the directory has the name.
            in.typistNames << (user ? user->title() : QStringLiteral("Кто-то"));
        }
        // Sorted so that the sentence does not depend on the order in which the typing store lists
        // people.
        in.typistNames.sort();
    }
    if (auto user = peer()) {
        // peer() has a value only when m_directory is set, so no further test is needed here.
        const bool stale = m_directory->presenceStaleFor(user->id());
        in.peer =
            SubtitlePeer{UserRowView::presenceSubtitle(*user, QDateTime::currentDateTime(), stale),
                         user->presence() == PresenceStatus::online, stale};
    }
    return conversationSubtitle(in);
}

QString ConversationViewState::subtitle() const {
    return currentSubtitle().text;
}

// Computes the subtitle afresh, just as subtitle() does. Text and tone agree as long as the view
// reads both after the same headerChanged.
QString ConversationViewState::subtitleTone() const {
    switch (currentSubtitle().tone) {
    case SubtitleTone::typing:
        return QStringLiteral("typing");
    case SubtitleTone::accent:
        return QStringLiteral("accent");
    case SubtitleTone::grey:
        break;
    }
    return QStringLiteral("grey");
}

QString ConversationViewState::titleAccessibleName() const {
    switch (m_kind) {
    case ChatKind::direct:
        return QStringLiteral("Информация о контакте");
    case ChatKind::thread:
        return QStringLiteral("Меню ветки");
    // Channels and chats of unknown kind share the group's label.
    default:
        return QStringLiteral("Настройки группы");
    }
}

// What the header takes from the chat's list row: its picture, and for a
// group its gazebo (only a group's header offers one).
void ConversationViewState::updateFromChatRow() {
    // Both values start empty, so a missing chat list or row clears an earlier picture and gazebo
    // instead of leaving them from another chat.
    QString id;
    QString avatar;
    if (const auto *chats = qobject_cast<ChatListStore *>(m_chatList.get())) {
        if (const auto row = chats->byId(m_chatId)) {
            avatar = row->avatarUrl().value_or(QString());
            // For any other kind the id stays empty, and joinGazebo then does nothing.
            if (m_kind == ChatKind::group && row->gazebo())
                id = row->gazebo()->id();
        }
    }
    if (avatar != m_chatAvatarUrl) {
        m_chatAvatarUrl = avatar;
        if (!m_disposed)
            Q_EMIT headerChanged();
    }
    if (id == m_gazeboId)
        return;
    m_gazeboId = id;
    Q_EMIT gazeboChanged();
}

void ConversationViewState::joinGazebo() {
    if (!m_disposed && !m_gazeboId.isEmpty())
        callAction("joinGazebo", m_gazeboId);
}

void ConversationViewState::refreshHeader() {
    if (!m_disposed)
        Q_EMIT headerChanged();
}

// Runs for each change of the store and also by hand after the start or a rebind, since a store
// that is already loaded may send no signal of its own. It must cope with a null timeline, because
// unsetting the store leads here too.
void ConversationViewState::onTimelineChanged() {
    if (!m_started || m_disposed)
        return;
    m_composerWiring->timelineChanged();
    m_scroll->reportRead();
    // Tried on each change because the wanted message may only arrive with a later page.
    m_scroll->maybeJump(m_jumpToMessageId);
    resolveMissingSenders();
    updateReplyTarget();
    // Lets the selection adjust to the messages that are now there, for instance after a selected
    // one was removed.
    if (m_timeline)
        m_selection->reconcile(m_timeline->messages());
    // Shown only when the history was cut and nothing older is on offer; while hasOlder() is true,
    // the user can still go further back.
    const QString notice = m_timeline && m_timeline->olderHistoryCut() && !m_timeline->hasOlder()
                               ? QStringLiteral("Не удалось загрузить историю полностью")
                               : QString();
    if (notice != m_olderHistoryNotice) {
        m_olderHistoryNotice = notice;
        Q_EMIT olderHistoryChanged();
    }
}

// The transcript's scrolling is kept by the scroll rules; the view hands
// them the list's reports and forwards their requests.
ConversationScrollHost ConversationViewState::scrollHost() {
    ConversationScrollHost host;
    // Read at each call, so the scroll rules see a rebound store without being given a new host.
    host.timeline = [this] { return m_timeline.get(); };
    host.chatId = [this] { return m_chatId; };
    host.openContext = [this](const QString &id) { openContext(id); };
    host.jumpHandled = [this] { callAction("jumpHandled"); };
    return host;
}

void ConversationViewState::onScroll(double offset, double maxExtent) {
    m_scroll->onScroll(offset, maxExtent);
}

void ConversationViewState::onUserScroll() {
    m_scroll->onUserScroll();
}

void ConversationViewState::goToNewest() {
    m_scroll->goToNewest();
}

void ConversationViewState::openOriginal(const QString &messageId) {
    m_scroll->openOriginal(messageId);
}

void ConversationViewState::broughtIntoView(int generation, bool found) {
    m_scroll->broughtIntoView(generation, found);
}

QVariantMap ConversationViewState::takeSavedPosition() {
    const std::optional<ScrollPosition> saved = m_scroll->takeSavedPosition();
    // An empty map tells the view that no position was saved, so it should not restore one.
    if (!saved)
        return {};
    return {{QStringLiteral("offset"), saved->offset},
            {QStringLiteral("anchorId"), saved->anchorId},
            {QStringLiteral("anchorTop"), saved->anchorTop}};
}

void ConversationViewState::noteAnchor(const QString &messageId, double top) {
    m_scroll->noteAnchor(messageId, top);
}

void ConversationViewState::openContext(const QString &id) {
    // The message context screen comes with the message actions.
    callAction("openContext", id);
}

void ConversationViewState::composerResized(double height) {
    // Ignores layout noise below half a unit but measures from the last stored height, so small
    // steps add up: from 48.0, a report of 48.3 is dropped and a following 48.6 is taken.
    if (std::abs(height - m_composerHeight) < 0.5)
        return;
    m_composerHeight = height;
    Q_EMIT composerHeightChanged();
}

void ConversationViewState::resumed() {
    if (!m_started || m_disposed)
        return;
    // Messages that came while the application was in the background are reported when the user is
    // back and can see them.
    m_scroll->reportRead();
    m_composerWiring->resumed();
}

bool ConversationViewState::back() {
    // An active selection uses up the first back step, so the user leaves the selection before
    // leaving the chat.
    if (m_selection->active()) {
        m_selection->exit();
        return true;
    }
    // False tells the caller that nothing here handled the step.
    if (!hasAction("back()"))
        return false;
    callAction("back");
    return true;
}

void ConversationViewState::openInfo() {
    callAction("openInfo");
}

void ConversationViewState::retry(const QString &messageId) {
    m_composerWiring->retry(messageId);
}

void ConversationViewState::discard(const QString &messageId) {
    if (!m_timeline)
        return;
    // An id the timeline no longer holds is ignored, as the message may have gone since the view
    // showed it.
    if (auto message = m_timeline->messageById(messageId))
        m_timeline->discard(*message);
}

void ConversationViewState::reload() {
    // Unlike startTimeline this does not look at the phase, so it also works after a failed load.
    if (m_timeline)
        fireAndForget(m_timeline->load(), QStringLiteral("conversation reload"));
}

QVariantMap ConversationViewState::failureSheet(const QString &messageId) const {
    if (!m_timeline)
        return {};
    const std::optional<Message> message = m_timeline->messageById(messageId);
    // The sheet is only for a message that is still failed; the empty map covers one that was sent
    // or removed in the meantime.
    if (!message || message->delivery != MessageDelivery::failed)
        return {};
    const bool canRetry = m_timeline->canRetry(*message);
    QString text;
    if (!canRetry) {
        const std::optional<QString> reason = m_timeline->failureReason(*message);
        // The reason is joined to a sentence that starts with its own full stop, so it should come
        // without one: "Файл слишком большой" becomes "Файл слишком большой. Отправить его ещё раз
        // не получится — можно только убрать."
        text = (reason && !reason->isEmpty() ? *reason
                                             : QStringLiteral("Сервер не принял это сообщение")) +
               QStringLiteral(". Отправить его ещё раз не получится — можно только убрать.");
    } else if (message->content.isAttachment()) {
        text = QStringLiteral("Не удалось загрузить или отправить вложение. Проверьте соединение "
                              "и попробуйте ещё раз.");
    } else {
        text = QStringLiteral("Не удалось отправить сообщение. Проверьте соединение и попробуйте "
                              "ещё раз.");
    }
    return {{QStringLiteral("title"), QStringLiteral("Не удалось отправить")},
            {QStringLiteral("text"), text},
            {QStringLiteral("canRetry"), canRetry},
            {QStringLiteral("canDiscard"), true}};
}

void ConversationViewState::resolveMissingSenders() {
    if (!m_directory || !m_timeline || !showsSenders())
        return;
    for (const Message &message : m_timeline->messages()) {
        const QString &id = message.senderId;
        // Skips messages without a sender id, those that carry a display name, ids already asked
        // for and people the directory knows.
        if (id.isEmpty() || (message.sender && !message.sender->displayName.isEmpty()) ||
            m_resolving.contains(id) || m_directory->user(id))
            continue;
        // Entered before the request starts, so thirty messages from one unknown sender cause one
        // request. The id stays after a failure, which keeps each later timeline change from
        // asking again.
        m_resolving.insert(id);
        fireAndForget(resolveSender(m_directory, id), QStringLiteral("message author"));
    }
}

// May be called by the owner and again by the destructor; the second call returns at once.
void ConversationViewState::dispose() {
    if (m_disposed)
        return;
    // Set before the steps below, so that the handlers they may trigger find the flag and do
    // nothing.
    m_disposed = true;
    // The stores belong to the host: stop listening, never dispose them.
    m_timeline.unfollow();
    m_directory.unfollow();
    m_typing.unfollow();
    // Without this a return to the foreground would still call resumed on a view that has been put
    // away.
    disconnect(m_lifecycleConnection);
    m_chatList.unfollow();
    m_scroll->dispose();
    m_composerWiring->dispose();
    m_transcript->dispose();
    m_search->dispose();
    m_selectionFlows->dispose();
    m_selection->exit();
}

// The conversation view's selection and in-chat search: the wiring of
// SelectionFlows and ConversationSearch into the view state.
namespace {

// Lets loadAround return a task in both cases; the search sees a missing timeline as a load that
// did not succeed.
QCoro::Task<bool> notLoaded() {
    co_return false;
}

} // namespace

// This host is built while the constructor is still setting up members, which works because its
// callbacks only capture this object and read the rest later.
SelectionHost ConversationViewState::selectionHost() {
    SelectionHost host;
    host.timeline = [this] { return m_timeline.get(); };
    host.direct = [this] { return m_kind == ChatKind::direct; };
    host.canModerate = [this] { return m_canModerate; };
    host.toast = [this](const QString &message, AppToastTone tone) {
        showToast(this, message, std::nullopt, {}, tone);
    };
    host.copyText = [](const QString &text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    host.forwardMany = [this](const QStringList &ids) { forwardMessages(ids); };
    return host;
}

ConversationSearchHost ConversationViewState::searchHost() {
    ConversationSearchHost host;
    host.makeStore = [this](MessageSearchQuery query) -> std::unique_ptr<MessageSearchStore> {
        // Scope, API and session token are looked up for each new store, so a search begun after
        // the scope changed uses the current ones.
        MessagesServicesScope *scope = MessagesServicesScope::maybeOf(this);
        if (!scope || !scope->api())
            return nullptr;
        return std::make_unique<MessageSearchStore>(scope->api(), scope->sessionToken(),
                                                    std::move(query));
    };
    host.chatId = [this] { return m_chatId; };
    // Handing out the generation that stopJump returns lets the search compare it later with
    // scrollGeneration and notice that another scroll took over.
    host.stopJump = [this] { return stopJump(); };
    host.scrollGeneration = [this] { return scrollGeneration(); };
    host.isLoaded = [this](const QString &id) { return m_timeline && m_timeline->holds(id); };
    host.loadAround = [this](QString id) {
        return m_timeline ? m_timeline->loadAround(std::move(id)) : notLoaded();
    };
    host.openOriginal = [this](const QString &id) { openOriginal(id); };
    host.openContext = [this](const QString &id) { openContext(id); };
    return host;
}

void ConversationViewState::setOpenSearch(bool open) {
    if (m_openSearch == open)
        return;
    m_openSearch = open;
    Q_EMIT inputsChanged();
    // A request made before the start is kept in m_openSearch and taken up by componentComplete.
    if (m_started)
        maybeOpenSearch();
}

void ConversationViewState::maybeOpenSearch() {
    if (!m_openSearch || m_search->isOpen() || m_disposed)
        return;
    // The search opens one event loop turn later, after the current setup or property change has
    // finished. The timer is tied to this object, so it does not fire once the object is deleted.
    QTimer::singleShot(0, this, [this] {
        // Tested again because the user may have opened the search in between, and toggle would
        // then close it.
        if (m_disposed || m_search->isOpen())
            return;
        m_search->toggle();
        Q_EMIT searchOpenedOnRequest();
        // Tells the host that its request was met, so that it can reset its own flag.
        callAction("searchOpened");
    });
}

void ConversationViewState::startSelection(const QString &messageId) {
    m_selectionFlows->start(messageId);
}

bool ConversationViewState::toggleSelection(const QString &messageId) {
    return m_selectionFlows->toggle(messageId);
}

void ConversationViewState::toggleSearch() {
    m_search->toggle();
}

void ConversationViewState::forwardMessages(const QStringList &messageIds) {
    // An empty selection must not open the host's forward dialog with nothing to send.
    if (messageIds.isEmpty() || !m_actions)
        return;
    QJSEngine *engine = qjsEngine(m_actions);
    // Without an engine the object is not used from script, and the ordinary meta-object call has
    // to do.
    if (!engine) {
        callAction("forwardMany", messageIds);
        return;
    }
    // Called as a script function, so that a throw reaches us: the host's
    // failure is said, not swallowed.
    const QJSValue forward =
        engine->toScriptValue(m_actions.data()).property(QStringLiteral("forwardMany"));
    if (!forward.isCallable())
        return;
    // The call returns an error value when the script throws, which is what the test below relies
    // on.
    const QJSValue result = forward.call({engine->toScriptValue(messageIds)});
    if (result.isError())
        showToast(this, QStringLiteral("Не удалось выполнить действие"), std::nullopt, {},
                  AppToastTone::Failure);
}

void ConversationViewState::updateReplyTarget() {
    // The signal depends on the result of refresh, so timeline changes that leave the reply target
    // as it was do not disturb the view.
    if (m_replyTarget.refresh(m_timeline, m_selfId, m_directory))
        Q_EMIT replyTargetChanged();
}

void ConversationViewState::cancelReply() {
    if (m_timeline)
        m_timeline->cancelReply();
}

} // namespace velmorix
