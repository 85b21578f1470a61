/*
 * Joins the chat list, the sign-in, the user directory and the stores made per chat to the helpers
 * that handle navigation, row actions, calls and links. The setters take services that may be null
 * or replaced at any time, and they move the signal connections along with them. start() takes
 * effect once and dispose() ends the work for good, after which the accessors for chat stores
 * return null. A change of the chat list runs through onChatsChanged, which loads further pages,
 * refreshes the directory and follows waiting links. A change of workspace releases the chat
 * stores and the message search, because they belong to the former account.
 */
#include "features/home/presentation/home_screen_state.h"

#include "core/async.h"
#include "features/auth/data/auth_repository.h"
#include "features/chats/data/chat_list_store.h"
#include "features/home/data/home_notices.h"
#include "features/home/domain/home_rules.h"
#include "features/home/presentation/bots_pane_state.h"
#include "features/home/presentation/home_pane_services.h"
#include "features/users/data/user_directory_store.h"

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace velmorix {

HomeScreenState::HomeScreenState(QObject *parent)
    : QObject(parent) {
}

// dispose() does nothing the second time, so an owner may call it earlier.
HomeScreenState::~HomeScreenState() {
    dispose();
}

// Null is accepted and leaves the screen without a list. After disposal the pointer is still
// exchanged, but no signal is connected any more.
void HomeScreenState::setStore(ChatListStore *store) {
    if (m_store == store)
        return;
    // The former store is cut off first, or its signals would go on driving this screen.
    // Disconnecting a handle that was never connected does no harm.
    for (const auto &connection : {m_changed, m_closed, m_revoked, m_archiveChanged, m_departures})
        disconnect(connection);
    m_store = store;
    if (m_messageHits)
        m_messageHits->setChats(store);
    if (store && !m_disposed) {
        // In the order the screen reacts: list changes, a closed chat,
        // revoked access, an archive change, a departure.
        m_changed = connect(store, &ChatListStore::changed, this, &HomeScreenState::onChatsChanged);
        m_closed = connect(store, &ChatListStore::chatClosed, this, &HomeScreenState::onChatGone);
        m_revoked =
            connect(store, &ChatListStore::accessRevoked, this, &HomeScreenState::forgetChat);
        m_archiveChanged = connect(store, &ChatListStore::archiveChanged, &m_rowActions,
                                   &HomeRowActions::refreshReadArchive);
        m_departures =
            connect(store, &ChatListStore::departures, this, &HomeScreenState::sayWhyItLeft);
        // The direct chats already in the list are the baseline; without it the next change would
        // take them all for new and reload the directory.
        m_knownDirectChatIds = directChatIds();
        m_everyPageAsked = false;
        readEveryPageForTheBadge();
    }
    // Sent last, when the new store is in place and connected, so listeners that read it back find
    // it ready.
    Q_EMIT storeChanged();
    Q_EMIT openChatChanged();
}

void HomeScreenState::setAuth(AuthRepository *auth) {
    if (m_auth == auth)
        return;
    disconnect(m_authChanged);
    m_auth = auth;
    if (auth)
        m_authChanged =
            connect(auth, &AuthRepository::changed, this, &HomeScreenState::onAuthChanged);
    // Takes the new repository's workspace as the baseline, so its next signal counts as a switch
    // only if the workspace differs from this one.
    m_lastWorkspaceId = session().workspaceId();
    Q_EMIT authChanged();
}

// Empty unless someone is signed in and the context has been loaded; being signed in alone does
// not give an id.
QString HomeScreenState::currentUserId() const {
    if (!m_auth)
        return {};
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    return signedIn && signedIn->context ? signedIn->context->user.id : QString();
}

bool HomeScreenState::ownerOrAdmin() const {
    if (!m_auth)
        return false;
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    return signedIn && signedIn->context &&
           (signedIn->context->role == u"owner" || signedIn->context->role == u"admin");
}

// Having no store counts as loading. A failed load does not, so it can be told apart from one that
// is still running.
bool HomeScreenState::chatsLoading() const {
    return !m_store || m_store->phase() == ChatListPhase::idle ||
           m_store->phase() == ChatListPhase::loading;
}

// The sums are 64-bit and the property is an int, so they are capped: 3000000000 gives 2147483647
// instead of wrapping to a negative number. The three counts below do the same.
int HomeScreenState::chatsUnread() const {
    return m_store ? int(std::min<std::int64_t>(m_store->totalUnread(), INT_MAX)) : 0;
}

int HomeScreenState::chatsMentions() const {
    return m_store ? int(std::min<std::int64_t>(m_store->totalMentions(), INT_MAX)) : 0;
}

int HomeScreenState::threadsUnread() const {
    return m_store ? int(std::min<std::int64_t>(m_store->threadsUnread(), INT_MAX)) : 0;
}

int HomeScreenState::threadsMentions() const {
    return m_store ? int(std::min<std::int64_t>(m_store->threadsMentions(), INT_MAX)) : 0;
}

void HomeScreenState::setDirectory(UserDirectoryStore *directory) {
    if (m_directory == directory)
        return;
    m_directory = directory;
    if (m_messageHits)
        m_messageHits->setDirectory(directory);
    Q_EMIT directoryChanged();
}

QString HomeScreenState::howToBeginAThread() {
    // The desktop wording: hovering shows the thread icon.
    return u"Наведите на сообщение в группе и нажмите значок ветки."_s;
}

// The section key is what identifies an entry; the label and icon are for display. Bots come last
// and only on request.
QVariantList HomeScreenState::railSections(bool showBots) {
    auto entry = [](const QString &section, const QString &label, int icon) {
        return QVariantMap{
            {u"section"_s, section}, {u"label"_s, label}, {u"iconCodePoint"_s, icon}};
    };
    QVariantList sections{entry(u"chats"_s, u"Чаты"_s, 0xE565),
                          entry(u"threads"_s, u"Ветки"_s, 0xE40D),
                          entry(u"calls"_s, u"Беседки"_s, 0xE55A)};
    if (showBots)
        sections.append(entry(u"bots"_s, u"Боты"_s, 0xE1BB));
    return sections;
}

// The rail's sections without bots, followed by settings: four tabs in all.
QVariantList HomeScreenState::bottomTabs() {
    QVariantList tabs = railSections(false);
    tabs.append(QVariantMap{
        {u"section"_s, u"settings"_s}, {u"label"_s, u"Настройки"_s}, {u"iconCodePoint"_s, 0xE154}});
    return tabs;
}

bool HomeScreenState::isCompact(double availableWidth) {
    return HomeLayout::isCompact(availableWidth);
}

// One text drives the directory, the message hits and the chat list together. The signal is sent
// only when the text changes, but the searches are asked on every call, and an empty text is
// passed on to the first two as well.
void HomeScreenState::setCombinedQuery(const QString &query) {
    if (m_query != query) {
        m_query = query;
        Q_EMIT queryChanged();
    }
    if (m_directory)
        m_directory->setQuery(query);
    if (HomeMessageHits *hits = ensureMessageHits())
        hits->ask(query);
    // Rows on pages not yet loaded could not be matched, so a search loads the rest. Blank text
    // such as three spaces loads nothing.
    if (m_store && !query.trimmed().isEmpty())
        fireAndForget(m_store->loadAllPages(), u"chat list pages for search"_s);
}

// The chat's stores are closed whether or not it is on screen; the pane closes only if it shows
// this very chat.
void HomeScreenState::onChatGone(const QString &chatId) {
    closeChatStores(chatId);
    if (chatId == openChatId())
        closeChat();
}

// For callers that do not wait for the result; createThread below returns the task to those that
// do.
void HomeScreenState::startThread(const QString &chatId, const QString &messageId,
                                  const QString &title) {
    fireAndForget(HomeNavigation::createThread(&m_navigation, chatId, messageId, title),
                  u"start thread"_s);
}

QCoro::Task<void> HomeScreenState::createThread(QPointer<HomeScreenState> self, QString chatId,
                                                QString messageId, QString title) {
    // The navigation is a member of this object, so its guarded pointer clears when this object is
    // destroyed. A null self is passed on as a null navigation.
    QPointer<HomeNavigation> navigation = self ? &self->m_navigation : nullptr;
    return HomeNavigation::createThread(navigation, std::move(chatId), std::move(messageId),
                                        std::move(title));
}

void HomeScreenState::setChats(ChatsScope *chats) {
    if (m_chats == chats)
        return;
    m_chats = chats;
    Q_EMIT chatsApiChanged();
}

void HomeScreenState::setChatStores(HomeChatStoreFactory *factory) {
    if (m_objects.factory() == factory)
        return;
    disconnect(m_storesChanged);
    // Stores of the former factory belong to services that are going away.
    m_objects.releaseStores(false);
    // The hits own a search made by the former factory, so they go before the new one is set;
    // ensureMessageHits makes others from it when next asked.
    dropMessageHits();
    m_objects.setFactory(factory);
    if (factory)
        m_storesChanged = connect(factory, &HomeChatStoreFactory::servicesChanged, this,
                                  [this] { m_objects.releaseStores(false); });
    Q_EMIT chatStoresChanged();
}

// From here on session() returns this access instead of reading the repository. The workspace
// baseline is taken again, so handing in the access is not itself mistaken for a switch.
void HomeScreenState::setSessionAccess(HomeSessionAccess access) {
    m_sessionAccess = std::move(access);
    m_lastWorkspaceId = session().workspaceId();
}

void HomeScreenState::setAvailableWidth(double width) {
    // Differences from rounding are ignored: going from 1280 to 1280.0000000001 sends no signal.
    if (qFuzzyCompare(m_availableWidth, width))
        return;
    m_availableWidth = width;
    Q_EMIT availableWidthChanged();
}

// Without an access set from outside, this builds one whose functions read the repository at each
// call. A kept copy therefore follows later sign-ins, and answers with nothing once that
// repository is destroyed. It stays tied to the repository it was made for, even if setAuth brings
// another.
HomeSessionAccess HomeScreenState::session() const {
    if (m_sessionAccess)
        return *m_sessionAccess;
    QPointer<AuthRepository> auth = m_auth;
    // The pointer leads into the repository's current state, so it is used at once and not kept.
    auto context = [auth]() -> const SessionContext * {
        if (!auth)
            return nullptr;
        const auto *signedIn = std::get_if<Authenticated>(&auth->state());
        return signedIn && signedIn->context ? &*signedIn->context : nullptr;
    };
    HomeSessionAccess access;
    access.token = [auth]() -> std::optional<QString> {
        return auth && auth->session() ? std::optional(auth->session()->token()) : std::nullopt;
    };
    access.workspaceId = [context]() -> std::optional<QString> {
        const SessionContext *current = context();
        return current ? std::optional(current->workspace.id) : std::nullopt;
    };
    access.knownUserId = [auth] { return auth ? auth->knownUserId() : std::nullopt; };
    access.displayName = [context]() -> std::optional<QString> {
        const SessionContext *current = context();
        if (!current)
            return std::nullopt;
        // A name of spaces only counts as none: "  Ops  " gives "Ops", while "   " gives the email
        // address.
        const QString name = current->user.displayName.value_or(QString()).trimmed();
        return name.isEmpty() ? current->user.email : name;
    };
    access.preferWorkspace = [auth](QString workspaceId) -> QCoro::Task<bool> {
        if (!auth)
            co_return false;
        co_return co_await auth->preferWorkspace(std::move(workspaceId));
    };
    return access;
}

void HomeScreenState::onAuthChanged() {
    Q_EMIT authChanged();
    // A workspace switch: stores made for the old account would send through
    // its outbox, which the switch disposed; the drafts belonged to it too.
    const std::optional<QString> workspace = session().workspaceId();
    // Most other changes of the sign-in end here. Signing out goes on, since no workspace differs
    // from the former one.
    if (workspace == m_lastWorkspaceId)
        return;
    m_lastWorkspaceId = workspace;
    m_objects.releaseStores(true);
    dropMessageHits();
}

// A second call, or one after disposal, does nothing. The baselines for the workspace and the
// direct chats are taken anew, so later changes are measured from the start.
void HomeScreenState::start() {
    if (m_started || m_disposed)
        return;
    m_started = true;
    m_lastWorkspaceId = session().workspaceId();
    m_calls.start();
    m_knownDirectChatIds = directChatIds();
    m_links.start();
    // Only an idle directory is loaded; one that is already loading or loaded is left as it is.
    if (m_directory && m_directory->phase() == UserDirectoryPhase::idle)
        fireAndForget(m_directory->load(), u"directory on home start"_s);
}

void HomeScreenState::dispose() {
    if (m_disposed)
        return;
    // Set before the teardown, so a handler reached by a signal during it finds the screen
    // disposed and returns.
    m_disposed = true;
    // Stop following the chat list, the call, the push link and the
    // invitations; 2. the four chat list subscriptions.
    m_calls.dispose();
    m_links.dispose();
    for (const auto &connection : {m_changed, m_closed, m_revoked, m_archiveChanged, m_departures,
                                   m_storesChanged, m_authChanged})
        disconnect(connection);
    // The archive store and the message search.
    m_rowActions.dispose();
    if (m_messageHits)
        m_messageHits->dispose();
    // 4–6. Mention drafts, drafts, timeline stores, upload stores.
    m_objects.disposeAll();
    // A switch question still open is refused.
    m_calls.answerCallSwitch(false);
}

// Makes the hits on first need. The result is null when there is no factory, when the factory
// gives no search, or when the screen was disposed before any were made; callers have to check.
HomeMessageHits *HomeScreenState::ensureMessageHits() {
    if (m_messageHits || m_disposed || !m_objects.factory())
        return m_messageHits.get();
    std::unique_ptr<MessageSearchStore> search = m_objects.factory()->makeMessageSearch();
    if (!search)
        return nullptr;
    m_messageHits = std::make_unique<HomeMessageHits>(std::move(search));
    // The chats and the directory are set before the signal, so a listener that reads the hits at
    // once gets titles and names.
    m_messageHits->setChats(m_store);
    m_messageHits->setDirectory(m_directory);
    Q_EMIT messageHitsChanged();
    return m_messageHits.get();
}

void HomeScreenState::dropMessageHits() {
    if (!m_messageHits)
        return;
    // QML may still read it this frame.
    m_messageHits->dispose();
    // Releasing empties the member before the signal, so listeners already read null, while the
    // object itself lives until the event loop deletes it.
    m_messageHits.release()->deleteLater();
    Q_EMIT messageHitsChanged();
}

// Besides returning the timeline, this hands it to m_tails to watch; openTimeline below does not,
// and it has no check for disposal either.
QObject *HomeScreenState::timelineFor(const QString &chatId) {
    if (m_disposed)
        return nullptr;
    QObject *timeline = m_objects.timelineFor(chatId);
    m_tails->watch(timeline);
    return timeline;
}
QObject *HomeScreenState::openTimeline(const QString &chatId) const {
    return m_objects.openTimeline(chatId);
}
QObject *HomeScreenState::uploadsFor(const QString &chatId) {
    return m_disposed ? nullptr : m_objects.uploadsFor(chatId);
}
DraftText *HomeScreenState::draftFor(const QString &chatId) {
    return m_disposed ? nullptr : m_objects.draftFor(chatId);
}
QObject *HomeScreenState::mentionDraftFor(const QString &chatId) {
    return m_disposed ? nullptr : m_objects.mentionDraftFor(chatId);
}

// Covers only the rows loaded so far, so a direct chat that arrives with a later page counts as
// new in onChatsChanged.
QSet<QString> HomeScreenState::directChatIds() const {
    QSet<QString> ids;
    if (!m_store)
        return ids;
    for (const ChatListItem &row : m_store->items())
        if (row.kind() == ChatKind::direct)
            ids.insert(row.id());
    return ids;
}

void HomeScreenState::onChatsChanged() {
    Q_EMIT openChatChanged();
    if (m_disposed || !m_store)
        return;
    readEveryPageForTheBadge();
    const QSet<QString> ids = directChatIds();
    // Only additions matter: from {a, b} to {b, c} is fresh because of c, while from {a, b} to {b}
    // is not.
    const bool fresh = !(ids - m_knownDirectChatIds).isEmpty();
    m_knownDirectChatIds = ids;
    if (fresh)
        refreshDirectoryLinks();
    m_links.followPushLink();
    m_links.followInvitedChat();
}

// The store must not be null; both callers check it first. For example, loading clears the flag,
// the first change after it with more pages sets the flag and asks for them, and later changes
// return early until the next load.
void HomeScreenState::readEveryPageForTheBadge() {
    const ChatListPhase phase = m_store->phase();
    // A new load (a start, a workspace switch) reads its pages again.
    if (phase == ChatListPhase::idle || phase == ChatListPhase::loading) {
        m_everyPageAsked = false;
        return;
    }
    if (m_everyPageAsked || phase == ChatListPhase::failed || !m_store->hasMore())
        return;
    // Once per load: a page that fails leaves the rest to the scroll, as
    // before, instead of asking again on every change of the list.
    m_everyPageAsked = true;
    // The flag is set before this call because changes of the list during the load lead back here
    // through onChatsChanged.
    fireAndForget(m_store->loadAllPages(), u"chat list pages for the unread sum"_s);
}

// With a query the search is repeated, so its results stay in step with the text; without one the
// whole list is loaded again.
void HomeScreenState::refreshDirectoryLinks() {
    if (!m_directory)
        return;
    // People who now have a direct chat drop out of the contact rows.
    if (!m_directory->query().isEmpty())
        fireAndForget(m_directory->retrySearch(), u"directory after new direct chats"_s);
    else
        fireAndForget(m_directory->load(), u"directory after new direct chats"_s);
}

void HomeScreenState::closeChatStores(const QString &chatId) {
    if (!m_disposed)
        m_objects.closeChat(chatId);
}

// Reacts to revoked access and touches only the chat's objects; closing the pane is left to
// onChatGone.
void HomeScreenState::forgetChat(const QString &chatId) {
    if (!m_disposed)
        m_objects.forgetChat(chatId);
}

// Failures leave through actionFailed, the signal that failed row actions use too; other tones
// travel as an int beside the text.
void HomeScreenState::toast(const QString &text, AppToastTone tone) {
    if (tone == AppToastTone::Failure)
        Q_EMIT actionFailed(text);
    else
        Q_EMIT toastRequested(text, int(tone));
}

void HomeScreenState::sayWhyItLeft(const ChatDeparture &departure) {
    if (m_disposed)
        return;
    const auto [text, tone] = describeDeparture(departure);
    toast(text, tone);
}
// This and the two methods below only pass this object on, so what a pane receives is decided in
// those functions.
OpenChatServices HomeScreenState::openChatServices() {
    return openChatServicesOf(*this);
}

InfoPaneServices HomeScreenState::infoPaneServices() {
    return infoPaneServicesOf(*this);
}

BotsPaneServices HomeScreenState::botsPaneServices() {
    return botsPaneServicesOf(*this);
}

} // namespace velmorix
