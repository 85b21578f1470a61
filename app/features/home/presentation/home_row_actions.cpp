// The chat list rows' menu and actions, a message dropped on a row, and the
// archive.
#include "features/home/presentation/home_row_actions.h"

#include "core/async.h"
#include "core/instant.h"
#include "core/json.h"
#include "features/home/domain/home_rules.h"
#include "features/home/presentation/home_screen_state.h"
#include "features/messages/data/timeline_store.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace velmorix {

HomeRowActions::HomeRowActions(HomeScreenState &home)
    : m_home(home) {
}

HomeRowActions::~HomeRowActions() = default;

// Builds the menu as plain maps from the row's state at the time of the call, so it has to be
// asked for again after a change. The action keys are the ones runRowAction matches, so a new
// entry needs a branch there too. The list is empty without a store, for a chat the list does not
// hold and for a thread.
QVariantList HomeRowActions::rowMenuOf(const QString &chatId) const {
    ChatListStore *store = m_home.store();
    if (!store)
        return {};
    const auto row = store->byId(chatId);
    if (!row || row->kind() == ChatKind::thread)
        return {};
    auto entry = [](const QString &action, const QString &label, int icon, bool destructive) {
        return QVariantMap{{u"action"_s, action},
                           {u"label"_s, label},
                           {u"iconCodePoint"_s, icon},
                           {u"destructive"_s, destructive}};
    };
    // Muting is judged against the clock, so the label holds for the moment the menu is built.
    const bool muted = row->mutedAt(fromEpochMillis(QDateTime::currentMSecsSinceEpoch()));
    // Pin and mute keep one key for both of their labels, because perform works out the direction
    // from the row itself.
    QVariantList items{row->pinned() ? entry(u"pin"_s, u"Открепить"_s, 0xE2B6, false)
                                     : entry(u"pin"_s, u"Закрепить"_s, 0xE259, false),
                       muted ? entry(u"mute"_s, u"Включить уведомления"_s, 0xE059, false)
                             : entry(u"mute"_s, u"Отключить уведомления"_s, 0xE05A, false),
                       entry(u"archive"_s, u"В архив"_s, 0xE041, false)};
    const QString title = row->title();
    // A direct chat can be deleted and every other kind listed here can be left. Only these two
    // entries carry a confirm map; runRowAction asks nothing itself, so the question has to be put
    // before it is called.
    if (row->kind() == ChatKind::direct) {
        QVariantMap remove = entry(u"delete"_s, u"Удалить чат"_s, 0xE18E, true);
        remove.insert(
            u"confirm"_s,
            QVariantMap{{u"heading"_s, u"Удалить чат?"_s},
                        {u"message"_s, u"Переписка с «"_s + title +
                                           u"» станет недоступна обоим. Отменить это нельзя."_s},
                        {u"confirmLabel"_s, u"Удалить"_s}});
        items.append(remove);
    } else {
        QVariantMap leave = entry(u"leave"_s, u"Выйти из группы"_s, 0xE10E, true);
        leave.insert(
            u"confirm"_s,
            QVariantMap{{u"heading"_s, u"Покинуть группу?"_s},
                        {u"message"_s, u"«"_s + title +
                                           u"» пропадёт из списка, и переписка станет "
                                           u"недоступна. Вернуться сможете, только если вас "
                                           u"добавят снова."_s},
                        {u"confirmLabel"_s, u"Покинуть"_s}});
        items.append(leave);
    }
    return items;
}

// Turns a menu key into a command; a key that matches none does nothing. "delete" becomes
// Command::remove, since delete is a reserved word in C++.
void HomeRowActions::runRowAction(const QString &action, const QString &chatId) {
    if (action == u"pin")
        run(Command::pin, chatId);
    else if (action == u"mute")
        run(Command::mute, chatId);
    else if (action == u"archive")
        run(Command::archive, chatId);
    else if (action == u"leave")
        run(Command::leave, chatId);
    else if (action == u"delete")
        run(Command::remove, chatId);
}

void HomeRowActions::run(Command command, const QString &chatId) {
    if (!m_home.store())
        return;
    fireAndForget(perform(this, m_home.store(), command, chatId), u"home row action"_s);
}

// Static and given guarded pointers, because this object may be destroyed while a command is
// awaited: self is tested again after each wait before anything of it is touched. The chat id
// comes by value, as a reference could dangle after the first suspension.
QCoro::Task<void> HomeRowActions::perform(QPointer<HomeRowActions> self,
                                          QPointer<ChatListStore> store, Command command,
                                          QString chatId) {
    const auto row = store->byId(chatId);
    if (!row)
        co_return;
    std::optional<QString> failure;
    switch (command) {
    case Command::pin: {
        // Pin and mute are toggles: a pinned row sends false, an unpinned one true.
        const bool pinned = !row->pinned();
        failure = co_await store->setPinned(chatId, pinned);
        break;
    }
    case Command::mute: {
        const Instant now = fromEpochMillis(QDateTime::currentMSecsSinceEpoch());
        const bool muted = !row->mutedAt(now);
        failure = co_await store->setMuted(chatId, muted);
        break;
    }
    case Command::archive:
        // An empty optional means success. Only then is the chat treated as archived, which reads
        // the archive again and closes the chat if it is open.
        failure = co_await store->setArchived(chatId, true);
        if (self && !failure)
            self->chatArchived(chatId);
        break;
    case Command::leave:
        failure = co_await store->leave(chatId);
        break;
    case Command::remove:
        failure = co_await store->deleteChat(chatId);
        break;
    }
    // The failure reaches the screen only while it is there to show it.
    if (self && failure)
        Q_EMIT self->m_home.actionFailed(*failure);
    // Sent after success and failure alike, and after actionFailed when there is one. A chat that
    // is not in the list returned earlier and sends neither signal.
    if (self)
        Q_EMIT self->m_home.actionFinished();
}

// The chat id names the row the message was dropped on, while the payload names the message and
// the chat it comes from. Nothing is sent unless the target is listed and the payload gives both
// ids.
void HomeRowActions::forwardDropped(const QString &chatId, const QString &payload) {
    ChatListStore *store = m_home.store();
    HomeChatStoreFactory *factory = m_home.chatStores();
    if (m_home.isDisposed() || !store || !factory)
        return;
    const std::optional<ChatListItem> row = store->byId(chatId);
    if (!row)
        return;
    // Only a drag of our own carries this type, but its text is still read
    // as untrusted: a malformed payload forwards nothing.
    DraggedMessage dragged;
    // A text that does not parse throws FormatException, and one that parses to something other
    // than an object returns early. Fields without a string value become empty, which the check
    // below the block catches for the two ids.
    try {
        const Json json = parseJson(payload.toUtf8());
        if (!json.is_object())
            return;
        dragged.messageId = stringField(json, "messageId").value_or(QString());
        dragged.chatId = stringField(json, "chatId").value_or(QString());
        dragged.fileName = stringField(json, "fileName").value_or(QString());
    } catch (const FormatException &) {
        return;
    }
    // The file name may stay empty; only the two ids are required.
    if (dragged.messageId.isEmpty() || dragged.chatId.isEmpty())
        return;
    fireAndForget(forwardDroppedAsync(this, factory, *row, std::move(dragged)),
                  u"forward dropped message"_s);
}

QCoro::Task<void> HomeRowActions::forwardDroppedAsync(QPointer<HomeRowActions> self,
                                                      QPointer<HomeChatStoreFactory> factory,
                                                      ChatListItem row, DraggedMessage dragged) {
    // Captures the guarded pointer rather than this, since it may be called after this object is
    // gone; it then answers null. The cast also gives null when the object is not a TimelineStore.
    auto openTimeline = [self](const QString &chatId) -> TimelineStore * {
        return self ? qobject_cast<TimelineStore *>(self->m_home.openTimeline(chatId)) : nullptr;
    };
    auto sending = factory->forwardDropped(std::move(row), std::move(dragged), openTimeline);
    const std::optional<QString> text = co_await std::move(sending);
    // No text means there is nothing to tell the user. A text is shown in the neutral tone, so it
    // goes out through toastRequested and not actionFailed.
    if (!self || self->m_home.isDisposed() || !text)
        co_return;
    self->m_home.toast(*text, AppToastTone::Neutral);
}

// Makes the store on the first call that finds the chats interface; until then it returns null and
// a later call tries again. After disposal no new store is made, but an existing one is still
// returned.
ArchivedChatsStore *HomeRowActions::archive() {
    ChatsScope *chats = m_home.chats();
    if (!m_archive && !m_home.isDisposed() && chats && chats->api()) {
        m_archive = std::make_unique<ArchivedChatsStore>(chats->api(), m_home.session().token);
        // Connected once, together with the making of the store, so the label follows every change
        // of the archive.
        connect(m_archive.get(), &ArchivedChatsStore::changed, &m_home,
                &HomeScreenState::archivedLabelChanged);
    }
    return m_archive.get();
}

// Only reads: asking for the label does not create the archive, so the text stays empty until
// archive() has been used. The rule gets three facts: whether reading ever began, how many rows
// are loaded and whether more pages remain.
QString HomeRowActions::archivedLabelText() const {
    if (!m_archive)
        return {};
    return archivedLabel(m_archive->phase() != ArchivePhase::idle, int(m_archive->items().size()),
                         m_archive->nextCursor().has_value())
        .value_or(QString());
}

// Unlike chatArchived, this refreshes only an archive that already exists and does not make one.
// The open chat is closed whether it was archived or hidden in another way.
void HomeRowActions::chatHiddenFromInfo(const QString &chatId, bool archived) {
    if (m_home.isDisposed())
        return;
    if (archived && m_archive)
        fireAndForget(m_archive->refresh(), u"archive refresh"_s);
    if (chatId == m_home.openChatId())
        m_home.chatGoneFromInfo();
}

void HomeRowActions::chatArchived(const QString &chatId) {
    if (m_home.isDisposed())
        return;
    // The archive now holds the chat: read it again, so its count is right.
    if (ArchivedChatsStore *store = archive())
        fireAndForget(store->refresh(), u"archive refresh"_s);
    // An archived open chat closes rather than leaving its pane to whatever
    // the list shows next.
    if (chatId == m_home.openChatId())
        m_home.chatGoneFromInfo();
}

void HomeRowActions::refreshReadArchive() {
    // Only a list that was ever read is read again.
    if (m_archive && m_archive->phase() != ArchivePhase::idle)
        fireAndForget(m_archive->refresh(), u"archive refresh"_s);
}

// The ticket comes back in unarchiveAnswered, so a caller can tell its own answer from those of
// other returns under way. Counting starts at 1, so 0 is not given out before the counter wraps.
int HomeRowActions::startUnarchive(const QString &chatId) {
    const int ticket = ++m_unarchiveTickets;
    fireAndForget(unarchiveRow(this, m_home.store(), chatId, ticket), u"unarchive"_s);
    return ticket;
}

QCoro::Task<void> HomeRowActions::unarchiveRow(QPointer<HomeRowActions> self,
                                               QPointer<ChatListStore> store, QString chatId,
                                               int ticket) {
    // Preset so that a missing store is answered as a failure; with a store, its own answer
    // replaces this text.
    std::optional<QString> failure = u"Не удалось вернуть чат из архива"_s;
    if (store) {
        auto command = store->setArchived(chatId, false);
        failure = co_await std::move(command);
    }
    if (!self)
        co_return;
    // The row is dropped from the loaded archive directly, without reading the list again.
    if (!failure && !self->m_home.isDisposed() && self->m_archive)
        self->m_archive->forget(chatId);
    // An empty text stands for success. The answer is sent even when the home screen is already
    // disposed, as long as this object exists.
    Q_EMIT self->m_home.unarchiveAnswered(ticket, failure.value_or(QString()));
}

// Disposes the store without destroying it, so pointers handed out by archive() stay valid as long
// as this object does.
void HomeRowActions::dispose() {
    if (m_archive)
        m_archive->dispose();
}

} // namespace velmorix
