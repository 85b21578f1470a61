/*
 * Flattens the active and archived threads of a store into one list of tagged items and hands them
 * to QML as maps. No rows are kept here: each store change emits changed, and reading content
 * builds the list again from the store's current sections. Button items carry an action name,
 * which run turns back into a store call. The first load is queued by whichever comes last, the
 * end of component setup or the arrival of a store.
 */
#include "group_threads_tab_state.h"

#include "core/async.h"
#include "features/chats/presentation/chat_screen_rules.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString loadFailed = u"Не удалось загрузить ветки"_s;

// The key depends on the thread id alone, so a row keeps it across rebuilds and when it moves to
// the archive: id "7" gives "group-thread-7".
ThreadsTabItem rowOf(const ChatListItem &thread, bool archived, Instant now,
                     const QTimeZone &zone) {
    ThreadsTabItem item;
    item.kind = ThreadsTabItem::Kind::row;
    item.key = u"group-thread-"_s + thread.id();
    item.threadId = thread.id();
    item.title = thread.title();
    item.line = threadRepliesLabel(thread.threadReplyCount());
    // The age shows whenever there is a last reply time, also with no replies.
    if (const std::optional<Instant> last = thread.threadLastReplyAt())
        item.line += u" · "_s + threadAgo(*last, now, zone);
    item.unread = thread.unreadCount();
    item.archived = archived;
    return item;
}

// The action must be a name that run knows, or pressing the button does nothing.
ThreadsTabItem more(const QString &key, const QString &label, const QString &action, bool busy) {
    ThreadsTabItem item;
    item.kind = ThreadsTabItem::Kind::more;
    item.key = key;
    item.title = label;
    item.action = action;
    item.busy = busy;
    return item;
}

} // namespace

// The order is fixed: active threads, their paging button, a gap, then the archive. Loading and
// errors of the active section replace the whole tab only while it has no rows.
std::vector<ThreadsTabItem> threadsTabContent(const ThreadSection &active,
                                              const ThreadSection &archive, Instant now,
                                              const QTimeZone &zone) {
    using Kind = ThreadsTabItem::Kind;
    std::vector<ThreadsTabItem> out;
    // Loading is tested before the error, so a retry shows the ring even if the earlier error is
    // still set.
    if (active.items.empty() && active.loading) {
        out.push_back({Kind::ring});
        return out;
    }
    // Like the ring, this returns early, so the archive is not offered until the active section
    // has an answer.
    if (active.items.empty() && active.error) {
        ThreadsTabItem message{Kind::message};
        message.title = loadFailed;
        // The section's error may be the same text as the title; a hint then takes its place, so
        // the message does not say one thing twice.
        message.line = *active.error == loadFailed ? u"Проверьте соединение"_s : *active.error;
        message.action = u"load"_s;
        message.error = true;
        out.push_back(message);
        return out;
    }
    // There is no return here: the gap and the archive button still follow, so archived threads
    // stay reachable in a group without active ones.
    if (active.items.empty()) {
        ThreadsTabItem message{Kind::message};
        message.key = u"group-threads-empty"_s;
        message.title = u"Веток пока нет"_s;
        message.line = u"Ветку начинают из меню сообщения — «Обсудить в ветке»."_s;
        out.push_back(message);
    }
    for (const ChatListItem &thread : active.items)
        out.push_back(rowOf(thread, false, now, zone));
    if (active.nextCursor)
        out.push_back(
            more(u"group-threads-more"_s, u"Показать ещё"_s, u"loadMore"_s, active.loading));
    out.push_back({Kind::gap});
    // Until the archive has been loaded, a single button stands in for its heading and rows.
    if (!archive.loaded) {
        out.push_back(
            more(u"group-threads-archive"_s, u"Архив"_s, u"loadArchive"_s, archive.loading));
        return out;
    }
    ThreadsTabItem heading{Kind::heading};
    heading.title = u"Архив"_s;
    out.push_back(heading);
    // With an error set, an empty list does not prove the archive is empty, so the note is held
    // back and the retry button speaks instead.
    if (archive.items.empty() && !archive.error) {
        ThreadsTabItem note{Kind::note};
        note.title = u"В архиве пусто"_s;
        out.push_back(note);
    }
    // The error text becomes the label of the retry button, and archived rows that are already
    // there still follow below it.
    if (archive.error) {
        ThreadsTabItem retry =
            more({}, *archive.error + u". Ещё раз"_s, u"loadArchive"_s, archive.loading);
        retry.error = true;
        out.push_back(retry);
    }
    for (const ChatListItem &thread : archive.items)
        out.push_back(rowOf(thread, true, now, zone));
    // The first archive load, its retry and the next page all share the action "loadArchive".
    if (archive.nextCursor)
        out.push_back(more({}, u"Показать ещё"_s, u"loadArchive"_s, archive.loading));
    return out;
}

GroupThreadsTabState::GroupThreadsTabState(QObject *parent)
    : QObject(parent) {
}

void GroupThreadsTabState::componentComplete() {
    m_complete = true;
    // The zero timer runs the load from the event loop, after the current setup has finished.
    // Having this as its context, it is dropped if the object dies first.
    QTimer::singleShot(0, this, [this] { run(u"load"_s); });
}

void GroupThreadsTabState::setStore(GroupThreadsStore *store) {
    if (!m_store.rebind(store, [this](GroupThreadsStore *next) {
            return connect(next, &GroupThreadsStore::changed, this, &GroupThreadsTabState::changed);
        }))
        return;
    if (store) {
        // Before completion nothing is queued, because componentComplete does that itself and the
        // store would otherwise be loaded twice.
        if (m_complete)
            QTimer::singleShot(0, this, [this] { run(u"load"_s); });
    }
    Q_EMIT changed();
}

QVariantList GroupThreadsTabState::content() const {
    QVariantList list;
    if (!m_store)
        return list;
    // Indexed by the value of ThreadsTabItem::Kind, so the order must match the enum: Kind::more
    // is 3 and gives "more". A new kind needs its name at the same position, or the lookup goes
    // wrong.
    static const char *const kinds[] = {"ring", "message", "row", "more", "gap", "heading", "note"};
    // Taken once, so the ages of all rows in one list are measured from the same moment.
    const Instant now = std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
    for (const ThreadsTabItem &item : threadsTabContent(m_store->active(), m_store->archive(), now))
        list << QVariantMap{{u"kind"_s, QString::fromLatin1(kinds[int(item.kind)])},
                            {u"key"_s, item.key},
                            {u"title"_s, item.title},
                            {u"line"_s, item.line},
                            {u"action"_s, item.action},
                            {u"threadId"_s, item.threadId},
                            {u"unread"_s, qint64(item.unread)},
                            {u"archived"_s, item.archived},
                            {u"busy"_s, item.busy},
                            {u"error"_s, item.error}};
    return list;
}

// An unknown action is ignored. The store check also covers a queued load that fires after the
// store was taken away.
void GroupThreadsTabState::run(const QString &action) {
    if (!m_store)
        return;
    if (action == u"load")
        fireAndForget(m_store->load(), u"threads load"_s);
    else if (action == u"loadMore")
        fireAndForget(m_store->loadMore(), u"threads page"_s);
    else if (action == u"loadArchive")
        fireAndForget(m_store->loadArchive(), u"threads archive"_s);
}

} // namespace velmorix
