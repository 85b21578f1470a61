/*
 * Creates groups from a form, in one step or two. A public group is made straight from the screen;
 * a private one first opens the member page, which receives the screen's state and calls its
 * create with the ticked ids. Both ways end in run, which checks the form again, waits for the
 * store and passes the new chat's id, or nothing, to a callback. Success then goes out as created
 * from the screen state or done from the member page state.
 */
#include "new_chat_screen_state.h"

#include "core/ui/identity_color.h"
#include "core/ui/root_pages.h"

#include <QRandomGenerator>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

NewChatScreenState::NewChatScreenState(QObject *parent)
    : QObject(parent) {
    static const QString hints[] = {u"Команда проекта"_s, u"Новости компании"_s, u"Маркетинг"_s,
                                    u"Идеи и планы"_s};
    // Chosen once per object, so the hint stays the same while the screen is open. bounded(4)
    // gives 0 to 3 and must match the length of the array.
    m_titleHint = hints[QRandomGenerator::global()->bounded(4)];
}

void NewChatScreenState::componentComplete() {
    QPointer<NewChatScreenState> self(this);
    // The directory is looked at when the timer fires, so one assigned late in setup still counts.
    // It is loaded only from idle or failed; a load under way or a finished one is left alone.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_directory)
            return;
        const UserDirectoryPhase phase = self->m_directory->phase();
        if (phase == UserDirectoryPhase::idle || phase == UserDirectoryPhase::failed)
            fireAndForget(self->m_directory->load(), u"new chat directory"_s);
    });
}

void NewChatScreenState::setStore(ChatListStore *store) {
    if (!m_store.rebind(store, [this](ChatListStore *next) {
            return connect(next, &ChatListStore::changed, this, &NewChatScreenState::changed);
        }))
        return;
    Q_EMIT changed();
}

void NewChatScreenState::setTitle(const QString &title) {
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT changed();
}

// Other values are ignored, so once a type is chosen the empty starting value cannot come back.
void NewChatScreenState::setAccessType(const QString &type) {
    if (type == m_accessType || (type != u"public" && type != u"private"))
        return;
    m_accessType = type;
    Q_EMIT changed();
}

bool NewChatScreenState::canContinue() const {
    return !m_title.trimmed().isEmpty() &&
           (m_accessType == u"public" || m_accessType == u"private");
}

// While no type is chosen this shows the same label as for a public group; canContinue is what
// blocks the action.
QString NewChatScreenState::submitLabel() const {
    return m_accessType == u"private" ? u"Далее"_s : u"Создать"_s;
}

QString NewChatScreenState::createError() const {
    return m_store ? m_store->createError().value_or(QString()) : QString();
}

void NewChatScreenState::primaryAction() {
    if (!canContinue() || creating())
        return;
    QPointer<NewChatScreenState> self(this);
    if (m_accessType == u"private") {
        RootPages *pages = RootPages::of(this);
        if (!pages)
            return;
        // The page gets this object as "newChat" and asks it to create the group, so the screen
        // state must outlive that request for an answer to arrive.
        pages->push(QUrl(u"qrc:/Velmorix/Chats/MemberSelectionPage.qml"_s),
                    {{u"newChat"_s, QVariant::fromValue(this)}}, {}, [self](QVariant result) {
                        // The result is a plain QVariant, so only a non-empty string is taken as a
                        // chat id; anything else leaves the screen as it is.
                        if (self && result.typeId() == QMetaType::QString &&
                            !result.toString().isEmpty())
                            Q_EMIT self->created(result.toString());
                    });
        return;
    }
    // A failure emits nothing here; createError takes its text from the store.
    create({}, [self](std::optional<QString> chatId) {
        if (self && chatId)
            Q_EMIT self->created(*chatId);
    });
}

void NewChatScreenState::create(QStringList memberIds,
                                std::function<void(std::optional<QString>)> done) {
    fireAndForget(run(std::move(memberIds), std::move(done)), u"new group"_s);
}

// Arguments are taken by value because the coroutine must own them across the wait. Each refusal
// calls done with nothing, but if the screen state is destroyed during the wait, done is not
// called at all.
QCoro::Task<void> NewChatScreenState::run(QStringList memberIds,
                                          std::function<void(std::optional<QString>)> done) {
    if (!canContinue() || !m_store || m_store->creating()) {
        done(std::nullopt);
        co_return;
    }
    // This must come before the empty check: if only the user is ticked, ["u1"] becomes [] and a
    // private group is refused.
    if (!m_selfId.isEmpty())
        memberIds.removeAll(m_selfId);
    const bool isPrivate = m_accessType == u"private";
    if (isPrivate && memberIds.isEmpty()) {
        done(std::nullopt);
        co_return;
    }
    QPointer<NewChatScreenState> self(this);
    QPointer<ChatListStore> store = m_store;
    // Title and type are copied before the wait, so edits made meanwhile do not touch the request,
    // and nothing has to be read from an object that may be gone.
    const QString title = m_title.trimmed();
    const QString accessType = m_accessType;
    // A public group is created without members, whatever ids were passed in.
    const QStringList ids = isPrivate ? memberIds : QStringList{};
    const std::optional<ChatListItem> row = co_await store->createGroup(title, ids, accessType);
    // Closed meanwhile: the store keeps the group, nothing opens here.
    if (!self)
        co_return;
    done(row ? std::optional<QString>(row->id()) : std::nullopt);
}

// Follows both the screen state and its directory. The directory is read once, at binding, so it
// has to be set on the screen state before this call for its changes to reach the page.
void MemberSelectionPageState::setNewChat(NewChatScreenState *state) {
    if (!m_newChat.rebind(state, [this](NewChatScreenState *next) {
            std::vector<QMetaObject::Connection> follows{connect(
                next, &NewChatScreenState::changed, this, &MemberSelectionPageState::changed)};
            if (UserDirectoryStore *directory = next->directory())
                follows.push_back(connect(directory, &UserDirectoryStore::changed, this,
                                          &MemberSelectionPageState::changed));
            return follows;
        }))
        return;
    // Ticks belong to one screen state: a new one starts with just the user, or with nobody when
    // their id is unknown.
    m_selected.clear();
    if (state && !state->selfId().isEmpty())
        m_selected << state->selfId();
    Q_EMIT changed();
}

// The user counts as well: with two invitees ticked this shows 3.
QString MemberSelectionPageState::subtitle() const {
    return u"Выбрано: "_s + QString::number(m_selected.size());
}

// The user's own tick does not count, which matches run dropping that id before it looks for
// members.
bool MemberSelectionPageState::hasInvitees() const {
    const QString self = m_newChat ? m_newChat->selfId() : QString();
    return std::any_of(m_selected.begin(), m_selected.end(),
                       [&](const QString &id) { return id != self; });
}

// Ticks come from m_selected and not from the directory, so they survive a rebuild of the people
// list.
QVariantList MemberSelectionPageState::people() const {
    QVariantList list;
    UserDirectoryStore *directory = m_newChat ? m_newChat->directory() : nullptr;
    if (!directory)
        return list;
    const QString self = m_newChat->selfId();
    for (const WorkspaceUser &user : directory->users())
        list << QVariantMap{{u"id"_s, user.id()},
                            {u"title"_s, user.title()},
                            {u"initials"_s, initialsOf(user.title())},
                            {u"selected"_s, m_selected.contains(user.id())},
                            {u"self"_s, user.id() == self}};
    return list;
}

QString MemberSelectionPageState::emptyText() const {
    UserDirectoryStore *directory = m_newChat ? m_newChat->directory() : nullptr;
    // A missing or idle directory also reads as loading, because its first load is only queued
    // when the screen completes.
    if (!directory || directory->phase() == UserDirectoryPhase::loading ||
        directory->phase() == UserDirectoryPhase::idle)
        return u"Загружаем…"_s;
    const QString error = directory->error().value_or(QString());
    return error.isEmpty() ? u"Сотрудники не найдены"_s : error;
}

void MemberSelectionPageState::toggle(const QString &userId) {
    // The user's own tick cannot be removed.
    if (m_newChat && userId == m_newChat->selfId())
        return;
    // removeOne returns false when the id was not ticked, and the id is then added, so one call
    // flips the box.
    if (!m_selected.removeOne(userId))
        m_selected << userId;
    Q_EMIT changed();
}

// The query goes to the directory and m_selected is left alone, so searching does not lose ticks.
void MemberSelectionPageState::setQuery(const QString &text) {
    if (m_newChat && m_newChat->directory())
        m_newChat->directory()->setQuery(text);
}

// A selection of only the user passes this check and is refused later in run, so done is not
// emitted.
void MemberSelectionPageState::create() {
    if (!m_newChat || m_selected.isEmpty())
        return;
    QPointer<MemberSelectionPageState> self(this);
    m_newChat->create(m_selected, [self](std::optional<QString> chatId) {
        if (self && chatId)
            Q_EMIT self->done(*chatId);
    });
}

} // namespace velmorix
