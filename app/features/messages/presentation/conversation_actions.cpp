/*
 * Decides what each message of the conversation offers and carries out the chosen action. offerFor
 * applies the rules; the menu, the hover row and the reaction chips are built from its answer, and
 * a menu entry holds a callback with the message id. An action looks its message up again through
 * timeline(), which is null after disposal. What needs a dialog goes out as a signal and comes
 * back through an answer method, while a token or promise remembers who waits. bump follows the
 * view's timeline and raises the revision, at which rows ask again.
 */
#include "conversation_actions.h"

#include "conversation_view_state.h"
#include "core/async.h"
#include "core/ui/toast_messenger.h"
#include "features/messages/data/timeline_store.h"
#include "features/users/data/user_directory_store.h"
#include "message_bubble_parts.h"
#include "message_selection.h"

#include <QClipboard>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QPromise>

using namespace Qt::StringLiterals;

namespace velmorix {

// What one message offers, by the rules of the transcript.
struct ConversationActions::Offer {
    bool interactive = false;
    bool reply = false;
    bool forward = false;
    bool remove = false;
    bool pin = false;
    bool select = false;
    bool edit = false;
    bool receipts = false;
    bool react = false;
    bool copyText = false;
    bool copyFile = false;

    // Copying is left out, and so is interactive itself. As offerFor grants reply to each
    // interactive message, such a message has actions whatever the other flags say.
    [[nodiscard]] bool hasActions() const {
        return reply || forward || remove || pin || select || edit || receipts || react;
    }
};

ConversationActions::ConversationActions(QObject *parent)
    : ConversationActions(Environment{}, parent) {
}

ConversationActions::ConversationActions(Environment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment)) {
    // A caller's writeText is kept; otherwise text goes to the system clipboard, or nowhere when
    // the application has none.
    if (!m_env.writeText)
        m_env.writeText = [](const QString &text) {
            if (QClipboard *clipboard = QGuiApplication::clipboard())
                clipboard->setText(text);
        };
    // The hooks are handed to m_threads and can start flows that outlast this object, so they hold
    // it weakly.
    const QPointer<ConversationActions> self(this);
    ConversationThreads::Hooks hooks;
    hooks.openThread = [self](QString threadId) -> QCoro::Task<void> {
        if (self && self->m_view && !self->m_disposed)
            QMetaObject::invokeMethod(self->m_view->actions(), "openThread",
                                      Q_ARG(QVariant, threadId));
        co_return;
    };
    // The flows that wait are static and take self as an argument: it then lives in the coroutine
    // frame, whereas a capture would go with its lambda.
    hooks.askTitle = [self](QString suggested) { return askTitle(self, std::move(suggested)); };
    hooks.startThread = [self](Message message, std::optional<QString> title) {
        return startThread(self, std::move(message), std::move(title));
    };
    m_threads = new ConversationThreads(std::move(hooks), this);
    connect(m_threads, &ConversationThreads::toastRequested, this,
            &ConversationActions::toastRequested);
}

ConversationActions::~ConversationActions() {
    dispose();
}

void ConversationActions::setView(ConversationViewState *view) {
    // Two sources feed bump: the view's inputs and its selection, since offerFor withholds select
    // while a selection is active. Both connections are handed to the binding.
    if (!m_view.rebind(view, [this](ConversationViewState *next) {
            return std::vector<QMetaObject::Connection>{
                connect(next, &ConversationViewState::inputsChanged, this,
                        &ConversationActions::bump),
                connect(next->selection(), &MessageSelection::changed, this,
                        &ConversationActions::bump)};
        }))
        return;
    bump();
    Q_EMIT viewChanged();
}

void ConversationActions::dispose() {
    if (m_disposed)
        return;
    // Set before the promises are settled: a flow woken by them then finds the guards closed and
    // timeline() null.
    m_disposed = true;
    if (m_threads)
        m_threads->dispose();
    // Flows still waiting on the screen end with no answer.
    settle(m_titleAnswer, std::nullopt);
    settle(m_startAnswer, std::nullopt);
    m_view.unfollow();
    m_watched.unfollow();
    // A dialog answered after this finds no id for its token and deletes nothing.
    m_pendingDeletes.clear();
}

TimelineStore *ConversationActions::timeline() const {
    if (m_disposed || !m_view)
        return nullptr;
    TimelineStore *store = m_view->timeline();
    // A store that is disposed but not yet destroyed counts as none, so callers need a single null
    // test.
    return store && !store->isDisposed() ? store : nullptr;
}

void ConversationActions::bump() {
    if (m_disposed)
        return;
    TimelineStore *store = m_view ? m_view->timeline() : nullptr;
    // Tells whether the view's store is another than before. The pins are loaded on that change
    // and not at each bump, which also comes from selection and input changes.
    const bool other = m_watched.rebind(store, [this](TimelineStore *next) {
        return connect(next, &TimelineStore::changed, this, &ConversationActions::followTimeline);
    });
    // The open chat's pins, for the bar; the store skips a second load while
    // one runs.
    if (other && store && !store->isDisposed())
        fireAndForget(store->loadPins(), u"pins"_s);
    // Noted before the signal, so a store change that arrives meanwhile with the same revision
    // causes no second round.
    if (store)
        m_timelineRevision = store->stateRevision();
    ++m_revision;
    Q_EMIT revisionChanged();
}

// Every row's offer is asked again at a new revision: live messages that only
// add rows (a flood brings dozens a frame) leave the rows shown as they were,
// and a row whose message changed is asked again through its own revision.
void ConversationActions::followTimeline() {
    // With revision 7 noted, a change still at 7 is ignored; at 8 bump runs and notes 8.
    if (m_disposed || !m_watched || m_watched->stateRevision() == m_timelineRevision)
        return;
    bump();
}

QStringList ConversationActions::reactionChoices() const {
    TimelineStore *store = timeline();
    return store ? store->reactionChoices() : QStringList();
}

std::optional<Message> ConversationActions::message(const QString &id) const {
    TimelineStore *store = timeline();
    return store ? store->messageById(id) : std::nullopt;
}

ConversationActions::Offer ConversationActions::offerFor(const Message &message) const {
    Offer offer;
    TimelineStore *store = timeline();
    if (!store)
        return offer;
    offer.interactive = isInteractiveMessage(message, store->isDeleting(message));
    if (!offer.interactive)
        return offer;
    const bool own = store->isMine(message);
    const QString selfId = m_view->selfId();
    offer.reply = true;
    offer.forward = true;
    // Own messages can be removed, and those of others with canModerate; system messages cannot. A
    // property the view does not have reads as false.
    offer.remove = !message.isSystem() && (own || m_view->property("canModerate").toBool());
    offer.pin = m_view->property("canPin").toBool();
    offer.select = !m_view->selection()->active() && MessageSelection::selectable(message);
    // The right to edit is judged against the environment's clock, so it can differ between two
    // calls. Without a user id there is no edit, and a message already being edited is not offered
    // again.
    offer.edit = !selfId.isEmpty() && message.canBeEditedBy(selfId, m_env.clock()) &&
                 !store->isEditing(message);
    offer.receipts = m_view->showsSenders() && own;
    offer.react = store->canReactTo(message);
    // With a copier in the environment the attachment alone decides; else the offer rests on
    // whether attachmentCopyAction returns an action, which is made with an empty error callback
    // and not run here. A message with both a copyable file and text offers the file alone, the
    // order copy() follows too.
    offer.copyFile = m_env.copyAttachment ? hasCopyableAttachment(message)
                                          : bool(attachmentCopyAction(this, message, {}));
    offer.copyText = !offer.copyFile && copyableText(message).has_value();
    return offer;
}

std::vector<MessageMenuAction> ConversationActions::entriesFor(const QString &messageId) {
    const auto found = message(messageId);
    if (!found)
        return {};
    const Offer offer = offerFor(*found);
    const QPointer<ConversationActions> self(this);
    // Binds a method to the id, not to the message, so the flow judges the message as it is when
    // chosen. The weak pointer makes an entry kept after this object's end do nothing.
    const auto run = [self, messageId](void (ConversationActions::*flow)(const QString &)) {
        return [self, messageId, flow] {
            if (self)
                (self.get()->*flow)(messageId);
        };
    };
    MessageMenuInputs inputs;
    if (offer.copyText || offer.copyFile)
        inputs.copy = run(&ConversationActions::copy);
    if (offer.remove)
        inputs.remove = run(&ConversationActions::remove);
    if (offer.forward)
        inputs.forward = [self, messageId] {
            if (self)
                Q_EMIT self->forwardRequested({messageId});
        };
    if (offer.pin)
        inputs.pin = run(&ConversationActions::pin);
    if (offer.reply)
        inputs.reply = run(&ConversationActions::reply);
    if (offer.select)
        inputs.select = [self, messageId] {
            if (self)
                Q_EMIT self->selectRequested(messageId);
        };
    // message() found it through timeline(), so the store is not null here.
    inputs.pinned = timeline()->isPinned(messageId);
    inputs.threaded = found->thread.has_value();
    // offersThreads speaks for the chat, interactive for the message; both are needed.
    if (offer.interactive && offersThreads())
        inputs.onThread = run(&ConversationActions::thread);
    if (offer.edit)
        inputs.onEdit = [self, messageId] {
            if (self)
                Q_EMIT self->editRequested(messageId);
        };
    if (offer.receipts)
        inputs.onShowReceipts = [self, messageId] {
            if (self)
                Q_EMIT self->receiptsRequested(messageId);
        };
    return messageMenuActions(inputs);
}

QVariantMap ConversationActions::menuFor(const QString &messageId) {
    const auto found = message(messageId);
    if (!found || !offerFor(*found).hasActions())
        return {};
    QVariantList entries;
    for (const auto &entry : entriesFor(messageId))
        entries.append(entry.toVariant());
    const bool reacts = offerFor(*found).react;
    const QStringList choices = reacts ? reactionChoices() : QStringList();
    // An empty map tells the caller there is no menu. A message without entries still gets one
    // when it has reactions to choose from.
    if (entries.isEmpty() && choices.isEmpty())
        return {};
    const auto chosen = found->reactions ? found->reactions->currentUserReaction : std::nullopt;
    return {{u"entries"_s, entries},
            {u"reactions"_s, choices},
            {u"chosen"_s, chosen.value_or(QString())},
            {u"own"_s, timeline()->isMine(*found)}};
}

void ConversationActions::choose(const QString &messageId, const QString &key) {
    // The entries are made anew, so the rules of this moment hold: if pinning was withdrawn while
    // the menu was open, its key is no longer found and nothing runs.
    for (const auto &entry : entriesFor(messageId)) {
        if (entry.key == key) {
            entry.onSelected();
            return;
        }
    }
}

// The unnamed int is not read. A QML binding that passes a revision here is evaluated again when
// that number changes; the other row questions take one in the same way.
bool ConversationActions::hasMenu(const QString &messageId, int) const {
    // Every interactive message can at least be answered, so the menu's
    // presence needs none of the other rules (asked by every row anew).
    TimelineStore *store = timeline();
    const auto found = store ? store->messageById(messageId) : std::nullopt;
    return found && isInteractiveMessage(*found, store->isDeleting(*found));
}

QVariantList ConversationActions::chipsFor(const QString &messageId, int) const {
    const auto found = message(messageId);
    if (!found || !found->reactions || found->reactions->isEmpty())
        return {};
    return toVariant(reactionChips(*found->reactions, reactionChoices(), offerFor(*found).react));
}

QVariantList ConversationActions::hoverActionsFor(const QString &messageId, int) const {
    const auto found = message(messageId);
    if (!found)
        return {};
    const Offer offer = offerFor(*found);
    QVariantList list;
    for (const auto &action : hoverActions(offer.reply, offer.interactive && offersThreads(),
                                           found->thread.has_value(), offer.forward))
        list.append(QVariantMap{{u"key"_s, action.key},
                                {u"iconCodePoint"_s, int(action.icon)},
                                {u"label"_s, action.label}});
    return list;
}

bool ConversationActions::canDrag(const QString &messageId, int) const {
    const auto found = message(messageId);
    return found && draggedMessageOf(*found).has_value();
}

QVariantMap ConversationActions::dragFor(const QString &messageId, int) const {
    const auto found = message(messageId);
    const auto dragged = found ? draggedMessageOf(*found) : std::nullopt;
    if (!dragged)
        return {};
    // The same three values travel twice: as map entries and as JSON text beside the drag's MIME
    // type.
    const Json payload = {{"messageId", toStd(dragged->messageId)},
                          {"chatId", toStd(dragged->chatId)},
                          {"fileName", toStd(dragged->fileName)}};
    return {{u"messageId"_s, dragged->messageId},
            {u"chatId"_s, dragged->chatId},
            {u"fileName"_s, dragged->fileName},
            {u"mimeType"_s, QString::fromLatin1(draggedMessageMimeType)},
            {u"payload"_s, fromStd(payload.dump())}};
}

void ConversationActions::react(const QString &messageId, const QString &emoji) {
    TimelineStore *store = timeline();
    const auto found = message(messageId);
    // Asked again here, since the right to react can end after the row was drawn.
    if (!store || !found || !store->canReactTo(*found))
        return;
    fireAndForget(store->react(messageId, emoji), u"reaction"_s);
}

void ConversationActions::reply(const QString &messageId) {
    TimelineStore *store = timeline();
    const auto found = message(messageId);
    if (!store || !found)
        return;
    store->replyTo(*found);
    Q_EMIT composerFocusRequested();
    if (m_view)
        m_view->goToNewest();
}

void ConversationActions::remove(const QString &messageId) {
    if (!message(messageId))
        return;
    // Each question has its own token, so several can be open and an answer still finds its
    // message. The id is stored before the signal, because a listener may answer within it.
    const int token = m_nextToken++;
    m_pendingDeletes.insert(token, messageId);
    Q_EMIT confirmationRequested(
        token, {{u"title"_s, u"Удалить сообщение?"_s},
                {u"text"_s, u"Его больше не увидит никто в этом чате, и вернуть будет нельзя."_s},
                {u"confirmLabel"_s, u"Удалить"_s},
                {u"cancelLabel"_s, u"Отмена"_s},
                {u"dialogKey"_s, u"message-delete-confirm"_s}});
}

void ConversationActions::answerConfirmation(int token, bool yes) {
    // take removes the entry whatever the answer is. If token 3 is confirmed twice, the second
    // call gets an empty id and stops.
    const QString id = m_pendingDeletes.take(token);
    if (id.isEmpty() || !yes || m_disposed)
        return;
    fireAndForget(deleteConfirmed(id), u"message deletion"_s);
}

QCoro::Task<void> ConversationActions::deleteConfirmed(QString messageId) {
    TimelineStore *store = timeline();
    const auto found = message(messageId);
    if (!store || !found)
        co_return;
    const QPointer<ConversationActions> self(this);
    const Message target = *found;
    const std::optional<QString> error = co_await store->deleteMessage(target);
    // After the wait this object may be gone, so self is tested before a member is read.
    if (!self || self->m_disposed)
        co_return;
    failed(error);
}

void ConversationActions::pin(const QString &messageId) {
    fireAndForget(togglePin(messageId, false), u"pin"_s);
}

void ConversationActions::unpinById(const QString &messageId) {
    // The right is checked here because this path does not pass through offerFor, unlike a menu
    // entry.
    if (!m_view || !m_view->property("canPin").toBool())
        return;
    fireAndForget(togglePin(messageId, true), u"unpin"_s);
}

QCoro::Task<void> ConversationActions::togglePin(QString messageId, bool byId) {
    TimelineStore *store = timeline();
    if (!store)
        co_return;
    const QPointer<ConversationActions> self(this);
    std::optional<QString> error;
    // By id, no message is looked up, so a pin can be lifted even if the timeline has no such
    // message. The other path needs the message and turns its present state round: a pinned one is
    // unpinned, another is pinned.
    if (byId) {
        error = co_await store->unpinById(messageId);
    } else {
        const auto found = message(messageId);
        if (!found)
            co_return;
        const Message target = *found;
        if (store->isPinned(messageId))
            error = co_await store->unpin(target);
        else
            error = co_await store->pin(target);
    }
    if (!self || self->m_disposed)
        co_return;
    failed(error);
}

bool ConversationActions::hostHas(const char *signature) const {
    QObject *host = m_view ? m_view->actions() : nullptr;
    // indexOfMethod expects a normalised signature, so the text is brought into that form first.
    // Without a view or host the answer is false.
    return host &&
           host->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature)) >= 0;
}

// Both methods are required since the hooks call them by these names with QVariant arguments; a
// host with just one of them offers no threads.
bool ConversationActions::offersThreads() const {
    // Threads grow from group messages only: not in channels, direct chats
    // or threads themselves.
    return !m_disposed && m_view && m_view->chatKind() == u"group" &&
           hostHas("openThread(QVariant)") && hostHas("startThread(QVariant,QVariant)");
}

void ConversationActions::thread(const QString &messageId) {
    const auto found = message(messageId);
    if (!found || !m_threads || !offersThreads() || !offerFor(*found).interactive)
        return;
    fireAndForget(m_threads->thread(*found), u"thread"_s);
}

void ConversationActions::settle(std::shared_ptr<QPromise<std::optional<QString>>> &pending,
                                 std::optional<QString> value) {
    if (!pending)
        return;
    // The member is emptied before the promise finishes. Finishing can wake the waiting flow, and
    // a new ask made from there must not be cleared, nor the old promise finished twice; the local
    // pointer keeps it alive meanwhile.
    auto promise = std::exchange(pending, nullptr);
    promise->addResult(std::move(value));
    promise->finish();
}

QCoro::Task<std::optional<QString>>
ConversationActions::askTitle(QPointer<ConversationActions> self, QString suggested) {
    if (!self || self->m_disposed)
        co_return std::nullopt;
    // One sheet at a time: a new ask ends the earlier with no answer.
    self->settle(self->m_titleAnswer, std::nullopt);
    auto answer = std::make_shared<QPromise<std::optional<QString>>>();
    answer->start();
    // Stored before the signal, so an answer given inside it reaches this promise. The future
    // stays in the frame, so a later ask that replaces m_titleAnswer does not change what this
    // flow waits for.
    self->m_titleAnswer = answer;
    QFuture<std::optional<QString>> future = answer->future();
    Q_EMIT self->threadTitleRequested(suggested);
    co_await future;
    // A promise destroyed unanswered cancels its future with no result, and result() must not be
    // called then.
    if (future.resultCount() == 0)
        co_return std::nullopt;
    co_return future.result();
}

void ConversationActions::answerThreadTitle(const QVariant &title) {
    std::optional<QString> answer;
    // Only a string is an answer; null or undefined from QML ends the ask without one. "  Plans "
    // gives "Plans", and a blank string gives an empty title, which is still an answer and not the
    // same as none.
    if (title.typeId() == QMetaType::QString)
        answer = title.toString().trimmed();
    settle(m_titleAnswer, std::move(answer));
}

QCoro::Task<void> ConversationActions::startThread(QPointer<ConversationActions> self,
                                                   Message message, std::optional<QString> title) {
    if (!self || self->m_disposed || !self->m_view)
        co_return;
    QObject *host = self->m_view->actions();
    if (!host)
        co_return;
    // Armed before the call: a host may settle at once.
    self->settle(self->m_startAnswer, std::nullopt);
    auto answer = std::make_shared<QPromise<std::optional<QString>>>();
    answer->start();
    self->m_startAnswer = answer;
    // Kept in the frame, so the wait does not depend on self; nothing of self is used after it,
    // and no check follows.
    QFuture<std::optional<QString>> future = answer->future();
    QVariant reports;
    QMetaObject::invokeMethod(host, "startThread", Q_RETURN_ARG(QVariant, reports),
                              Q_ARG(QVariant, message.id),
                              Q_ARG(QVariant, title.value_or(QString())));
    // True means the host will call threadStartSettled when done. A failed call, or a host that
    // returns nothing, leaves reports invalid and reads as false; the promise is then settled at
    // once, as no report would end the wait.
    if (!reports.toBool()) {
        self->settle(self->m_startAnswer, std::nullopt);
        co_return;
    }
    // The guard against a second start holds until the host is done.
    co_await future;
}

void ConversationActions::threadStartSettled() {
    // Does nothing when no start is waiting, so a host may report twice.
    settle(m_startAnswer, std::nullopt);
}

void ConversationActions::failed(const std::optional<QString> &error) {
    // No error and an empty one both mean there is nothing to show, so the flows pass their result
    // on untested.
    if (error && !error->isEmpty())
        Q_EMIT toastRequested(*error, int(AppToastTone::Failure));
}

void ConversationActions::copy(const QString &messageId) {
    const auto found = message(messageId);
    if (!found)
        return;
    if (m_env.copyAttachment && hasCopyableAttachment(*found)) {
        m_env.copyAttachment(*found);
        return;
    }
    const QPointer<ConversationActions> self(this);
    // The action may fail after this call has returned, so its error callback holds self weakly.
    if (auto copyFile = attachmentCopyAction(this, *found, [self](const QString &text) {
            if (self)
                self->failed(text);
        })) {
        copyFile();
        return;
    }
    if (auto text = copyableText(*found))
        m_env.writeText(*text);
}

void ConversationActions::startSelection(const QString &messageId) {
    const auto found = message(messageId);
    // The conditions of the select offer are tested here as well, as this call does not pass
    // through offerFor.
    if (!found || !m_view || m_view->selection()->active() || !MessageSelection::selectable(*found))
        return;
    m_view->selection()->start(*found);
}

} // namespace velmorix

namespace velmorix {

namespace {

QCoro::Task<std::optional<WorkspaceUser>> resolveIn(QPointer<UserDirectoryStore> directory,
                                                    QString id) {
    // The directory is tested when the lookup starts, as it may have gone since the sources were
    // built.
    if (!directory)
        co_return std::nullopt;
    co_return co_await directory->resolve(std::move(id));
}

} // namespace

void ConversationActions::openMention(const QString &userId, const QString &displayName) {
    if (m_disposed || userId.isEmpty())
        return;
    fireAndForget(mentionTapped({userId, displayName}), u"mention"_s);
}

QCoro::Task<void> ConversationActions::mentionTapped(MentionTarget target) {
    const QPointer<ConversationActions> self(this);
    // The lookups can run while resolveMention waits, when the view may have changed, so they hold
    // the directory and the store weakly and answer unknown once these are gone.
    const QPointer<UserDirectoryStore> directory = m_view ? m_view->directory() : nullptr;
    const QPointer<TimelineStore> store = timeline();
    MentionSources sources;
    sources.external = m_external;
    sources.known = [directory](const QString &id) -> std::optional<WorkspaceUser> {
        return directory ? directory->user(id) : std::nullopt;
    };
    sources.knownAsGuest = [store](const QString &id) { return store && store->knowsAsGuest(id); };
    sources.loadMembers = m_env.loadMembers;
    sources.resolve = [directory](QString id) { return resolveIn(directory, std::move(id)); };
    const MentionOutcome outcome = co_await resolveMention(target, std::move(sources));
    if (!self || self->m_disposed)
        co_return;
    // An outcome gives at most one signal; opening the user or the card is left to the listeners.
    switch (outcome.kind) {
    case MentionOutcome::Kind::openUser:
        Q_EMIT openUserRequested(target.userId);
        break;
    case MentionOutcome::Kind::showCard:
        Q_EMIT profileCardRequested(target.userId);
        break;
    case MentionOutcome::Kind::caution:
        Q_EMIT toastRequested(outcome.text, int(AppToastTone::Caution));
        break;
    case MentionOutcome::Kind::failure:
        Q_EMIT toastRequested(outcome.text, int(AppToastTone::Failure));
        break;
    }
}

} // namespace velmorix
