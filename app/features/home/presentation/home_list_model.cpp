/*
 * Turns the store's chats and threads, and the people without a direct chat, into list rows, and
 * tells the view about as few changes as it can. rebuild() assembles the whole list and apply()
 * fits the shown rows to it by key; updateRows() patches single chats when the store names them
 * and gives way to rebuild() when a change could reach other rows. Outside the threads section the
 * first m_ordered rows are sorted chats and threads, with contacts after them. Chat entries are
 * built when first read and stamped with m_context, which tells whether they are still current.
 */
#include "features/home/presentation/home_list_model.h"

#include "core/ui/chat_row_view.h"
#include "core/ui/identity_color.h"
#include "core/ui/startup_trace.h"
#include "features/chats/data/chat_list_store.h"
#include "features/home/domain/chat_contact_merge.h"
#include "features/users/data/user_directory_store.h"

#include <QDateTime>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <initializer_list>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// fromRgba keeps the alpha byte, which QColor's constructor from a QRgb ignores.
QColor colorOf(std::uint32_t argb) {
    return QColor::fromRgba(argb);
}

// The same record as far as a row shows it: changes of pin, mute and counts
// keep the record's JSON.
bool sameState(const ChatListItem &a, const ChatListItem &b) {
    return a.pinned() == b.pinned() && a.muted() == b.muted() && a.muteUntil() == b.muteUntil() &&
           a.unreadCount() == b.unreadCount() && a.mentionCount() == b.mentionCount() &&
           a.draftRevision() == b.draftRevision() && a.draft() == b.draft();
}

// The cheap test, which never compares JSON texts. A record parsed again from equal text may count
// as different here; takeRow then finds out by comparing the built entries.
bool sameRecord(const ChatListItem &a, const ChatListItem &b) {
    return a.sharesJson(b) && sameState(a, b);
}

// The same as far as a row shows it, also for a record read again from the
// same JSON text.
bool sameRow(const ChatListItem &a, const ChatListItem &b) {
    return (a.sharesJson(b) || a.jsonText() == b.jsonText()) && sameState(a, b);
}

// Whether what a row shows of the record can depend on the people: the
// person a direct chat is with, or a sender known by id alone.
bool readsPeople(const ChatListItem &item) {
    if (item.kind() == ChatKind::direct)
        return true;
    // Threads are left out because rowEntry looks up no sender for them, so their rows do not
    // depend on the people.
    const auto &last = item.lastMessage();
    return item.kind() != ChatKind::thread && last &&
           (!last->senderName || last->senderName->trimmed().isEmpty());
}

// The roles that show what differs between two entries of one row: a new
// message redraws its preview, time and counts, not the row's picture and
// title.
QList<int> changedRoles(const HomeListEntry &a, const HomeListEntry &b) {
    using R = HomeListModel::Role;
    // Empty means the entries are equal, and callers must not pass it on: Qt reads a dataChanged
    // without roles as every role having changed.
    QList<int> roles;
    auto check = [&roles](bool differs, std::initializer_list<int> named) {
        if (differs)
            for (const int role : named)
                roles.append(role);
    };
    check(a.kind != b.kind, {R::KindRole});
    check(a.key != b.key, {R::KeyRole});
    check(a.id != b.id, {R::IdRole});
    check(a.title != b.title, {R::TitleRole});
    check(a.initials != b.initials, {R::InitialsRole});
    check(a.avatarColor != b.avatarColor, {R::AvatarColorRole});
    check(a.presence != b.presence, {R::PresenceRole});
    check(a.direct != b.direct, {R::DirectRole});
    check(a.external != b.external, {R::ExternalRole});
    check(a.hostWorkspaceName != b.hostWorkspaceName, {R::HostWorkspaceRole});
    check(a.pinned != b.pinned, {R::PinnedRole});
    check(a.muted != b.muted, {R::MutedRole});
    check(a.draft != b.draft, {R::DraftRole});
    check(a.previewSender != b.previewSender, {R::PreviewSenderRole});
    check(a.previewText != b.previewText, {R::PreviewTextRole});
    check(a.timeLabel != b.timeLabel, {R::TimeLabelRole});
    // One field can feed two roles: a count going from 3 to 4 changes the number and also the
    // badge text that data() makes from it.
    check(a.unreadCount != b.unreadCount, {R::UnreadCountRole, R::UnreadTextRole});
    check(a.mentionCount != b.mentionCount, {R::MentionCountRole});
    check(a.outgoingStatus != b.outgoingStatus, {R::OutgoingStatusRole, R::OutgoingTooltipRole});
    check(a.parentTitle != b.parentTitle, {R::ParentTitleRole});
    check(a.threadCount != b.threadCount, {R::ThreadCountRole});
    check(a.saysGroup != b.saysGroup, {R::SaysGroupRole});
    check(a.groupPicture != b.groupPicture, {R::GroupPictureRole});
    check(a.groupInitials != b.groupInitials, {R::GroupInitialsRole});
    check(a.groupColor != b.groupColor, {R::GroupColorRole});
    check(a.groupAvatarUrl != b.groupAvatarUrl, {R::GroupAvatarUrlRole});
    check(a.gazeboId != b.gazeboId, {R::GazeboIdRole});
    // Every field of an entry has its role above.
    Q_ASSERT(roles.isEmpty() == (a == b));
    return roles;
}

} // namespace

HomeListModel::HomeListModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_now([] { return QDateTime::currentDateTime(); }) {
    // Starting a running timer again puts it off, so several big loads in a row lead to one
    // release after the last of them.
    m_releaseTimer.setSingleShot(true);
    m_releaseTimer.setInterval(releaseDelayMs);
    connect(&m_releaseTimer, &QTimer::timeout, this, [] {
#if defined(__GLIBC__)
        // Walks every arena: kept off the GUI thread.
        QThreadPool::globalInstance()->start([] { malloc_trim(0); });
#endif
    });
}

// No new context is needed here: a chat's entry takes nothing from the store beyond its record,
// and takeRow builds a thread's entry again each time.
void HomeListModel::setStore(ChatListStore *store) {
    if (m_store == store)
        return;
    disconnect(m_storeConnection);
    m_store = store;
    if (store)
        m_storeConnection =
            connect(store, &ChatListStore::changed, this, &HomeListModel::followStore);
    rebuild();
    Q_EMIT storeChanged();
}

void HomeListModel::setDirectory(UserDirectoryStore *directory) {
    if (m_directory == directory)
        return;
    disconnect(m_directoryConnection);
    m_directory = directory;
    // Titles, initials, presence and sender names may come from the directory, so every entry
    // built so far becomes outdated before the rows are compared.
    newContext();
    if (directory)
        m_directoryConnection =
            connect(directory, &UserDirectoryStore::changed, this, &HomeListModel::followDirectory);
    rebuild();
    Q_EMIT directoryChanged();
}

void HomeListModel::setTimelineTails(HomeTimelineTails *tails) {
    if (m_tails == tails)
        return;
    disconnect(m_tailsConnection);
    m_tails = tails;
    // The outgoing status is worked out from the tails, so entries built with the former ones no
    // longer count.
    newContext();
    if (tails)
        m_tailsConnection =
            connect(tails, &HomeTimelineTails::tailChanged, this, &HomeListModel::followTail);
    rebuild();
    Q_EMIT timelineTailsChanged();
}

void HomeListModel::setCurrentUserId(const QString &id) {
    if (m_currentUserId == id)
        return;
    m_currentUserId = id;
    // The own id goes into a row's outgoing status, so built entries are outdated along with the
    // choice of contacts.
    newContext();
    rebuild();
    Q_EMIT currentUserIdChanged();
}

// The query decides which chats and threads are listed but is no part of an entry, so the built
// entries stay current.
void HomeListModel::setQuery(const QString &query) {
    if (m_query == query)
        return;
    m_query = query;
    rebuild();
    Q_EMIT queryChanged();
}

void HomeListModel::setNow(std::function<QDateTime()> now) {
    m_now = std::move(now);
    // Time labels and running mutes were worked out with the former clock.
    newContext();
    rebuild();
}

void HomeListModel::setThreadsOnly(bool threadsOnly) {
    if (m_threadsOnly == threadsOnly)
        return;
    m_threadsOnly = threadsOnly;
    rebuild();
    Q_EMIT threadsOnlyChanged();
}

// Has an effect only together with threadsOnly. Threads that change how they name their group are
// caught by takeRow, which compares saysGroup.
void HomeListModel::setGrouped(bool grouped) {
    if (m_grouped == grouped)
        return;
    m_grouped = grouped;
    rebuild();
    Q_EMIT groupedChanged();
}

// Gives the wanted rows in display order and fills `order` with the sort keys of the leading chats
// and threads. In the threads section `order` stays empty, which leaves m_ordered at 0.
std::vector<std::unique_ptr<HomeListRow>>
HomeListModel::assemble(std::vector<RowOrder> &order) const {
    std::vector<std::unique_ptr<HomeListRow>> out;
    order.clear();
    if (!m_store)
        return out;
    const QString searchText = m_query.trimmed().toLower();
    const std::optional<QString> userId =
        m_currentUserId.isEmpty() ? std::nullopt : std::optional<QString>(m_currentUserId);

    std::vector<ChatListItem> chats;
    std::vector<ChatListItem> threads;
    QSet<QString> threadIds;
    QSet<QString> visibleDirect;
    // A thread can come both among the items and from threads(); the first copy wins. Its id is
    // noted even when the search hides it, so the second copy is not tested again.
    auto takeThread = [&](const ChatListItem &item) {
        if (threadIds.contains(item.id()))
            return;
        threadIds.insert(item.id());
        if (threadIsVisible(item, searchText))
            threads.push_back(item);
    };
    const ChatRows items = m_store->items();
    chats.reserve(items.size());
    for (const ChatListItem &item : items) {
        // Noted before the search is applied, so a direct chat the search hides does not bring its
        // person back as a contact.
        if (item.kind() == ChatKind::direct && item.lastMessage())
            visibleDirect.insert(item.id());
        if (item.kind() == ChatKind::thread)
            takeThread(item);
        else if (!m_threadsOnly && chatIsVisible(item, searchText))
            chats.push_back(item);
    }
    for (const ChatListItem &thread : m_store->threads())
        takeThread(thread);
    // While pages are missing, a thread later than the last loaded chat has no settled place yet.
    // A search and the threads section do not wait for that.
    const bool holdBack = !m_threadsOnly && m_store->hasMore() && searchText.isEmpty();
    std::vector<ChatListItem> rows = withThreads(std::move(chats), std::move(threads), holdBack);
    out.reserve(rows.size());

    // Leaves the entry unbuilt: entryAt makes it when the row is first read, so a long list costs
    // only records and keys up front.
    auto chatRow = [](ChatListItem item, bool saysGroup) {
        auto row = std::make_unique<HomeListRow>();
        row->kind = item.kind() == ChatKind::thread ? HomeListEntry::Kind::thread
                                                    : HomeListEntry::Kind::chat;
        row->key = u"chat-row-"_s + item.id();
        row->saysGroup = saysGroup;
        row->item = std::move(item);
        return row;
    };
    // Kind and key are copied before the entry is moved from.
    auto entryRow = [](HomeListEntry entry) {
        auto row = std::make_unique<HomeListRow>();
        row->kind = entry.kind;
        row->key = entry.key;
        row->entry = std::make_unique<HomeListEntry>(std::move(entry));
        return row;
    };
    const bool grouping = m_threadsOnly && m_grouped;
    if (!m_threadsOnly) {
        // The sort keys are taken here because the loops below move the records out of `rows`.
        order.reserve(rows.size());
        for (const ChatListItem &item : rows)
            order.push_back(orderOf(item));
    }
    if (grouping) {
        // Under its group's row a thread need not say its group again, hence false; in the flat
        // list it does.
        for (auto &[parentId, members] : threadsByGroup(rows)) {
            out.push_back(entryRow(groupEntry(parentId, int(members.size()))));
            for (ChatListItem &thread : members)
                out.push_back(chatRow(std::move(thread), false));
        }
    } else {
        for (ChatListItem &item : rows)
            out.push_back(chatRow(std::move(item), true));
    }

    if (!m_threadsOnly)
        for (auto &contact : contactRows(visibleDirect))
            out.push_back(std::move(contact));
    return out;
}

std::vector<std::unique_ptr<HomeListRow>>
HomeListModel::contactRows(const QSet<QString> &visibleDirect) const {
    std::vector<std::unique_ptr<HomeListRow>> out;
    if (!m_directory)
        return out;
    const std::optional<QString> userId =
        m_currentUserId.isEmpty() ? std::nullopt : std::optional<QString>(m_currentUserId);
    for (const WorkspaceUser &person :
         contactsWithoutDirectChat(userId, m_directory->users(), visibleDirect)) {
        auto row = std::make_unique<HomeListRow>();
        row->kind = HomeListEntry::Kind::contact;
        row->key = u"contact-"_s + person.id();
        // A contact has no chat record to build an entry from later, so the entry is made right
        // away and entryAt returns it as it is.
        row->entry = std::make_unique<HomeListEntry>();
        HomeListEntry &entry = *row->entry;
        entry.kind = HomeListEntry::Kind::contact;
        entry.key = row->key;
        entry.id = person.id();
        entry.title = person.title();
        entry.initials = initialsOf(entry.title);
        entry.avatarColor = colorOf(identityColor(person.id()));
        entry.presence = int(person.presence());
        out.push_back(std::move(row));
    }
    return out;
}

void HomeListModel::followDirectory() {
    // The context before this change tells which entries were current until now.
    const int was = m_context;
    newContext();
    // A new minute reaches every row's time label.
    if (!m_store || m_threadsOnly || m_now().toSecsSinceEpoch() / 60 != m_minute) {
        // The threads section also needs this path: its m_ordered is 0, so the loop below would
        // visit none of its rows.
        rebuild();
        return;
    }
    // The people show in some rows (who a direct chat is with, senders known
    // by id alone) and after the chats; which chats show and their order do
    // not depend on them. Those rows read so far are built again and redrawn
    // where they changed, the others are built when read; the people without
    // a chat follow the chats.
    for (int i = 0; i < m_ordered; ++i) {
        HomeListRow &row = *m_rows[std::size_t(i)];
        if (!row.entry)
            continue;
        // An entry that was current and does not depend on the people only gets the new stamp. One
        // that was already outdated for another reason is built again in any case.
        if (row.builtIn == was && !readsPeople(*row.item)) {
            row.builtIn = m_context;
            continue;
        }
        HomeListEntry next = rowEntry(row);
        row.builtIn = m_context;
        if (*row.entry == next)
            continue;
        row.entry = std::make_unique<HomeListEntry>(std::move(next));
        Q_EMIT dataChanged(index(i), index(i));
    }
    // The same choice as in assemble: a direct chat counts once it has a message, and until then
    // its person stays a contact.
    QSet<QString> visibleDirect;
    for (const ChatListItem &item : m_store->items())
        if (item.kind() == ChatKind::direct && item.lastMessage())
            visibleDirect.insert(item.id());
    // Contacts begin at m_ordered, so apply leaves the chat and thread rows before it alone.
    apply(contactRows(visibleDirect), m_ordered);
}

// Only for rows with a chat record; group and contact rows have no `item` to read.
HomeListEntry HomeListModel::rowEntry(const HomeListRow &row) const {
    const std::optional<QString> userId =
        m_currentUserId.isEmpty() ? std::nullopt : std::optional<QString>(m_currentUserId);
    return rowEntry(*row.item, m_now(), userId, row.saysGroup);
}

// Builds the entry on first reading, and again when the context has moved on since. The reference
// holds only until the row's entry is next replaced or the row is removed.
const HomeListEntry &HomeListModel::entryAt(std::size_t at) const {
    const HomeListRow &row = *m_rows[at];
    if (!row.entry || (row.item && row.builtIn != m_context)) {
        row.entry = std::make_unique<HomeListEntry>(rowEntry(row));
        row.builtIn = m_context;
    }
    return *row.entry;
}

// Carries what `wanted` holds over to the row already shown and returns whether the view must be
// told. `wanted` may be moved from afterwards and must not be used again.
bool HomeListModel::takeRow(HomeListRow &kept, HomeListRow &wanted) const {
    if (!kept.item || !wanted.item) {
        // Groups and contacts come with their entries built, so these are compared directly. If
        // one is missing, the pointers differ unless both are null.
        const bool changed = !kept.entry || !wanted.entry ? kept.entry != wanted.entry
                                                          : !(*kept.entry == *wanted.entry);
        kept.entry = std::move(wanted.entry);
        return changed;
    }
    const bool same = sameRecord(*kept.item, *wanted.item) && kept.saysGroup == wanted.saysGroup;
    if (kept.entry) {
        // Threads also show their parent's title: built again every time.
        if (same && kept.builtIn == m_context && kept.kind != HomeListEntry::Kind::thread)
            return false;
        // Built before the record is moved, from the wanted row, and kept because this row has
        // been read and will likely be read again.
        HomeListEntry next = rowEntry(wanted);
        const bool changed = !(*kept.entry == next);
        kept.item = std::move(wanted.item);
        kept.saysGroup = wanted.saysGroup;
        kept.entry = std::make_unique<HomeListEntry>(std::move(next));
        kept.builtIn = m_context;
        return changed;
    }
    if (same)
        return false;
    // Both entries are made just for the comparison, before the record moves, and then dropped: a
    // row nobody has read stays unbuilt.
    const bool changed = !(rowEntry(kept) == rowEntry(wanted));
    kept.item = std::move(wanted.item);
    kept.saysGroup = wanted.saysGroup;
    return changed;
}

// The one place where a chat or thread record becomes what a row shows. Whatever it reads beside
// the record, such as people, tails or the clock, must start a new context or have its row built
// again when it changes, else entryAt goes on serving the old entry.
HomeListEntry HomeListModel::rowEntry(const ChatListItem &item, const QDateTime &now,
                                      const std::optional<QString> &userId, bool saysGroup) const {
    const Instant nowInstant = fromEpochMillis(now.toMSecsSinceEpoch());
    HomeListEntry entry;
    const bool thread = item.kind() == ChatKind::thread;
    entry.kind = thread ? HomeListEntry::Kind::thread : HomeListEntry::Kind::chat;
    entry.key = u"chat-row-"_s + item.id();
    entry.id = item.id();
    entry.direct = item.kind() == ChatKind::direct;
    std::optional<WorkspaceUser> peer;
    // In a direct chat a known colleague's own title, initials, colour and presence stand in for
    // the chat's.
    if (entry.direct && m_directory)
        peer = m_directory->colleagueForDirectChat(item.id());
    entry.title = peer ? peer->title() : item.title();
    const ChatRowItem rowItem{item.id(), entry.title, item.lastActivityAt()};
    if (peer) {
        entry.initials = initialsOf(peer->title());
        entry.avatarColor = colorOf(identityColor(peer->id()));
        entry.presence = int(peer->presence());
    } else {
        entry.initials = ChatRowView::initials(rowItem);
        entry.avatarColor = colorOf(ChatRowView::avatarColor(rowItem));
    }
    entry.external = item.external();
    entry.hostWorkspaceName = item.hostWorkspaceName().value_or(QString());
    entry.pinned = item.pinned();
    // A mute can run out as time passes without any change of the record, which is one reason a
    // new minute outdates the entries.
    entry.muted = item.mutedAt(nowInstant);
    std::optional<QString> sender;
    if (const auto &last = item.lastMessage(); last && !entry.direct && !thread) {
        // The name stored with the message comes first; a missing or blank one is looked up in the
        // directory by the sender's id.
        sender = last->senderName;
        if ((!sender || sender->trimmed().isEmpty()) && m_directory)
            if (const auto author = m_directory->user(last->senderId))
                sender = author->title();
    }
    std::optional<QString> parentTitle;
    if (thread)
        if (const auto parent = item.parentChatId())
            parentTitle = m_store->parentTitleOf(*parent);
    entry.parentTitle = parentTitle.value_or(QString());
    if (thread) {
        entry.saysGroup = saysGroup;
        setGroupPicture(entry, item.parentChatId().value_or(QString()), parentTitle);
    }
    const PreviewLine line = previewLine(item, sender, parentTitle, saysGroup);
    entry.draft = line.draft;
    entry.previewSender = line.sender;
    entry.previewText = line.text;
    entry.timeLabel = ChatRowView::timeLabel(rowItem, now);
    entry.unreadCount = item.unreadCount();
    entry.mentionCount = item.mentionCount();
    if (const auto &gazebo = item.gazebo())
        entry.gazeboId = gazebo->id();
    // Threads show no outgoing status and keep the entry's default, as does a chat for which
    // rowOutgoingStatus gives none.
    if (!thread) {
        const std::optional<TimelineTail> tail =
            m_tails ? m_tails->tailOf(item.id()) : std::nullopt;
        if (const auto status = rowOutgoingStatus(item, userId, tail))
            entry.outgoingStatus = int(*status);
    }
    return entry;
}

// The picture of a thread's group: the group row's own picture or initials,
// else initials of the known title; none without either.
void HomeListModel::setGroupPicture(HomeListEntry &entry, const QString &parentId,
                                    const std::optional<QString> &parentTitle) const {
    const std::optional<ChatListItem> parent =
        parentId.isEmpty() ? std::nullopt : m_store->byId(parentId);
    if (parent) {
        const ChatRowItem rowItem{parent->id(), parent->title(), parent->lastActivityAt()};
        entry.groupPicture = true;
        entry.groupInitials = ChatRowView::initials(rowItem);
        entry.groupColor = colorOf(ChatRowView::avatarColor(rowItem));
        entry.groupAvatarUrl = parent->avatarUrl().value_or(QString());
        return;
    }
    const QString title = parentTitle.value_or(QString()).trimmed();
    if (parentId.isEmpty() || title.isEmpty())
        return;
    entry.groupPicture = true;
    entry.groupInitials = initialsOf(title);
    entry.groupColor = colorOf(identityColor(parentId));
}

// A group row is made from whatever is known of the parent: its listed record first, else the
// title the store remembers. An empty parentId asks the store for neither.
HomeListEntry HomeListModel::groupEntry(const QString &parentId, int count) const {
    HomeListEntry entry;
    entry.kind = HomeListEntry::Kind::group;
    entry.key = u"thread-group-"_s + parentId;
    entry.id = parentId;
    entry.threadCount = count;
    const std::optional<ChatListItem> parent =
        parentId.isEmpty() ? std::nullopt : m_store->byId(parentId);
    const std::optional<QString> parentTitle =
        parentId.isEmpty() ? std::nullopt : m_store->parentTitleOf(parentId);
    const QString title = (parent ? parent->title() : parentTitle.value_or(QString())).trimmed();
    // The row always has a title, while initials and a colour are set only from the parent's
    // record or a known title, never from this fallback word.
    entry.title = title.isEmpty() ? u"Группа"_s : title;
    // The group's picture: the row's, else the known title's; none without
    // either.
    if (parent) {
        const ChatRowItem rowItem{parent->id(), parent->title(), parent->lastActivityAt()};
        entry.initials = ChatRowView::initials(rowItem);
        entry.avatarColor = colorOf(ChatRowView::avatarColor(rowItem));
    } else if (!title.isEmpty()) {
        entry.initials = initialsOf(title);
        entry.avatarColor = colorOf(identityColor(parentId));
    }
    return entry;
}

// The full path, right for any change. It compares with the rows shown, so a rebuild that finds
// nothing new tells the view nothing.
void HomeListModel::rebuild() {
    startupMark("home list rebuild", static_cast<long long>(m_rows.size()));
    const qint64 minute = m_now().toSecsSinceEpoch() / 60;
    // Time labels have minute precision here: the first rebuild in a new minute outdates every
    // built entry, later ones in that minute keep them.
    if (minute != m_minute) {
        m_minute = minute;
        newContext();
    }
    std::vector<RowOrder> order;
    // Kept for the size comparison below. Sizes are unsigned, so the difference is taken as the
    // larger minus the smaller: going from 3000 rows to 10 gives 2990 instead of wrapping round.
    const std::size_t rowsBefore = m_rows.size();
    // Orders are stamped again once the rows stand.
    m_ordered = 0;
    // The map holds plain pointers to rows that apply may destroy. Emptied first, it gives a
    // followTail call in between nothing to find.
    m_chatRows.clear();
    apply(assemble(order), 0);
    // A load of thousands of rows frees much more than it keeps (the cache's
    // pages, parsed JSON, the records' first copies), and glibc keeps freed
    // pages mapped unless asked: asked once the list has been still a while.
    if (std::max(rowsBefore, m_rows.size()) - std::min(rowsBefore, m_rows.size()) >= bigLoadRows)
        m_releaseTimer.start();
    // apply leaves the rows in the order assemble gave, so key i belongs to row i. The contacts
    // after them get no key, and no binary search may reach them.
    m_ordered = int(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        m_rows[i]->order = std::move(order[i]);
    // Remembers whether pages were missing at this build, so updateRows can notice when that
    // changes.
    m_heldBack = m_store && m_store->hasMore();
    m_chatRows.clear();
    m_chatRows.reserve(qsizetype(m_rows.size()));
    m_threadRows.clear();
    // Chats whose title and picture shown threads borrow. A change to one of them can reach other
    // rows, so insertRow and removeRow leave it to a rebuild.
    m_threadParents.clear();
    for (const auto &row : m_rows) {
        if (row->kind == HomeListEntry::Kind::chat) {
            m_chatRows.insert(row->item->id(), row.get());
        } else if (row->kind == HomeListEntry::Kind::thread) {
            m_threadRows.insert(row->item->id(), row.get());
            if (const std::optional<QString> parent = row->item->parentChatId())
                m_threadParents.insert(*parent);
        }
    }
    startupMark("home list rebuilt", static_cast<long long>(m_rows.size()));
}

// The values a row was sorted by, kept apart from its record so that the row can still be found by
// its old place when the store already has a newer record.
HomeListModel::RowOrder HomeListModel::orderOf(const ChatListItem &item) {
    return {item.pinned(), item.lastActivityAt(), item.id()};
}

// The list order of the store's rows (ChatListItem::compare).
bool HomeListModel::before(const RowOrder &a, const RowOrder &b) {
    // Pinned rows first, then the latest activity, then the id. A pinned chat from 09:00 comes
    // before an unpinned one from 10:00. The id settles equal times, so no two chats tie and a
    // binary search ends at one definite row.
    if (a.pinned != b.pinned)
        return a.pinned;
    if (a.lastActivityAt != b.lastActivityAt)
        return a.lastActivityAt > b.lastActivityAt;
    return QString::compare(a.id, b.id, Qt::CaseSensitive) < 0;
}

// Without a list of changed chats from the store, or when one of them cannot be patched, the whole
// list is built again.
void HomeListModel::followStore() {
    if (m_store)
        if (const std::optional<QStringList> &chatIds = m_store->changedChats())
            if (updateRows(*chatIds))
                return;
    // updateRows may have patched some rows before it gave up. Each patch leaves the rows
    // consistent, so the rebuild goes on from there.
    rebuild();
}

// Only chat rows are looked up, since threads show no outgoing status.
void HomeListModel::followTail(const QString &chatId) {
    const auto kept = m_chatRows.constFind(chatId);
    if (kept == m_chatRows.cend())
        return;
    HomeListRow *row = *kept;
    // A row nobody read yet is built with the tail when it is read.
    if (!row->entry || row->builtIn != m_context)
        return;
    HomeListEntry entry = rowEntry(*row);
    const QList<int> roles = changedRoles(*row->entry, entry);
    if (roles.isEmpty())
        return;
    *row->entry = std::move(entry);
    // A row does not know its index, so it is searched for by address, and only when the tail
    // really changed what it shows.
    const auto at =
        std::find_if(m_rows.cbegin(), m_rows.cend(),
                     [row](const std::unique_ptr<HomeListRow> &r) { return r.get() == row; });
    if (at == m_rows.cend())
        return;
    const int i = int(at - m_rows.cbegin());
    Q_EMIT dataChanged(index(i), index(i), roles);
}

// False means the caller must rebuild, possibly after some rows were already patched. An empty
// list of ids counts as done, but only within the minute of the last build.
bool HomeListModel::updateRows(const QStringList &chatIds) {
    // A new minute (time labels, mutes) reaches every row; a search and the
    // threads section reach rows beyond the changed ones.
    if (!m_store)
        return false;
    const QDateTime now = m_now();
    if (now.toSecsSinceEpoch() / 60 != m_minute)
        return false;
    if (chatIds.isEmpty())
        return true;
    if (m_threadsOnly || !m_query.trimmed().isEmpty())
        return false;
    // More pages to come hold back the threads later than the last chat:
    // none to hold back when a chat ends the list; a list that ran out may
    // show threads held back so far.
    if (const bool more = m_store->hasMore(); more != m_heldBack) {
        // Two cases need a rebuild: the last page has arrived, so held threads may appear, or
        // pages are missing again and a thread ends the list.
        if (!more || (m_ordered > 0 &&
                      m_rows[std::size_t(m_ordered - 1)]->kind == HomeListEntry::Kind::thread))
            return false;
        m_heldBack = more;
    }
    const std::optional<QString> userId =
        m_currentUserId.isEmpty() ? std::nullopt : std::optional<QString>(m_currentUserId);
    for (const QString &chatId : chatIds)
        if (!updateRow(chatId, now, userId))
            return false;
    return true;
}

// The index of the first ordered row that does not come before `order`, or m_ordered if all do. It
// serves to find a row and to place a new one: among unpinned rows from 10:00, 09:00 and 08:00,
// one from 09:30 gets index 1. Contacts are outside the searched range.
int HomeListModel::placeOf(const RowOrder &order) const {
    const auto head = m_rows.begin();
    return int(std::lower_bound(head, head + m_ordered, order,
                                [](const std::unique_ptr<HomeListRow> &row, const RowOrder &o) {
                                    return before(row->order, o);
                                }) -
               head);
}

bool HomeListModel::insertRow(const QString &chatId, const QDateTime &now,
                              const std::optional<QString> &userId) {
    // A direct chat takes its person out of the contacts, and a thread's
    // parent gives it its title and picture: those take the whole list.
    std::optional<ChatListItem> found = m_store->byId(chatId);
    // The empty search text is right here, because updateRows turns to a rebuild while a search is
    // on.
    if (!found || found->kind() == ChatKind::thread || found->kind() == ChatKind::direct ||
        m_threadParents.contains(chatId) || !chatIsVisible(*found, {}))
        return false;
    RowOrder order = orderOf(*found);
    // A result of m_ordered puts the chat after the last ordered row and still before the first
    // contact.
    const int at = placeOf(order);
    // A chat that ends a list with more pages moves the line of the threads
    // held back.
    if (m_store->hasMore() && at == m_ordered)
        return false;
    auto row = std::make_unique<HomeListRow>();
    row->kind = HomeListEntry::Kind::chat;
    row->key = u"chat-row-"_s + chatId;
    row->order = std::move(order);
    // Made while `found` still holds the record, which is moved into the row just below.
    row->entry = std::make_unique<HomeListEntry>(rowEntry(*found, now, userId, true));
    row->builtIn = m_context;
    row->item = std::move(found);
    HomeListRow *added = row.get();
    // The row, m_ordered and the lookup map all change between the begin and end notices, so
    // whatever reads the model on the end notice finds them in agreement.
    beginInsertRows({}, at, at);
    m_rows.insert(m_rows.begin() + at, std::move(row));
    ++m_ordered;
    m_chatRows.insert(chatId, added);
    endInsertRows();
    Q_EMIT countChanged();
    return true;
}

// The chat must have a row: the iterator is dereferenced unchecked, and updateRow makes sure of
// that before calling.
bool HomeListModel::removeRow(const QString &chatId) {
    const auto kept = m_chatRows.constFind(chatId);
    const HomeListRow &row = **kept;
    // A direct chat that goes gives its person back to the contacts, and a parent that goes
    // changes its threads' rows, so both need the whole list.
    if (row.item->kind() == ChatKind::direct || m_threadParents.contains(chatId))
        return false;
    const int at = placeOf(row.order);
    // The search goes by sort keys, so the row found is checked to be this very one before
    // anything is removed.
    if (at == m_ordered || m_rows[std::size_t(at)].get() != &row)
        return false;
    // Removing the last ordered row while pages are missing moves the line behind which threads
    // are held back.
    if (m_store->hasMore() && at == m_ordered - 1)
        return false;
    beginRemoveRows({}, at, at);
    // The map's pointer goes before the row it points to. `row` refers to the object erased next
    // and must not be used after that.
    m_chatRows.erase(kept);
    m_rows.erase(m_rows.begin() + at);
    --m_ordered;
    endRemoveRows();
    Q_EMIT countChanged();
    return true;
}

bool HomeListModel::updateRow(const QString &chatId, const QDateTime &now,
                              const std::optional<QString> &userId) {
    // A chat row that was shown and still is, under the same title, of the
    // same kind, or a group or channel appearing or gone: a direct chat
    // gaining or losing its messages (the contacts below) or a new title (the
    // threads' parent titles) needs the whole list.
    const auto kept = m_chatRows.constFind(chatId);
    const bool listed = m_store->contains(chatId);
    if (const auto thread = m_threadRows.constFind(chatId); thread != m_threadRows.cend()) {
        // A thread row stays as it is only for the same record.
        std::optional<ChatListItem> found = m_store->byId(chatId);
        // When nothing shown differs, the row still takes over the store's new copy, so the next
        // comparison can succeed on shared JSON without reading the texts.
        if (!listed || !found || !sameRow(*(*thread)->item, *found))
            return false;
        (*thread)->item = std::move(found);
        return true;
    }
    // A chat that has no row and is gone from the store needs no work, unless shown threads take
    // their title from it.
    if (kept == m_chatRows.cend())
        // A chat that was not shown: new, or gone without a row.
        return listed ? insertRow(chatId, now, userId) : !m_threadParents.contains(chatId);
    if (!listed)
        return removeRow(chatId);
    std::optional<ChatListItem> found = m_store->byId(chatId);
    if (!found)
        return false;
    const ChatListItem &item = *found;
    // Both references lose their content once `found` is moved into the row, so the new order and
    // both entries are made before that.
    const ChatListItem &old = *(*kept)->item;
    if (item.kind() == ChatKind::thread || item.kind() != old.kind() ||
        item.title() != old.title() || !chatIsVisible(item, {}))
        return false;
    // Found by the values it was placed by.
    const int rows = m_ordered;
    const auto head = m_rows.begin();
    const auto at = std::lower_bound(head, head + rows, orderOf(old),
                                     [](const std::unique_ptr<HomeListRow> &row,
                                        const RowOrder &o) { return before(row->order, o); });
    // A miss means the row is not where its sort keys say, and the rebuild puts the order right.
    if (at == head + rows || (*at)->order.id != chatId)
        return false;
    const int from = int(at - head);
    // Threads later than the last chat wait while more pages exist: moving
    // that last chat, or a chat to the end, moves that line.
    RowOrder order = orderOf(item);
    // Reads the ordered rows as if this one were taken out. With five rows and from = 2, rest(0)
    // and rest(1) are rows 0 and 1, while rest(2) and rest(3) are rows 3 and 4.
    const auto rest = [&](int i) -> const RowOrder & {
        return m_rows[std::size_t(i < from ? i : i + 1)]->order;
    };
    // A binary search by hand, since the row is still in place and the others are not one unbroken
    // range. The result is also the row's index after the move: of five rows, one at 3 that
    // becomes the first ends at 0, and one at 1 that becomes the last ends at 4.
    int to = 0; // the first of the other rows that comes after this one
    for (int hi = rows - 1; to < hi;) {
        const int mid = to + (hi - to) / 2;
        if (before(rest(mid), order))
            to = mid + 1;
        else
            hi = mid;
    }
    if (m_store->hasMore() && (from == rows - 1 || to == rows - 1))
        return false;

    HomeListEntry entry = rowEntry(item, now, userId, true);
    // The old entry: as shown, or as it would have been for a row nobody read.
    // Only the roles that differ are told, so a delegate redraws no more.
    const QList<int> roles = changedRoles((*kept)->entry && (*kept)->builtIn == m_context
                                              ? *(*kept)->entry
                                              : rowEntry(old, now, userId, true),
                                          entry);
    const bool changed = !roles.isEmpty();
    // Refers to the row object, not to its slot in the vector, so it stays right when the pointers
    // are rotated below.
    HomeListRow &row = *m_rows[std::size_t(from)];
    if (to != from) {
        // Qt counts the destination in the list as it was before the move. Moving from 1 to 4
        // passes 5, the slot after the row it lands behind; moving from 3 to 0 passes 0.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        // Only the rows between the two places shift, by one each. Rotating swaps pointers without
        // reallocating, so `head` and the pointers in m_chatRows stay valid.
        if (to > from)
            std::rotate(head + from, head + from + 1, head + to + 1);
        else
            std::rotate(head + to, head + from, head + from + 1);
        endMoveRows();
    }
    row.order = std::move(order);
    row.item = std::move(found);
    // An unchanged row keeps the entry it shows.
    if (changed || !row.entry || row.builtIn != m_context) {
        row.entry = std::make_unique<HomeListEntry>(std::move(entry));
        row.builtIn = m_context;
    }
    // Told at the new index, since the move has already happened by now.
    if (changed)
        Q_EMIT dataChanged(index(to), index(to), roles);
    return true;
}

// Makes the rows from `base` on equal to `next`, matching them by key, so keys in `next` must be
// unique. Rows before `base` are untouched. With A B C shown and C A D wanted, B is removed, C
// moves to the front, A is already in place and D is inserted.
void HomeListModel::apply(std::vector<std::unique_ptr<HomeListRow>> next, int base) {
    const int before = int(m_rows.size());
    QSet<QString> nextKeys;
    nextKeys.reserve(qsizetype(next.size()));
    for (const auto &row : next)
        nextKeys.insert(row->key);
    // Goes from the end, so a removal does not shift the indexes still to be visited.
    for (int i = int(m_rows.size()) - 1; i >= base; --i) {
        if (nextKeys.contains(m_rows[std::size_t(i)]->key))
            continue;
        beginRemoveRows({}, i, i);
        m_rows.erase(m_rows.begin() + i);
        endRemoveRows();
    }
    // Tells new rows from kept ones without a walk through the list; a first build, with nothing
    // kept, never searches at all.
    QSet<QString> keptKeys;
    keptKeys.reserve(qsizetype(m_rows.size()) - base);
    for (auto row = m_rows.begin() + base; row != m_rows.end(); ++row)
        keptKeys.insert((*row)->key);
    for (int i = 0; i < int(next.size()); ++i) {
        std::unique_ptr<HomeListRow> &wanted = next[std::size_t(i)];
        const int r = base + i;
        // The search starts at r, because the rows before it are already settled.
        const auto from = keptKeys.contains(wanted->key)
                              ? std::find_if(m_rows.begin() + r, m_rows.end(),
                                             [&](const std::unique_ptr<HomeListRow> &row) {
                                                 return row->key == wanted->key;
                                             })
                              : m_rows.end();
        if (from == m_rows.end()) {
            // New rows side by side arrive in one insertion: the first build
            // of a long list is one notice, not one per row.
            int last = i;
            while (last + 1 < int(next.size()) &&
                   !keptKeys.contains(next[std::size_t(last + 1)]->key))
                ++last;
            // With base 0 and three new rows starting at i = 2, last is 4 and the notice names
            // rows 2 to 4.
            beginInsertRows({}, r, base + last);
            m_rows.insert(m_rows.begin() + r, std::make_move_iterator(next.begin() + i),
                          std::make_move_iterator(next.begin() + last + 1));
            endInsertRows();
            // The loop's own increment then steps past the whole run just inserted.
            i = last;
            continue;
        }
        const int at = int(from - m_rows.begin());
        // The row was found at r or below it, so a move only ever goes up, and for that direction
        // Qt's destination is simply r.
        if (at != r) {
            beginMoveRows({}, at, at, {}, r);
            std::rotate(m_rows.begin() + r, from, from + 1);
            endMoveRows();
        }
        // Content comes after position, so the notice carries the row's final index.
        if (takeRow(*m_rows[std::size_t(r)], *wanted))
            Q_EMIT dataChanged(index(r), index(r));
    }
    // As many rows added as removed leave the count alone, and then it is not signalled.
    if (before != int(m_rows.size()))
        Q_EMIT countChanged();
}

// A flat list: a valid parent is one of the rows, and rows have no children.
int HomeListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HomeListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    // Reading any role builds the whole entry if it is missing or outdated, so rows no view asks
    // for are never built here.
    const HomeListEntry &e = entryAt(std::size_t(index.row()));
    switch (role) {
    case KindRole:
        switch (e.kind) {
        case HomeListEntry::Kind::contact:
            return u"contact"_s;
        case HomeListEntry::Kind::thread:
            return u"thread"_s;
        case HomeListEntry::Kind::group:
            return u"group"_s;
        // A chat leaves the inner switch and gets its name after it. With no default there, a
        // compiler can warn when a new kind is left out.
        case HomeListEntry::Kind::chat:
            break;
        }
        return u"chat"_s;
    case KeyRole:
        return e.key;
    case IdRole:
        return e.id;
    case TitleRole:
        return e.title;
    case InitialsRole:
        return e.initials;
    case AvatarColorRole:
        return e.avatarColor;
    case PresenceRole:
        return e.presence;
    case DirectRole:
        return e.direct;
    case ExternalRole:
        return e.external;
    case HostWorkspaceRole:
        return e.hostWorkspaceName;
    case PinnedRole:
        return e.pinned;
    case MutedRole:
        return e.muted;
    case DraftRole:
        return e.draft;
    case PreviewSenderRole:
        return e.previewSender;
    case PreviewTextRole:
        return e.previewText;
    case TimeLabelRole:
        return e.timeLabel;
    case UnreadCountRole:
        return e.unreadCount;
    // Made from the count on each reading and not stored, which is why changedRoles names this
    // role together with UnreadCountRole.
    case UnreadTextRole:
        return badgeText(e.unreadCount);
    case MentionCountRole:
        return e.mentionCount;
    case OutgoingStatusRole:
        return e.outgoingStatus;
    case OutgoingTooltipRole:
        // A negative number stands for no status and must not reach the cast to the enum.
        return e.outgoingStatus < 0 ? QString()
                                    : tooltipOf(ChatListOutgoingStatus(e.outgoingStatus));
    case ParentTitleRole:
        return e.parentTitle;
    case ThreadCountRole:
        return e.threadCount;
    case SaysGroupRole:
        return e.saysGroup;
    case GroupPictureRole:
        return e.groupPicture;
    case GroupInitialsRole:
        return e.groupInitials;
    case GroupColorRole:
        return e.groupColor;
    case GroupAvatarUrlRole:
        return e.groupAvatarUrl;
    case GazeboIdRole:
        return e.gazeboId;
    default:
        return {};
    }
}

// These names are what QML delegates bind to, so renaming one breaks them without a C++ compile
// error. A new entry field needs a role here, a case in data() and a line in changedRoles.
QHash<int, QByteArray> HomeListModel::roleNames() const {
    return {{KindRole, "entryKind"},
            {KeyRole, "entryKey"},
            {IdRole, "entryId"},
            {TitleRole, "title"},
            {InitialsRole, "initials"},
            {AvatarColorRole, "avatarColor"},
            {PresenceRole, "presence"},
            {DirectRole, "direct"},
            {ExternalRole, "external"},
            {HostWorkspaceRole, "hostWorkspaceName"},
            {PinnedRole, "pinned"},
            {MutedRole, "muted"},
            {DraftRole, "draft"},
            {PreviewSenderRole, "previewSender"},
            {PreviewTextRole, "previewText"},
            {TimeLabelRole, "timeLabel"},
            {UnreadCountRole, "unreadCount"},
            {UnreadTextRole, "unreadText"},
            {MentionCountRole, "mentionCount"},
            {OutgoingStatusRole, "outgoingStatus"},
            {OutgoingTooltipRole, "outgoingTooltip"},
            {ParentTitleRole, "parentTitle"},
            {ThreadCountRole, "threadCount"},
            {SaysGroupRole, "saysGroup"},
            {GroupPictureRole, "groupPicture"},
            {GroupInitialsRole, "groupInitials"},
            {GroupColorRole, "groupColor"},
            {GroupAvatarUrlRole, "groupAvatarUrl"},
            {GazeboIdRole, "gazeboId"}};
}

} // namespace velmorix
