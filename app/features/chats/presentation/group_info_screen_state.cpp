/*
 * Backs the group information screen in QML by turning store state into properties and user
 * actions into store calls. A store notification or a new directory ends in onStoreChanged, which
 * rebuilds the member rows before emitting changed, so bindings reread the getters against fresh
 * rows. Store commands run as coroutines that check the screen still exists after each wait and
 * hand their optional failure text to say. Destructive actions first park in a single pending slot
 * until answer runs or drops them. Adding people is a pair of calls, beginAdd and finishAdd, which
 * share the dialog and an optional guest store.
 */
#include "group_info_screen_state.h"

#include "core/ui/toasts.h"
#include "features/attachments/presentation/photo_viewer_state.h"
#include "features/chats/data/group_store.h"
#include "features/chats/data/group_threads_store.h"
#include "features/users/data/user_directory_store.h"
#include "features/users/presentation/user_row_view.h"
#include "features/workspace/data/workspace_invites_store.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Fixed text for a leave or delete callback that returns an error or a promise that rejects; the
// script's own reason is not shown.
const QString actionFailed = u"Не удалось выполнить действие"_s;

} // namespace

GroupInfoScreenState::GroupInfoScreenState(QObject *parent)
    : QObject(parent) {
}

// Unbinds the store first, so no notification reaches onStoreChanged while the members are being
// torn down. The guest store is still here only if the add dialog was never finished. Both owned
// stores sit in QPointers, so one already destroyed elsewhere reads as null and is not deleted
// twice.
GroupInfoScreenState::~GroupInfoScreenState() {
    m_store.rebind(nullptr);
    if (QObject *guests = m_guestInvites.data()) {
        // Only dispose needs the concrete type; whatever object the factory returned is deleted
        // either way.
        if (auto *store = qobject_cast<WorkspaceInvitesStore *>(guests))
            store->dispose();
        delete guests;
    }
    if (m_threads) {
        m_threads->dispose();
        delete m_threads.data();
    }
}

// Runs once QML has assigned the initial properties, so both thread callbacks can be inspected
// together. The load waits until here too: setStore skips it before m_complete is set, which keeps
// the initial store from being loaded twice.
void GroupInfoScreenState::componentComplete() {
    m_complete = true;
    // The tab count is fixed here, at the first build.
    if (m_openThread.isCallable() && m_createThreads.isCallable()) {
        const QJSValue made = m_createThreads.call();
        if (auto *threads = qobject_cast<GroupThreadsStore *>(made.toQObject())) {
            // The screen becomes the sole owner: the script engine may not collect the store, and
            // dropping the parent keeps another object from deleting it. The destructor disposes
            // and deletes it.
            QJSEngine::setObjectOwnership(threads, QJSEngine::CppOwnership);
            threads->setParent(nullptr);
            m_threads = threads;
        }
    }
    m_tabCount = m_threads ? 5 : 4;
    if (m_store)
        fireAndForget(m_store->load(), u"group info load"_s);
    onStoreChanged();
}

// When rebind returns false, nothing is loaded or announced. A store set after completion starts
// loading at once, and the screen is refreshed without waiting for that load.
void GroupInfoScreenState::setStore(GroupStore *store) {
    if (!m_store.rebind(store, [this](GroupStore *next) {
            return connect(next, &GroupStore::changed, this, &GroupInfoScreenState::onStoreChanged);
        }))
        return;
    if (m_complete && store)
        fireAndForget(store->load(), u"group info load"_s);
    onStoreChanged();
}

void GroupInfoScreenState::setDirectory(UserDirectoryStore *directory) {
    if (m_directory == directory)
        return;
    m_directory = directory;
    // The model needs the new directory before onStoreChanged rebuilds the rows, otherwise they
    // would still carry photos and presence from the old one.
    m_members.setDirectory(directory);
    onStoreChanged();
}

void GroupInfoScreenState::onStoreChanged() {
    if (m_store)
        m_members.refresh(*m_store);
    Q_EMIT changed();
}

// Failure takes precedence over details, so a failed phase shows "failed" even when details from
// an earlier load are still held. A reload that has not failed keeps "ready" as long as the
// details remain.
QString GroupInfoScreenState::body() const {
    if (m_store && m_store->phase() == GroupPhase::failed)
        return u"failed"_s;
    return hasDetails() ? u"ready"_s : u"loading"_s;
}

// A missing store, an absent error and an empty error all lead to the general text, so the failed
// body is never blank.
QString GroupInfoScreenState::failureText() const {
    const QString error = m_store ? m_store->error().value_or(QString()) : QString();
    return error.isEmpty() ? u"Не удалось загрузить настройки"_s : error;
}

// Guards the getters below: each dereferences the optional details only after this returned true,
// and otherwise gives an empty, false or placeholder value.
bool GroupInfoScreenState::hasDetails() const {
    return m_store && m_store->details().has_value();
}

QString GroupInfoScreenState::groupId() const {
    return hasDetails() ? m_store->details()->id : QString();
}

QString GroupInfoScreenState::title() const {
    return hasDetails() ? m_store->details()->title : u"Информация о группе"_s;
}

// Unlike title, which falls back to a screen heading, this yields "?" both before the details
// arrive and for an empty title, so the heading's first letters never become the avatar.
QString GroupInfoScreenState::avatarName() const {
    const QString name = hasDetails() ? m_store->details()->title : QString();
    return name.isEmpty() ? u"?"_s : name;
}

QString GroupInfoScreenState::subtitle() const {
    return hasDetails() ? identitySubtitle(*m_store->details()) : QString();
}

QString GroupInfoScreenState::description() const {
    return hasDetails() ? m_store->details()->description.value_or(QString()).trimmed() : QString();
}

QString GroupInfoScreenState::avatarUrl() const {
    return hasDetails() ? m_store->details()->avatarUrl.value_or(QString()) : QString();
}

bool GroupInfoScreenState::canEdit() const {
    return hasDetails() && m_store->details()->capabilities.edit;
}

// Guests are a matter for private groups only, and either invite capability is enough. With
// readInvites false and inviteGuests true, for example, this is true, guestsReadable is false and
// guestsInvitable is true.
bool GroupInfoScreenState::offersGuests() const {
    if (!hasDetails())
        return false;
    const GroupChatDetails &details = *m_store->details();
    return details.accessType == u"private" &&
           (details.capabilities.readInvites || details.capabilities.inviteGuests);
}

bool GroupInfoScreenState::guestsReadable() const {
    return offersGuests() && m_store->details()->capabilities.readInvites;
}

bool GroupInfoScreenState::guestsInvitable() const {
    return offersGuests() && m_store->details()->capabilities.inviteGuests;
}

// True also for a viewer who may only deal with guests. Both branches require details, and
// beginAdd relies on that when it dereferences them.
bool GroupInfoScreenState::canAdd() const {
    return (hasDetails() && m_store->details()->capabilities.addMembers) || offersGuests();
}

bool GroupInfoScreenState::canLeave() const {
    return hasDetails() && m_store->details()->capabilities.leave;
}

bool GroupInfoScreenState::canDelete() const {
    return hasDetails() && m_store->details()->capabilities.deleteGroup;
}

bool GroupInfoScreenState::manageGazebo() const {
    return hasDetails() && m_store->details()->capabilities.manageGazebo;
}

bool GroupInfoScreenState::hasMoreMembers() const {
    return m_store && m_store->nextMemberCursor().has_value();
}

void GroupInfoScreenState::retry() {
    if (m_store)
        fireAndForget(m_store->load(), u"group info retry"_s);
}

void GroupInfoScreenState::loadMoreMembers() {
    if (m_store)
        fireAndForget(m_store->loadMore(), u"group members page"_s);
}

// Searches the members the store currently holds and returns an empty string when the id is not
// among them.
QString GroupInfoScreenState::displayNameOf(const QString &userId) const {
    if (m_store)
        for (const ChatMember &member : m_store->members())
            if (member.userId == userId)
                return member.displayName;
    return {};
}

void GroupInfoScreenState::setRole(const QString &userId, const QString &role) {
    fireAndForget(roleCommand(userId, role), u"group set role"_s);
}

// Parameters are taken by value because the coroutine outlives the caller's references once it
// suspends. The QPointer detects a screen destroyed during the wait, after which no member may be
// touched.
QCoro::Task<void> GroupInfoScreenState::roleCommand(QString userId, QString role) {
    if (!m_store)
        co_return;
    QPointer<GroupInfoScreenState> self(this);
    const std::optional<QString> message = co_await m_store->setRole(userId, role);
    if (!self)
        co_return;
    say(message);
}

void GroupInfoScreenState::askMakeOwner(const QString &userId) {
    ask(Pending::makeOwner, userId, u"Сделать "_s + displayNameOf(userId) + u" владельцем?"_s,
        u"Вы станете администратором, и вернуть себе владение сможете только через них. "
        u"Отменить это самому нельзя."_s,
        u"Передать"_s);
}

void GroupInfoScreenState::askRemove(const QString &userId) {
    ask(Pending::remove, userId, u"Исключить "_s + displayNameOf(userId) + u"?"_s,
        u"Они потеряют доступ к переписке этой группы."_s, u"Исключить"_s);
}

void GroupInfoScreenState::askLeave() {
    ask(Pending::leave, {}, u"Покинуть группу?"_s, u"Переписка перестанет быть доступна."_s,
        u"Покинуть"_s);
}

void GroupInfoScreenState::askDelete() {
    ask(Pending::del, {}, u"Удалить группу?"_s,
        u"Группа пропадёт у всех участников, и переписка станет недоступна. Отменить это "
        u"нельзя."_s,
        u"Удалить"_s);
}

// Holds one question at a time: a second request is ignored until answer clears the slot. The view
// must therefore answer on cancel as well, or every later question is dropped.
void GroupInfoScreenState::ask(Pending action, const QString &userId, const QString &title,
                               const QString &text, const QString &label) {
    if (m_pending != Pending::none)
        return;
    m_pending = action;
    m_pendingUser = userId;
    Q_EMIT confirmRequested({{u"title"_s, title}, {u"text"_s, text}, {u"confirmLabel"_s, label}});
}

void GroupInfoScreenState::answer(bool yes) {
    // The slot is emptied before anything runs, so a repeated answer finds none and does nothing,
    // and the action itself may raise a new question.
    const Pending action = std::exchange(m_pending, Pending::none);
    const QString userId = std::exchange(m_pendingUser, QString());
    if (!yes || action == Pending::none)
        return;
    switch (action) {
    case Pending::makeOwner:
    case Pending::remove:
        fireAndForget(memberCommand(action, userId), u"group member command"_s);
        return;
    case Pending::leave:
        runOwner(m_onLeave);
        return;
    case Pending::del:
        runOwner(m_onDelete);
        return;
    case Pending::none:
        return;
    }
}

QCoro::Task<void> GroupInfoScreenState::memberCommand(Pending action, QString userId) {
    if (!m_store)
        co_return;
    QPointer<GroupInfoScreenState> self(this);
    const std::optional<QString> message = action == Pending::makeOwner
                                               ? co_await m_store->transferOwnership(userId)
                                               : co_await m_store->removeMember(userId);
    if (!self)
        co_return;
    say(message);
}

// Matches on the same labelOf text that fills the row's menu, so both sides must keep using that
// function. Admin changes run at once, while ownership transfer and removal go through a
// confirmation; an unknown label is ignored.
void GroupInfoScreenState::choose(const QString &userId, const QString &entry) {
    if (entry == labelOf(MemberMenuEntry::makeAdmin))
        setRole(userId, u"admin"_s);
    else if (entry == labelOf(MemberMenuEntry::removeAdmin))
        setRole(userId, u"member"_s);
    else if (entry == labelOf(MemberMenuEntry::makeOwner))
        askMakeOwner(userId);
    else if (entry == labelOf(MemberMenuEntry::remove))
        askRemove(userId);
}

void GroupInfoScreenState::saveEdit(const QString &title, const QString &description,
                                    const QString &avatarAttachmentId, bool removeAvatar) {
    if (!hasDetails() || title.trimmed().isEmpty())
        return;
    std::optional<QString> avatar;
    if (!avatarAttachmentId.isEmpty())
        avatar = avatarAttachmentId;
    // A new picture wins over removal: with an attachment id and removeAvatar both given, the
    // store receives the id and false. Without an id, the removal flag passes through unchanged.
    fireAndForget(save(title.trimmed(), description.trimmed(), avatar, removeAvatar && !avatar),
                  u"group edit"_s);
}

QCoro::Task<void> GroupInfoScreenState::save(QString title, QString description,
                                             std::optional<QString> avatar, bool removeAvatar) {
    QPointer<GroupInfoScreenState> self(this);
    const std::optional<QString> message =
        co_await m_store->save(title, description, avatar, removeAvatar);
    if (!self)
        co_return;
    say(message);
}

void GroupInfoScreenState::setBotsValue(const QVariantList &bots) {
    m_botsValue = bots;
    m_bots.clear();
    for (const QVariant &value : bots) {
        const QVariantMap map = value.toMap();
        BotRecord bot;
        bot.id = map.value(u"id"_s).toString();
        bot.name = map.value(u"name"_s).toString();
        bot.scopes = map.value(u"scopes"_s).toStringList();
        // An unreadable revocation date still becomes a default Instant, so the bot counts as
        // revoked and beginAdd leaves it out. Only an empty value means the bot is live.
        if (const QString revoked = map.value(u"revokedAt"_s).toString(); !revoked.isEmpty())
            bot.revokedAt = parseIso8601(revoked).value_or(Instant{});
        if (!bot.id.isEmpty())
            m_bots.push_back(std::move(bot));
    }
    Q_EMIT changed();
}

// Does nothing while a dialog is open, so the guest store and the dialog always belong to the same
// round.
void GroupInfoScreenState::beginAdd() {
    if (!m_store || m_addDialog || !canAdd())
        return;
    QSet<QString> members;
    for (const ChatMember &member : m_store->members())
        members.insert(member.userId);
    std::vector<WorkspaceUser> people;
    if (m_directory)
        for (const WorkspaceUser &user : m_directory->users())
            if (!members.contains(user.id()))
                people.push_back(user);
    std::vector<BotRecord> bots;
    for (const BotRecord &bot : m_bots)
        if (!members.contains(bot.id) && !bot.revokedAt)
            bots.push_back(bot);
    QObject *guests = nullptr;
    if (offersGuests() && m_createGuestInvites.isCallable()) {
        guests = m_createGuestInvites.call().toQObject();
        if (guests) {
            QJSEngine::setObjectOwnership(guests, QJSEngine::CppOwnership);
            m_guestInvites = guests;
        }
    }
    // Passed separately because canAdd may hold through guests alone; the dialog then opens with
    // mayAdd false.
    const bool mayAdd = m_store->details()->capabilities.addMembers;
    m_addDialog = new AddMembersDialogState(std::move(people), std::move(bots), mayAdd,
                                            guests != nullptr, this);
    QJSEngine::setObjectOwnership(m_addDialog, QJSEngine::CppOwnership);
    Q_EMIT addRequested(m_addDialog, guests);
}

// Must be called on cancel too, since it releases the dialog and the guest store. Clearing
// m_addDialog first lets beginAdd open a new one.
void GroupInfoScreenState::finishAdd(bool add) {
    AddMembersDialogState *dialog = m_addDialog;
    m_addDialog = nullptr;
    // The guest store goes with the dialog, whatever it answered.
    if (QObject *guests = m_guestInvites.data()) {
        m_guestInvites = nullptr;
        if (auto *store = qobject_cast<WorkspaceInvitesStore *>(guests))
            store->dispose();
        guests->deleteLater();
    }
    if (!dialog)
        return;
    // The selection is copied out before the dialog is scheduled for deletion, and deleteLater
    // keeps the object alive for callers still on the stack.
    const AddParticipantsSelection selection = dialog->selection();
    dialog->deleteLater();
    if (!add || selection.isEmpty())
        return;
    // The bool parameter hides the method of the same name, hence the explicit this.
    fireAndForget(this->add(selection), u"group add"_s);
}

QCoro::Task<void> GroupInfoScreenState::add(AddParticipantsSelection selection) {
    if (!m_store)
        co_return;
    QPointer<GroupInfoScreenState> self(this);
    std::optional<QString> message;
    if (!selection.userIds.isEmpty()) {
        message = co_await m_store->addMembers(selection.userIds);
        // The store is checked again as well, because the bots step below calls through it after
        // the wait.
        if (!self || !m_store)
            co_return;
    }
    // A failure while adding people leaves the bots unadded.
    if (!message && !selection.botIds.isEmpty()) {
        message = co_await m_store->addBots(selection.botIds);
        if (!self)
            co_return;
    }
    say(message);
}

void GroupInfoScreenState::copyGroupId() {
    const QString id = groupId();
    if (id.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(id);
    showToast(this, u"ID группы скопирован"_s);
}

void GroupInfoScreenState::openPhoto() {
    const QString url = avatarUrl();
    if (!url.isEmpty())
        showPhotoViewer(this, url, title(), std::nullopt);
}

QVariant GroupInfoScreenState::userRow(const QString &userId) const {
    std::optional<WorkspaceUser> user;
    if (m_directory)
        user = m_directory->user(userId);
    return QVariant::fromValue(user ? UserRowView(*user) : UserRowView());
}

void GroupInfoScreenState::openThread(const QString &threadId) {
    if (m_openThread.isCallable())
        m_openThread.call({threadId});
}

// Success arrives as no message, and blank text is treated the same way, so callers can pass on
// any store result unchecked.
void GroupInfoScreenState::say(const std::optional<QString> &message) {
    if (!message || message->trimmed().isEmpty())
        return;
    showToast(this, *message, std::nullopt, {}, AppToastTone::Failure);
    Q_EMIT failureShown(*message);
}

// Handles three outcomes: an error is reported at once, an object with a callable then is awaited
// through the two report methods, and any other value counts as finished.
void GroupInfoScreenState::runOwner(QJSValue action) {
    if (!action.isCallable())
        return;
    const QJSValue result = action.call();
    if (result.isError()) {
        reportOwnerFailure(result);
        return;
    }
    if (result.isObject() && result.property(u"then"_s).isCallable()) {
        QJSEngine *engine = qjsEngine(this);
        if (!engine)
            return;
        // Wrapping must not hand this object to the script's collector.
        QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
        const QJSValue self = engine->newQObject(this);
        QJSValue then = result.property(u"then"_s);
        // The promise must be the this value of its own then; the arguments are the fulfilled and
        // rejected handlers, in that order.
        then.callWithInstance(result, {self.property(u"reportOwnerResult"_s),
                                       self.property(u"reportOwnerFailure"_s)});
        return;
    }
    reportOwnerResult(result);
}

void GroupInfoScreenState::reportOwnerResult(const QJSValue &) {
    // The owner reports its own outcome and closes the pane.
}

void GroupInfoScreenState::reportOwnerFailure(const QJSValue &) {
    say(actionFailed);
}

} // namespace velmorix
