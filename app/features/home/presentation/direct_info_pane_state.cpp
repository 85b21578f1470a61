/*
 * Drives a direct chat's pane from its inputs to `changed` signals. `start` binds the home,
 * subscribes to the directory and the chat list and runs `onScopesChanged`, which builds the
 * catalogue and launches the first `loadContact`. That coroutine takes or searches for the contact
 * and hands it to `refreshContact`, which re-reads it and may ask for one more pass. Later
 * directory changes re-enter through `onScopesChanged`. The loading coroutines hold the pane by
 * QPointer and look at it and at m_disposed again after a wait, since both can change meanwhile.
 */
#include "features/home/presentation/direct_info_pane_state.h"

#include "core/async.h"

using namespace Qt::StringLiterals;

namespace velmorix {

DirectInfoPaneState::DirectInfoPaneState(QObject *parent)
    : QObject(parent) {
}

DirectInfoPaneState::~DirectInfoPaneState() {
    dispose();
}

void DirectInfoPaneState::setHome(HomeScreenState *home) {
    if (takeHome(home))
        Q_EMIT inputsChanged();
}

// The second argument tells the inputs base whether the first load has begun; m_loadStarted goes
// up in `onScopesChanged`, not at the top of `start`.
void DirectInfoPaneState::setChatId(const QString &chatId) {
    if (takeChatId(chatId, m_loadStarted))
        Q_EMIT inputsChanged();
}

void DirectInfoPaneState::bindHome() {
    if (!takeHomeRow())
        return;
    QPointer<HomeScreenState> home = m_home;
    // With m_home as the context object, Qt drops this connection when the home is destroyed.
    connect(this, &DirectInfoPaneState::hidden, m_home,
            [home](const QString &chatId, bool archived) {
                if (home)
                    home->chatHiddenFromInfo(chatId, archived);
            });
    connect(this, &DirectInfoPaneState::toastRequested, m_home, &HomeScreenState::toastRequested);
}

// The live row of the store wins; m_chat is the fallback, so title, avatar and mute still have a
// source when the store no longer has the row.
std::optional<ChatListItem> DirectInfoPaneState::row() const {
    if (m_services.store)
        if (auto current = m_services.store->byId(m_chatId))
            return current;
    return m_chat;
}

QString DirectInfoPaneState::chatTitle() const {
    const auto current = row();
    return current ? current->title() : QString();
}

QString DirectInfoPaneState::chatAvatarUrl() const {
    const auto current = row();
    return current ? current->avatarUrl().value_or(QString()) : QString();
}

bool DirectInfoPaneState::muted() const {
    const auto current = row();
    return current && current->mutedAt(m_services.clock());
}

std::optional<WorkspaceUser> DirectInfoPaneState::counterpart() const {
    // Checked before the directory, because the directory may still hold a copy of someone the
    // re-read reported as gone.
    if (m_contactGone)
        return std::nullopt;
    if (m_services.directory)
        if (auto found = m_services.directory->colleagueForDirectChat(m_chatId))
            return found;
    return m_contact;
}

// m_loadStarted doubles as the "already started" flag. Without m_chat the method returns before
// anything is subscribed or flagged, so a later call can try again.
void DirectInfoPaneState::start() {
    if (m_disposed || m_loadStarted)
        return;
    bindHome();
    if (!m_chat)
        return;
    if (m_services.directory)
        m_directoryChanged = connect(m_services.directory, &UserDirectoryStore::changed, this,
                                     &DirectInfoPaneState::onScopesChanged);
    // A change of the chat list needs no new load: the getters read the row afresh, so it is
    // passed on as `changed`.
    if (m_services.store)
        m_storeChanged =
            connect(m_services.store, &ChatListStore::changed, this, &DirectInfoPaneState::changed);
    onScopesChanged();
}

// Runs once from `start` and again on each directory change, so each step below guards itself
// against repeating.
void DirectInfoPaneState::onScopesChanged() {
    if (m_disposed)
        return;
    UserDirectoryStore *directory = m_services.directory;
    if (!m_contactGone && directory) {
        if (const auto found = directory->colleagueForDirectChat(m_chatId)) {
            m_contact = found;
            const std::int64_t version = found->profileVersion();
            // A version re-read twice already waits for a newer one.
            const bool settled = m_settledVersion && version <= *m_settledVersion;
            // Re-reads when the directory is ahead of the last answer. With m_shownVersion 5 and a
            // directory copy at 7, a re-read starts; if m_settledVersion is already 7 it does not,
            // and a copy at 8 starts one again. On the first run m_loadStarted is still false,
            // which leaves the re-read to `loadContact`.
            if (m_loadStarted && m_shownVersion < version && !m_refreshingVersion && !settled)
                startRefresh(*found);
        }
    }
    if (!m_attachments && m_services.makeAttachments) {
        QPointer<ChatListStore> store = m_services.store;
        // The chat list then checks whether the chat still exists.
        m_attachments = m_services.makeAttachments(m_chatId, [store, chatId = m_chatId] {
            if (store)
                store->mayHaveEnded(chatId);
        });
    }
    if (!m_loadStarted) {
        // Set before the launch: the coroutine runs at once up to its first suspension, and a
        // directory change raised in that stretch would otherwise start a second load.
        m_loadStarted = true;
        fireAndForget(loadContact(this, false), u"direct info contact"_s);
    }
    Q_EMIT changed();
}

void DirectInfoPaneState::retry() {
    if (m_disposed)
        return;
    // Forgetting the settled version lets an explicit retry spend the extra re-read again, even on
    // a version that already used it.
    m_settledVersion.reset();
    fireAndForget(loadContact(this, true), u"direct info retry"_s);
}

// Static with a QPointer, because the pane can be destroyed while the search is awaited. The
// directory's own copy is tried first and the search runs when there is none.
QCoro::Task<void> DirectInfoPaneState::loadContact(QPointer<DirectInfoPaneState> self, bool retry) {
    if (!self || self->m_disposed)
        co_return;
    // The first load skips this: m_loading starts as true and there is no error to clear yet.
    if (retry) {
        self->m_contactGone = false;
        self->m_loading = true;
        self->m_error.reset();
        Q_EMIT self->changed();
    }
    QPointer<UserDirectoryStore> directory = self->m_services.directory;
    std::optional<WorkspaceUser> found =
        directory ? directory->colleagueForDirectChat(self->m_chatId) : std::nullopt;
    if (!found && directory) {
        auto search = directory->findColleagueForDirectChat(self->m_chatId, self->chatTitle());
        found = co_await std::move(search);
    }
    if (!self || self->m_disposed)
        co_return;
    // A missing directory ends here too. m_contact is left as it was.
    if (!found) {
        self->m_loading = false;
        self->m_error = notFoundText;
        Q_EMIT self->changed();
        co_return;
    }
    // Equal id and version mean the pane already shows this person, so a needless `changed` is
    // avoided.
    const bool same = self->m_contact && self->m_contact->id() == found->id() &&
                      self->m_contact->profileVersion() == found->profileVersion();
    if (!same) {
        self->m_contact = found;
        Q_EMIT self->changed();
    }
    // Even a directory hit is re-read. m_loading stays true until the re-read ends, and
    // m_shownVersion is set there too.
    auto refreshing = refreshContact(self, *found);
    co_await std::move(refreshing);
}

void DirectInfoPaneState::startRefresh(const WorkspaceUser &user) {
    fireAndForget(refreshContact(this, user), u"direct info re-read"_s);
}

// The user is taken by value so that the coroutine owns it across the wait. A set
// m_refreshingVersion acts as a lock: a second call returns while one re-read is in flight.
QCoro::Task<void> DirectInfoPaneState::refreshContact(QPointer<DirectInfoPaneState> self,
                                                      WorkspaceUser user) {
    if (!self || self->m_disposed || self->m_refreshingVersion)
        co_return;
    QPointer<UserDirectoryStore> directory = self->m_services.directory;
    if (!directory)
        co_return;
    self->m_refreshingVersion = user.profileVersion();
    std::optional<WorkspaceUser> answer;
    bool failed = false;
    try {
        auto reading = directory->reread(user.id());
        answer = co_await std::move(reading);
    } catch (const std::exception &) {
        failed = true;
    }
    if (!self || self->m_disposed)
        co_return;
    // The lock is released before the outcome is handled; otherwise the `startRefresh` at the end
    // would return at its guard.
    self->m_refreshingVersion.reset();
    if (failed) {
        // The contact already shown stays.
        self->m_loading = false;
        self->m_error = refreshFailedText;
        Q_EMIT self->changed();
        co_return;
    }
    // An empty answer, unlike an exception, means the person is gone. From then on
    // `onScopesChanged` ignores the directory's copy, until a retry clears the flag.
    if (!answer) {
        self->m_contactGone = true;
        self->m_loading = false;
        self->m_error.reset();
        self->m_contact.reset();
        Q_EMIT self->changed();
        co_return;
    }
    // The directory is asked again because it may have received a newer copy during the wait. On
    // equal versions the answer is kept.
    std::optional<WorkspaceUser> copy =
        directory ? directory->colleagueForDirectChat(self->m_chatId) : std::nullopt;
    const WorkspaceUser chosen =
        copy && copy->profileVersion() > answer->profileVersion() ? *copy : *answer;
    self->m_contactGone = false;
    self->m_loading = false;
    self->m_error.reset();
    self->m_contact = chosen;
    // Records the version of the answer, not of the chosen copy. If the answer is 5 and the
    // directory holds 6, the pane shows 6 while m_shownVersion is 5, and that gap triggers the
    // extra re-read below.
    self->m_shownVersion = answer->profileVersion();
    Q_EMIT self->changed();
    if (self->m_shownVersion >= chosen.profileVersion())
        co_return;
    // The server answered older than the directory holds: one more re-read
    // for this version, then only a newer one starts another.
    if (self->m_settledVersion && chosen.profileVersion() <= *self->m_settledVersion)
        co_return;
    self->m_settledVersion = chosen.profileVersion();
    self->startRefresh(chosen);
}

void DirectInfoPaneState::toggleMute() {
    QPointer<ChatListStore> store = m_services.store;
    if (m_disposed || !store)
        return;
    QPointer<DirectInfoPaneState> self = this;
    const bool mute = !muted();
    // The lambda captures nothing and takes parameters instead: parameters are copied into the
    // coroutine frame, while captures would die with `run` when this method returns.
    auto run = [](QPointer<DirectInfoPaneState> self, QPointer<ChatListStore> store, QString chatId,
                  bool mute) -> QCoro::Task<void> {
        auto command = store->setMuted(std::move(chatId), mute);
        const std::optional<QString> failure = co_await std::move(command);
        if (self && !self->m_disposed && failure)
            Q_EMIT self->toastRequested(*failure, int(AppToastTone::Failure));
    };
    fireAndForget(run(self, store, m_chatId, mute), u"direct info mute"_s);
}

// The id and the guarded pointers are copied before the wait. Afterwards the pane's existence is
// checked but not m_disposed, so a pane disposed meanwhile still announces `hidden` to the home.
// Without a store the result is empty and `hidden` is not emitted.
QCoro::Task<std::optional<QString>> DirectInfoPaneState::archive() {
    QPointer<DirectInfoPaneState> self = this;
    QPointer<ChatListStore> store = m_services.store;
    const QString chatId = m_chatId;
    if (!store)
        co_return std::nullopt;
    auto command = store->setArchived(chatId, true);
    std::optional<QString> failure = co_await std::move(command);
    if (self && !failure)
        Q_EMIT self->hidden(chatId, true);
    co_return failure;
}

// Follows the same path as `archive`; the false in `hidden` tells the home that the chat was
// deleted rather than archived.
QCoro::Task<std::optional<QString>> DirectInfoPaneState::remove() {
    QPointer<DirectInfoPaneState> self = this;
    QPointer<ChatListStore> store = m_services.store;
    const QString chatId = m_chatId;
    if (!store)
        co_return std::nullopt;
    auto command = store->deleteChat(chatId);
    std::optional<QString> failure = co_await std::move(command);
    if (self && !failure)
        Q_EMIT self->hidden(chatId, false);
    co_return failure;
}

// The pane must be alive on entry, which holds because both callers pass `this` and the coroutine
// starts at once. After the wait it may be gone, and then no ticket is answered.
QCoro::Task<void> DirectInfoPaneState::answer(QPointer<DirectInfoPaneState> self, int ticket,
                                              bool archiving) {
    auto running = archiving ? self->archive() : self->remove();
    const std::optional<QString> failure = co_await std::move(running);
    if (self)
        Q_EMIT self->actionAnswered(ticket, failure.value_or(QString()));
}

// Archive and delete draw from one counter, so their tickets differ: an archive started first gets
// 1 and a delete after it gets 2.
int DirectInfoPaneState::startArchive() {
    const int ticket = ++m_tickets;
    fireAndForget(answer(this, ticket, true), u"direct info archive"_s);
    return ticket;
}

int DirectInfoPaneState::startDelete() {
    const int ticket = ++m_tickets;
    fireAndForget(answer(this, ticket, false), u"direct info delete"_s);
    return ticket;
}

// The flag goes up first, so a nested call returns at once and waiting loads stop at their next
// check. The catalogue is shut down but stays allocated until the destructor, so `attachments`
// keeps returning a valid pointer.
void DirectInfoPaneState::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_directoryChanged);
    disconnect(m_storeChanged);
    if (m_attachments)
        m_attachments->dispose();
}

} // namespace velmorix
