/*
 * Runs a group's pane around one re-entrant step, `scopesChanged`. `start` binds the home, marks
 * the pane started and calls it; the home's `authChanged` calls it again later. It reloads the
 * bots when the workspace differs and builds the group store and the catalogue once. Both of these
 * report lost access to `onAccessLost`, which emits `gone`, as a successful leave or delete does.
 * Commands run as static coroutines that outlive the pane if need be and check it before touching
 * it again.
 */
#include "features/home/presentation/group_info_pane_state.h"

#include "core/async.h"
#include "core/ui/qml_ownership.h"

using namespace Qt::StringLiterals;

namespace velmorix {

GroupInfoPaneState::GroupInfoPaneState(QObject *parent)
    : QObject(parent) {
}

GroupInfoPaneState::~GroupInfoPaneState() {
    dispose();
}

void GroupInfoPaneState::setHome(HomeScreenState *home) {
    if (takeHome(home))
        Q_EMIT inputsChanged();
}

// Passes m_started, so the inputs base knows whether the pane is already running on the current
// id.
void GroupInfoPaneState::setChatId(const QString &chatId) {
    if (takeChatId(chatId, m_started))
        Q_EMIT inputsChanged();
}

void GroupInfoPaneState::bindHome() {
    if (!takeHomeRow())
        return;
    QPointer<HomeScreenState> home = m_home;
    // The home learns of the closing through this signal alone, whether access was lost or the
    // user left or deleted the group.
    connect(this, &GroupInfoPaneState::gone, m_home, [home] {
        if (home)
            home->chatGoneFromInfo();
    });
    connect(this, &GroupInfoPaneState::toastRequested, m_home, &HomeScreenState::toastRequested);
    // This connection is kept in a member because `dispose` must cut it: the home can outlive the
    // pane's work and go on emitting.
    m_authChanged =
        connect(m_home, &HomeScreenState::authChanged, this, &GroupInfoPaneState::scopesChanged);
}

// There is no fallback to m_chat here: once the store drops the row, `muted` reads false.
std::optional<ChatListItem> GroupInfoPaneState::row() const {
    return m_services.store ? m_services.store->byId(m_chatId) : std::nullopt;
}

bool GroupInfoPaneState::muted() const {
    const auto current = row();
    return current && current->muted();
}

void GroupInfoPaneState::start() {
    if (m_started || m_disposed)
        return;
    bindHome();
    if (!m_chat)
        return;
    // Must be set before `scopesChanged`, which returns at once on a pane that has not started. It
    // comes after the m_chat check, so a start without a row can be repeated.
    m_started = true;
    if (m_services.makeAvatarUploader)
        m_avatarUploader = m_services.makeAvatarUploader();
    if (m_services.store)
        m_storeChanged =
            connect(m_services.store, &ChatListStore::changed, this, &GroupInfoPaneState::changed);
    scopesChanged();
}

void GroupInfoPaneState::scopesChanged() {
    if (!m_started || m_disposed)
        return;
    if (!m_botsApi && m_services.makeBots)
        m_botsApi = m_services.makeBots(m_services.workspaceId);
    const std::optional<QString> workspace =
        m_services.workspaceId ? m_services.workspaceId() : std::nullopt;
    // Compares with the workspace last handled, so a session change that keeps the workspace does
    // not reload the bots. The old list is cleared right away, so bots of the previous workspace
    // are not offered while the new ones load.
    if (workspace != m_botsWorkspace) {
        m_botsWorkspace = workspace;
        m_bots.clear();
        // Raised even when no load follows, which also invalidates a load still in flight.
        // Switching from workspace A to B moves it from 1 to 2, and A's late answer, carrying 1,
        // is dropped in `loadBots`.
        const int generation = ++m_botsGeneration;
        const std::optional<QString> token = m_services.token ? m_services.token() : std::nullopt;
        if (workspace && token && m_botsApi)
            fireAndForget(loadBots(this, *token, generation), u"group info bots"_s);
        Q_EMIT changed();
    }
    // The group store belongs to the chat, not the session, so later session changes stop here.
    if (m_group)
        return;
    QPointer<GroupInfoPaneState> self = this;
    // One callback serves both stores. It holds the pane weakly, since a store's late report may
    // arrive when the pane is gone.
    auto lost = [self] {
        if (self)
            self->onAccessLost();
    };
    if (m_services.makeGroup)
        m_group = m_services.makeGroup(m_chatId, lost);
    if (m_services.makeAttachments)
        m_attachments = m_services.makeAttachments(m_chatId, lost);
    Q_EMIT changed();
}

// The caller guarantees a live pane and a bots interface on entry; the coroutine runs at once up
// to the first wait, so both still hold when the listing starts.
QCoro::Task<void> GroupInfoPaneState::loadBots(QPointer<GroupInfoPaneState> self, QString token,
                                               int generation) {
    std::vector<BotRecord> bots;
    try {
        auto listing = self->m_botsApi->list(std::move(token));
        bots = co_await std::move(listing);
    } catch (const std::exception &) {
        // The candidates stay empty.
        co_return;
    }
    // An answer counts only for a live pane and the generation it was started with.
    if (!self || self->m_disposed || generation != self->m_botsGeneration)
        co_return;
    self->m_bots = std::move(bots);
    Q_EMIT self->changed();
}

void GroupInfoPaneState::onAccessLost() {
    if (m_accessLost || m_disposed)
        return;
    // Raised before the catalogue is told, so that a report coming back from it, or a second one
    // from the group store, ends at the guard and `gone` is emitted once from here.
    m_accessLost = true;
    if (m_attachments)
        m_attachments->lost();
    Q_EMIT gone();
}

void GroupInfoPaneState::toggleMute() {
    if (m_disposed || !m_services.store)
        return;
    // The wanted state is fixed now, as the opposite of the current row, and is not recomputed if
    // the row changes during the wait.
    fireAndForget(runMute(this, m_services.store, m_chatId, !muted()), u"group info mute"_s);
}

QCoro::Task<void> GroupInfoPaneState::runMute(QPointer<GroupInfoPaneState> self,
                                              QPointer<ChatListStore> store, QString chatId,
                                              bool mute) {
    auto command = store->setMuted(std::move(chatId), mute);
    const std::optional<QString> failure = co_await std::move(command);
    if (self && !self->m_disposed && failure)
        Q_EMIT self->toastRequested(*failure, int(AppToastTone::Failure));
}

void GroupInfoPaneState::leave() {
    if (!m_disposed && m_services.store)
        fireAndForget(runExit(this, m_services.store, m_chatId, Exit::leave), u"leave group"_s);
}

void GroupInfoPaneState::deleteGroup() {
    if (!m_disposed && m_services.store)
        fireAndForget(runExit(this, m_services.store, m_chatId, Exit::remove), u"delete group"_s);
}

QCoro::Task<void> GroupInfoPaneState::runExit(QPointer<GroupInfoPaneState> self,
                                              QPointer<ChatListStore> store, QString chatId,
                                              Exit exit) {
    // Leaving takes the row out of the list until the server answers, and the
    // pane of a row that is out closes: a refusal is told by the home then.
    const QPointer<HomeScreenState> home = self ? self->m_home : nullptr;
    auto command = exit == Exit::leave ? store->leave(std::move(chatId))
                                       : store->deleteChat(std::move(chatId));
    const std::optional<QString> failure = co_await std::move(command);
    // With the pane closed, a success needs no word: there is nothing left to close.
    if (!self || self->m_disposed) {
        if (failure && home)
            Q_EMIT home->actionFailed(*failure);
        co_return;
    }
    if (failure)
        Q_EMIT self->toastRequested(*failure, int(AppToastTone::Failure));
    else
        Q_EMIT self->gone();
}

// The unique pointer is released, so the pane keeps no reference and `dispose` does not touch the
// object; the caller must delete it.
QObject *GroupInfoPaneState::createGuestInvites() {
    if (m_disposed || !m_services.makeGuestInvites)
        return nullptr;
    return keptByCpp(m_services.makeGuestInvites(m_chatId).release());
}

QVariantList GroupInfoPaneState::botsValue() const {
    QVariantList out;
    for (const BotRecord &bot : m_bots) {
        QVariantMap map{{QStringLiteral("id"), bot.id},
                        {QStringLiteral("name"), bot.name},
                        {QStringLiteral("scopes"), bot.scopes}};
        // The key is left out for a bot that is not revoked, so a script reads undefined instead
        // of an empty date.
        if (bot.revokedAt)
            map.insert(QStringLiteral("revokedAt"), formatIso8601(*bot.revokedAt));
        out.append(map);
    }
    return out;
}

// Ownership passes to the caller as with the guest invitations; null after dispose or without a
// factory.
QObject *GroupInfoPaneState::createThreads() {
    if (m_disposed || !m_services.makeThreads)
        return nullptr;
    return keptByCpp(m_services.makeThreads(m_chatId).release());
}

void GroupInfoPaneState::dispose() {
    if (m_disposed)
        return;
    // Set first, so access reports raised while the stores shut down are ignored by
    // `onAccessLost`. The stores themselves stay allocated until the destructor.
    m_disposed = true;
    disconnect(m_storeChanged);
    disconnect(m_authChanged);
    if (m_group)
        m_group->dispose();
    if (m_attachments)
        m_attachments->dispose();
    if (m_botsApi)
        m_botsApi->close();
}

} // namespace velmorix
