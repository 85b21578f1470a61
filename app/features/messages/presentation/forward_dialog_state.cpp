/*
 * Feeds a forward dialog in QML: the getters build rows, modes and flags afresh from the store and
 * from a local copy of the chats, and one changed() signal makes QML read them all again. Choices
 * go the other way, into the store, and the store's own changed signal is passed on as changed().
 * Without a store, choosing and sending do nothing. Sending runs as a coroutine that the dialog
 * may not outlive.
 */
#include "forward_dialog_state.h"

#include "core/async.h"
#include "features/chats/data/chat_list_store.h"

#include <QColor>

namespace velmorix {

namespace {

struct ModeText {
    ForwardMode mode;
    const char *name;
    QString label;
    QString hint;
};

const ModeText &textOf(ForwardMode mode) {
    static const ModeText texts[] = {
        {ForwardMode::attributed, "attributed", QStringLiteral("С автором"),
         QStringLiteral("Видно, кто написал")},
        {ForwardMode::anonymous, "anonymous", QStringLiteral("Без автора"),
         QStringLiteral("Видно, что переслано")},
        {ForwardMode::copy, "copy", QStringLiteral("Как своё"), QStringLiteral("Только текст")}};
    // The mode's integer value is the row index and the row's own mode field is not compared, so
    // the rows must follow the order of ForwardMode's values, and a new mode needs a row here.
    return texts[int(mode)];
}

} // namespace

ForwardDialogState::ForwardDialogState(QObject *parent)
    : QObject(parent) {
}

ForwardStore *ForwardDialogState::typedStore() const {
    return qobject_cast<ForwardStore *>(m_store.get());
}

void ForwardDialogState::setStore(QObject *store) {
    if (!m_store.rebind(store, [this](QObject *next) {
            std::vector<QMetaObject::Connection> follows;
            // An object of another type gets no connection, and typedStore() gives null for it, so
            // the dialog then acts as if it had no store.
            if (auto *typed = qobject_cast<ForwardStore *>(next))
                follows.push_back(
                    connect(typed, &ForwardStore::changed, this, &ForwardDialogState::changed));
            return follows;
        }))
        return;
    Q_EMIT changed();
}

void ForwardDialogState::setChatList(QObject *chatList) {
    if (m_chatList == chatList)
        return;
    m_chatList = chatList;
    std::vector<ChatRowItem> chats;
    // Null or an object of another type leaves the list empty, so the rows of the previous chat
    // list are cleared. setChats() emits changed() for both the list and its rows.
    if (auto *store = qobject_cast<ChatListStore *>(chatList)) {
        for (const ChatListItem &item : store->items())
            chats.push_back({item.id(), item.title(), item.lastActivityAt()});
    }
    setChats(std::move(chats));
}

void ForwardDialogState::setChats(std::vector<ChatRowItem> chats) {
    m_chats = std::move(chats);
    Q_EMIT changed();
}

void ForwardDialogState::setSearchText(const QString &text) {
    if (m_searchText == text)
        return;
    m_searchText = text;
    Q_EMIT changed();
}

QString ForwardDialogState::quote() const {
    ForwardStore *store = typedStore();
    return store ? store->message().content.display() : QString();
}

std::vector<ChatRowItem> ForwardDialogState::visibleChats() const {
    // Typing " Ann " gives "ann", which finds "Joanna"; only spaces give an empty needle and so
    // the whole list.
    const QString needle = m_searchText.trimmed().toLower();
    if (needle.isEmpty())
        return m_chats;
    std::vector<ChatRowItem> found;
    for (const ChatRowItem &chat : m_chats) {
        if (chat.title.toLower().contains(needle))
            found.push_back(chat);
    }
    return found;
}

QVariantList ForwardDialogState::rows() const {
    ForwardStore *store = typedStore();
    // Without a store or a destination this is empty and equals no chat id, so no row is marked as
    // chosen.
    const std::optional<QString> chosen = store ? store->destination() : std::nullopt;
    QVariantList rows;
    for (const ChatRowItem &chat : visibleChats())
        rows << QVariantMap{
            {QStringLiteral("id"), chat.id},
            {QStringLiteral("title"), chat.title},
            {QStringLiteral("initials"), ChatRowView::initials(chat)},
            {QStringLiteral("color"), QColor::fromRgba(ChatRowView::avatarColor(chat))},
            {QStringLiteral("chosen"), chosen == chat.id}};
    return rows;
}

QVariantList ForwardDialogState::modes() const {
    ForwardStore *store = typedStore();
    QVariantList modes;
    if (!store)
        return modes;
    for (ForwardMode mode : store->availableModes()) {
        const ModeText &text = textOf(mode);
        // The name, not the enum value, goes to QML and comes back through chooseMode(), so both
        // must use textOf().
        modes << QVariantMap{{QStringLiteral("mode"), QString::fromLatin1(text.name)},
                             {QStringLiteral("label"), text.label},
                             {QStringLiteral("hint"), text.hint},
                             {QStringLiteral("chosen"), store->mode() == mode}};
    }
    return modes;
}

bool ForwardDialogState::canSend() const {
    ForwardStore *store = typedStore();
    return store && store->canSend();
}

bool ForwardDialogState::sending() const {
    ForwardStore *store = typedStore();
    return store && store->phase() == ForwardPhase::sending;
}

QString ForwardDialogState::error() const {
    ForwardStore *store = typedStore();
    // QML gets an empty string both for no store and for no error.
    return store && store->error() ? *store->error() : QString();
}

void ForwardDialogState::choose(const QString &chatId) {
    if (ForwardStore *store = typedStore())
        store->chooseDestination(chatId);
}

void ForwardDialogState::chooseMode(const QString &mode) {
    ForwardStore *store = typedStore();
    if (!store)
        return;
    // The name must match exactly, including case; an unknown one leaves the store's mode as it
    // was.
    for (ForwardMode candidate :
         {ForwardMode::attributed, ForwardMode::anonymous, ForwardMode::copy}) {
        if (mode == QLatin1String(textOf(candidate).name))
            store->chooseMode(candidate);
    }
}

void ForwardDialogState::send() {
    // canSend() is true only with a store, so typedStore() below is not null.
    if (!canSend())
        return;
    fireAndForget(sendNow(typedStore()), QStringLiteral("forward"));
}

QCoro::Task<void> ForwardDialogState::sendNow(QPointer<ForwardStore> store) {
    // The dialog or the store may be destroyed during the await, so neither is touched afterwards
    // before its pointer is checked.
    QPointer<ForwardDialogState> guard(this);
    const bool done = co_await store->send();
    if (guard && done && store)
        Q_EMIT sent();
}

} // namespace velmorix
