/*
 * Runs the chat list through a first page, a catch-up on account events and further pages, while
 * read reports, events and the user's own changes land on the same rows. The parts share rows,
 * session and generation through `m_context`; the store decides which of two versions of a row
 * wins and hands much of the rest to the parts. A load that resumes after a wait checks that the
 * store still exists and the generation still matches before it touches the rows, so a clear or
 * dispose drops late results. Listeners get one notice naming the chats concerned: none means
 * anything, an empty list means state other than rows.
 */
#include "chat_list_store.h"

#include "core/bounded_wait.h"
#include "core/errors.h"
#include "features/realtime/socket_event.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmorix {

QString toText(ChatDepartureReason reason) {
    switch (reason) {
    case ChatDepartureReason::removed:
        return u"ChatDepartureReason.removed"_s;
    case ChatDepartureReason::deleted:
        return u"ChatDepartureReason.deleted"_s;
    case ChatDepartureReason::moved:
        return u"ChatDepartureReason.moved"_s;
    case ChatDepartureReason::unavailable:
        return u"ChatDepartureReason.unavailable"_s;
    }
    return {};
}

QString ChatDeparture::toString() const {
    // Both values go in with one call, so a "%2" inside the chat id is not taken for a
    // placeholder.
    return u"ChatDeparture(%1, %2)"_s.arg(chatId, toText(reason));
}

QString ChatMove::toString() const {
    return u"ChatMove(%1 → %2)"_s.arg(chatId, workspaceId);
}

namespace {

// What two notices concern together: none (anything may have changed) wins.
std::optional<QStringList> joined(std::optional<QStringList> a,
                                  const std::optional<QStringList> &b) {
    // An empty list is not none: it adds nothing, while none swallows the other side. {A, B} with
    // {B, C} gives {A, B, C}; {A} with none gives none.
    if (!a || !b)
        return std::nullopt;
    for (const QString &id : *b)
        if (!a->contains(id))
            a->append(id);
    return a;
}

} // namespace

ChatListStore::ChatListStore(ChatsApi *api, std::function<void()> revalidate,
                             RealtimeConnection *realtime, TokenGetter token,
                             ChatListEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_context({.api = api,
                 .token = std::move(token),
                 .revalidate = std::move(revalidate),
                 .clock = std::move(environment.clock),
                 .commandId = std::move(environment.commandId),
                 .notify = [this](std::optional<QStringList> chats) { notify(std::move(chats)); }})
    , m_threads(m_context)
    , m_drafts(m_context, *this)
    , m_cacheLink(m_context, m_drafts, *this)
    , m_access(m_context, m_threads, m_cacheLink)
    , m_commands(m_context, *this, m_drafts, m_access)
    , m_sync(m_context, *this, m_access, m_cacheLink, realtime, environment.syncPaging)
    , m_listWalk(environment.listPaging)
    , m_loadRetryBase(environment.loadRetryBase)
    , m_loadRetryCeiling(environment.loadRetryCeiling)
    , m_loadRetryDelay(environment.loadRetryBase)
    , m_liveNotifyInterval(environment.liveNotifyInterval) {
    m_liveNotify.setSingleShot(true);
    connect(&m_liveNotify, &QTimer::timeout, this, &ChatListStore::deliverLive);
    m_loadRetry.setSingleShot(true);
    connect(&m_loadRetry, &QTimer::timeout, this, [this] {
        // The phase is checked again when the timer fires: a load started by other means may
        // already be running or done.
        if (!m_context.disposed() && m_phase == ChatListPhase::failed)
            fireAndForget(load(), u"chat list retry"_s);
    });
    connect(&m_access, &ChatAccessLedger::chatClosed, this, &ChatListStore::chatClosed);
    connect(&m_access, &ChatAccessLedger::accessRevoked, this, &ChatListStore::accessRevoked);
    connect(&m_access, &ChatAccessLedger::chatMoved, this, &ChatListStore::chatMoved);
    connect(&m_access, &ChatAccessLedger::archiveChanged, this, &ChatListStore::archiveChanged);
    connect(&m_access, &ChatAccessLedger::departures, this, &ChatListStore::departures);
}

ChatListStore::~ChatListStore() {
    // Whoever still waits for draft writes to settle is not left hanging;
    // they find the store disposed.
    m_context.markDisposed();
    m_drafts.releaseWaiters();
}

bool ChatListStore::stale(const QPointer<ChatListStore> &self, int generation) {
    // `self` is tested first, since the context is a member and is gone with the store.
    return !self || self->m_context.outdated(generation);
}

void ChatListStore::notify(std::optional<QStringList> chats) {
    if (m_context.disposed())
        return;
    // Live changes waiting for their frame go with this notice, in order.
    if (m_livePending) {
        chats = joined(std::move(chats), m_liveChats);
        m_livePending = false;
        m_liveChats.reset();
        m_liveNotify.stop();
    }
    // Any notice moves this time, not just live ones, so live changes also keep their distance
    // from a notice sent directly.
    m_lastNotification = std::chrono::steady_clock::now();
    // Kept through nested notices: a listener's slot may notify again.
    const std::optional<QStringList> outer = std::exchange(m_changedChats, std::move(chats));
    Q_EMIT changed();
    m_changedChats = outer;
}

void ChatListStore::notifyLive(const std::optional<QStringList> &chats) {
    if (m_context.disposed())
        return;
    // A running timer is not started again; a steady stream of events would otherwise put the
    // delivery off for as long as it lasts.
    if (m_livePending) {
        m_liveChats = joined(std::move(m_liveChats), chats);
        return;
    }
    m_livePending = true;
    m_liveChats = chats;
    // Fires on the next event-loop turn when the interval has passed, else after what is left of
    // it, rounded up to whole milliseconds. With an interval of 50 ms and a notice 20 ms ago, it
    // waits 30 ms.
    const auto since = std::chrono::steady_clock::now() - m_lastNotification;
    m_liveNotify.start(since >= m_liveNotifyInterval ? std::chrono::milliseconds(0)
                                                     : std::chrono::ceil<std::chrono::milliseconds>(
                                                           m_liveNotifyInterval - since));
}

void ChatListStore::deliverLive() {
    if (!m_livePending)
        return;
    // Cleared before the call, or `notify` would take the same changes for still waiting and join
    // them a second time.
    m_livePending = false;
    notify(std::exchange(m_liveChats, std::nullopt));
}

// Views.

ChatRows ChatListStore::items() const {
    return m_context.rows.inOrder();
}

std::optional<ChatListItem> ChatListStore::byId(const QString &chatId) const {
    return m_context.byId(chatId);
}

bool ChatListStore::contains(const QString &chatId) const {
    return m_context.rows.contains(chatId);
}

std::int64_t ChatListStore::totalUnread() const {
    return m_context.rows.unreadTotal();
}

std::int64_t ChatListStore::totalMentions() const {
    return m_context.rows.mentionTotal();
}

std::optional<QString> ChatListStore::parentTitleOf(const QString &chatId) const {
    // A listed or held row has the current title; `m_threads` is asked only for a parent that is
    // neither.
    if (const auto row = byId(chatId))
        return row->title();
    return m_threads.parentTitle(chatId);
}

// Loading.

QCoro::Task<void> ChatListStore::load() {
    return runLoad();
}

QCoro::Task<void> ChatListStore::runLoad() {
    if (m_context.disposed())
        co_return;
    const std::optional<QString> tok = m_context.token();
    if (!tok)
        co_return;
    QPointer<ChatListStore> self(this);
    const int generation = m_context.generation();
    // Tells apart two loads of one generation: a load overtaken during its catch-up leaves the
    // settlement to the later one.
    const quint64 serial = ++m_loadSerial;
    m_phase = ChatListPhase::loading;
    notify(QStringList{});
    try {
        auto request = m_context.api()->list(*tok);
        ChatListPage page = co_await std::move(request);
        if (stale(self, generation))
            co_return;
        QSet<QString> firstPageIds;
        std::vector<ChatListItem> taken;
        taken.reserve(page.items.size());
        m_listWalk.restart();
        for (ChatListItem &row : page.items) {
            m_listWalk.note(row.id());
            // Noted before the revocation check, so the set names everything the server sent,
            // including rows that are not shown.
            firstPageIds.insert(row.id());
            if (!m_access.isRevoked(row.id()))
                taken.push_back(m_drafts.withFresherDraft(withFresherRead(std::move(row))));
        }
        // A page with more after it lands on the rows already shown (the
        // cache's, at start): listeners redraw its rows alone.
        std::optional<QStringList> pageRows;
        // `taken` is complete before this point because the freshness checks read the rows now
        // listed, which `replaceAll` throws away. A single page is the whole list, so rows missing
        // from it go. `pageRows` stays none in that case, which below means writing the whole
        // cache and telling listeners that anything may have changed.
        if (!page.nextCursor) {
            m_context.rows.replaceAll(std::move(taken));
        } else {
            pageRows.emplace();
            pageRows->reserve(qsizetype(taken.size()));
            for (ChatListItem &row : taken) {
                pageRows->append(row.id());
                m_context.rows.put(std::move(row));
            }
        }
        m_listCursor = page.nextCursor;
        // The walk is cut when it refuses to go on although the server named a next page; the
        // plain end of the list is not a cut. Dropping the cursor then keeps `loadMore` from
        // asking further.
        const bool cut = !m_listWalk.take(page.nextCursor, !page.items.empty()) && page.nextCursor;
        if (cut)
            m_listCursor.reset();
        m_sync.restart(page.accountCursor, page.accountSequence);
        // The rows besides the page's are the cache's own (hydrated, or
        // written through since): only the page's are written again.
        if (pageRows)
            for (const QString &chatId : std::as_const(*pageRows))
                m_cacheLink.writeChange(chatId, std::nullopt);
        else
            m_cacheLink.writeWholeList();
        // The first page is enough to end the retries: the delay starts from its base again even
        // if the catch-up below fails.
        m_loadRetry.stop();
        m_loadRetryDelay = m_loadRetryBase;
        m_phase = ChatListPhase::syncing;
        notify(std::move(pageRows));
        if (cut)
            announcePagingCut();
        // The phase is already syncing and the rows are shown by now, so the user sees the list
        // while the catch-up runs.
        SharedResult<void> run = m_sync.catchUp();
        co_await run;
        // A reset during the catch-up reloaded the list, settlement included.
        if (stale(self, generation) || m_loadSerial != serial)
            co_return;
        auto settlement = m_cacheLink.settle(std::move(firstPageIds));
        co_await std::move(settlement);
    } catch (const ChatsSessionInvalidException &) {
        if (stale(self, generation))
            co_return;
        // No retry is scheduled here, unlike below: the same token would be refused again, so the
        // session holder is told instead.
        m_phase = ChatListPhase::failed;
        notify(QStringList{});
        m_context.revalidate();
    } catch (const ChatsApiException &) {
        if (stale(self, generation))
            co_return;
        m_phase = ChatListPhase::failed;
        notify(QStringList{});
        // Nothing else loads the list again until the window is activated.
        retryLoadLater();
    }
}

void ChatListStore::retryLoadLater() {
    // A retry already waiting is kept, so the delay grows once per wait and not once per failure.
    if (m_context.disposed() || m_loadRetry.isActive())
        return;
    m_loadRetry.start(m_loadRetryDelay);
    // With a base of 1 s and a ceiling of 5 s the waits are 1, 2, 4, 5 and 5 s. A loaded first
    // page or a clear goes back to the base.
    m_loadRetryDelay = std::min(m_loadRetryDelay * 2, m_loadRetryCeiling);
}

QCoro::Task<void> ChatListStore::loadMore() {
    // One page fetch runs at a time and later callers join it; two at once would ask for the same
    // cursor. The local copy keeps the run alive if `clear` resets the member during the wait.
    if (!m_loadMoreRun || m_loadMoreRun->isFinished())
        m_loadMoreRun = SharedResult<void>::start(runLoadMore());
    SharedResult<void> run = *m_loadMoreRun;
    co_await run;
}

QCoro::Task<void> ChatListStore::runLoadMore() {
    if (m_context.disposed() || !m_listCursor)
        co_return;
    const std::optional<QString> tok = m_context.token();
    if (!tok)
        co_return;
    QPointer<ChatListStore> self(this);
    const int generation = m_context.generation();
    m_loadingMore = true;
    notify(QStringList{});
    // A server that keeps handing out pages is not asked as fast as it
    // answers.
    if (const std::chrono::milliseconds wait = m_listWalk.delayBeforeNext(); wait.count() > 0) {
        co_await delayFor(wait);
        if (stale(self, generation))
            co_return;
        // A load finished during the wait can have brought the whole list, leaving no page to ask
        // for. The flag has to fall here, as the common ending below is not reached.
        if (!m_listCursor) {
            m_loadingMore = false;
            notify();
            co_return;
        }
    }
    std::exception_ptr failure;
    bool cut = false;
    // The rows the page put: listeners redraw those alone.
    QStringList pageRows;
    {
        // Rows that change while the request is out are recorded in the overlay and put over the
        // page, which may have been built before them. The scope ends with this block, ahead of
        // the notice.
        ChatListContext::OverlayScope overlay(m_context, this);
        try {
            auto request = m_context.api()->list(*tok, false, m_listCursor);
            ChatListPage page = co_await std::move(request);
            if (!stale(self, generation)) {
                bool added = false;
                // `note` stands on the left of the `||` so that it runs for every row, even once a
                // new one has been found.
                for (const ChatListItem &row : page.items)
                    added = m_listWalk.note(row.id()) || added;
                cut = !m_listWalk.take(page.nextCursor, added) && page.nextCursor;
                // With the cursor gone a cut page is handled like the last one from here on.
                if (cut)
                    page.nextCursor.reset();
                for (ChatListItem &row : m_context.withOverlay(std::move(page.items))) {
                    const QString chatId = row.id();
                    if (m_access.isRevoked(chatId))
                        continue;
                    m_access.grant(chatId);
                    const ChatListItem *listed = m_context.rows.find(chatId);
                    // A page row older than the listed one is skipped: with 40 listed, an arriving
                    // 38 would take the preview back. If either side has no sequence, the page's
                    // row goes in.
                    if (listed && listed->lastSequence() && row.lastSequence() &&
                        *row.lastSequence() < *listed->lastSequence())
                        continue;
                    m_context.rows.put(m_drafts.withFresherDraft(withFresherRead(std::move(row))));
                    pageRows.append(chatId);
                }
                m_listCursor = page.nextCursor;
                m_sync.adoptCursor(page.accountCursor);
                // Every other row reached the cache as it changed: a page with
                // more after it writes its own rows, where the whole list would
                // write every page again on each page of a long walk. The page
                // that ends the list makes the cache exactly the list.
                if (m_listCursor) {
                    // Saves the moved list cursor by itself, which matters when every row of the
                    // page was skipped.
                    m_cacheLink.writeChange(std::nullopt, std::nullopt);
                    for (const QString &chatId : std::as_const(pageRows))
                        m_cacheLink.writeChange(chatId, std::nullopt);
                } else {
                    m_cacheLink.writeWholeList();
                }
            }
        } catch (const ChatsSessionInvalidException &) {
            // Only the store's existence is checked, as no row is touched; after a dispose the
            // context tells nobody.
            if (self)
                m_context.revalidate();
        } catch (const ChatsApiException &) {
            // The cursor stays where it was: the next time the list's end
            // shows, the same page is asked again.
        } catch (...) {
            // Carried out of the handler so that the loading flag falls and listeners hear of it
            // before the exception goes on to the caller.
            failure = std::current_exception();
        }
    }
    // Reached after refused and failed requests too; `pageRows` is then empty and the notice is
    // about the flag alone. A stale run leaves the flag be, as it may belong to a newer run.
    if (!stale(self, generation)) {
        m_loadingMore = false;
        notify(std::move(pageRows));
        if (cut)
            announcePagingCut();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void ChatListStore::announcePagingCut() {
    if (!m_context.disposed())
        Q_EMIT pagingCut(u"Не удалось загрузить список чатов полностью"_s);
}

QCoro::Task<void> ChatListStore::loadAllPages() {
    QPointer<ChatListStore> self(this);
    while (self && !m_context.disposed() && m_listCursor) {
        const std::optional<QString> before = m_listCursor;
        auto page = loadMore();
        co_await std::move(page);
        // A failed page leaves the cursor where it was, and without this check the loop would ask
        // for it forever.
        if (!self || m_listCursor == before)
            co_return;
    }
}

void ChatListStore::applyReadState(const ReadState &readState) {
    const ChatListItem *found = m_context.rows.find(readState.chatId);
    if (!found)
        return;
    // The read position only moves forward, and the counts move with it. With 12 listed, reports
    // for 11 and 12 are ignored and 13 is applied. A row never read counts as -1, so a report for
    // sequence 0 still gets in.
    if (found->lastReadSequence().value_or(-1) >= readState.lastReadSequence)
        return;
    ChatListItem::Changes changes;
    changes.lastReadSequence = readState.lastReadSequence;
    changes.unreadCount = readState.unreadCount;
    changes.mentionCount = readState.mentionCount;
    m_context.rows.put(found->copyWith(changes));
    // Counts of one row: no other row, thread or title changes.
    notify(QStringList{readState.chatId});
}

ChatListItem ChatListStore::withFresherRead(ChatListItem arriving) const {
    // A row the server built before it took this device's read report would
    // bring back the badge of a chat already read here.
    const ChatListItem *listed = m_context.rows.find(arriving.id());
    if (!listed)
        return arriving;
    const std::optional<std::int64_t> localRead = listed->lastReadSequence();
    // The arriving row stands when it has read at least as far as the listed one; otherwise it
    // keeps all its other values and takes the local position.
    if (!localRead || *localRead <= arriving.lastReadSequence().value_or(-1))
        return arriving;
    ChatListItem::Changes changes;
    changes.lastReadSequence = *localRead;
    // Counts are the server's to tell, except that nothing is unread up to
    // the newest message.
    if (arriving.lastSequence() && *arriving.lastSequence() <= *localRead) {
        changes.unreadCount = 0;
        changes.mentionCount = 0;
    }
    return arriving.copyWith(changes);
}

// Events.

void ChatListStore::applyUpsert(const SocketEvent &event, std::optional<QString> &written) {
    // A missing or malformed item, or one of a revoked chat, changes nothing and leaves `written`
    // as it was, which tells the caller whether there is a row to save.
    const Json *item = findField(event.data(), "item");
    if (!item || !item->is_object())
        return;
    std::optional<ChatListItem> row;
    try {
        row = ChatListItem::fromShared(event.sharedMember(item));
    } catch (const FormatException &) {
        return;
    }
    const QString chatId = row->id();
    if (m_access.isRevoked(chatId))
        return;
    ChatListItem taken = m_drafts.withFresherDraft(withFresherRead(std::move(*row)));
    // Recorded before the row is moved into the list, so that a page now being fetched cannot put
    // an older version over it.
    m_context.overlayRecord(chatId, taken);
    m_context.rows.put(std::move(taken));
    // The list owns the row from now on; a held copy left behind would grow old and come back
    // through `byId` once the row leaves the list.
    m_context.held.remove(chatId);
    m_access.grant(chatId);
    written = chatId;
}

void ChatListStore::applyThreadState(const SocketEvent &event) {
    const Json *thread = findField(event.data(), "thread");
    if (!thread || !thread->is_object())
        return;
    std::optional<ChatListItem> row;
    try {
        row = ChatListItem::fromJson(*thread);
    } catch (const FormatException &) {
        return;
    }
    // Only a copy already held open is merged; a thread state never adds a row to the list or to
    // the held ones.
    if (const auto held = m_context.held.find(row->id()); held != m_context.held.end())
        *held = ChatListThreads::merge(*held, *row);
    m_threads.update(*row);
}

QCoro::Task<void> ChatListStore::recoverOnResume() {
    if (m_context.disposed() || !m_context.token())
        co_return;
    // Picks the cheapest way back to a current list: a full load when there is none or it failed,
    // nothing while a load runs, since that load catches up itself, and just the missed events
    // when rows are already there.
    switch (m_phase) {
    case ChatListPhase::idle:
    case ChatListPhase::failed: {
        auto reload = runLoad();
        co_await std::move(reload);
        co_return;
    }
    case ChatListPhase::loading:
        co_return;
    case ChatListPhase::syncing:
    case ChatListPhase::live: {
        m_phase = ChatListPhase::syncing;
        notify(QStringList{});
        SharedResult<void> run = m_sync.catchUp();
        co_await run;
        co_return;
    }
    }
}

// The user's own rows.

void ChatListStore::putOwnRow(const ChatListItem &row) {
    // A chat held open outside the list is changed where it is. Putting it into `rows` would make
    // a thread appear among the chats, and writing it to the cache would bring it back there at
    // the next start.
    if (!contains(row.id()))
        if (const auto held = m_context.held.find(row.id()); held != m_context.held.end()) {
            *held = ChatListThreads::merge(*held, row);
            notify();
            return;
        }
    const QString chatId = row.id();
    m_context.rows.put(row);
    m_cacheLink.writeChange(chatId, std::nullopt);
    notify();
}

void ChatListStore::putAnswerIfNotStale(const ChatListItem &answer) {
    const std::optional<ChatListItem> current = byId(answer.id());
    // A chat that has gone meanwhile is not brought back by a late answer.
    if (!current)
        return;
    // One lower version is enough to refuse the whole answer: against preferences 5 and draft 3,
    // an answer with 6 and 2 is dropped. Equal versions pass.
    if (answer.preferencesVersion() < current->preferencesVersion() ||
        answer.draftRevision() < current->draftRevision())
        return;
    putOwnRow(m_drafts.withoutSpentDraft(answer));
}

void ChatListStore::rollBackTo(const ChatListItem &prior) {
    const std::optional<ChatListItem> current = byId(prior.id());
    if (!current)
        return;
    // Works as long as the change was shown without raising the versions. A prior row at version 5
    // is restored over a listed 5, but a listed 6 came from elsewhere and stays.
    if (prior.preferencesVersion() >= current->preferencesVersion() &&
        prior.draftRevision() >= current->draftRevision())
        putOwnRow(m_drafts.withoutSpentDraft(prior));
}

// The parts' own operations.

QCoro::Task<std::optional<QString>> ChatListStore::setMuted(QString chatId, bool muted) {
    // Here and in the calls below the strings are taken by value and moved on, because a coroutine
    // can outlive the caller's arguments and a reference would dangle.
    return m_commands.setMuted(std::move(chatId), muted);
}

QCoro::Task<std::optional<QString>> ChatListStore::setPinned(QString chatId, bool pinned) {
    return m_commands.setPinned(std::move(chatId), pinned);
}

QCoro::Task<std::optional<QString>> ChatListStore::setArchived(QString chatId, bool archived) {
    return m_commands.setArchived(std::move(chatId), archived);
}

QCoro::Task<std::optional<QString>> ChatListStore::deleteChat(QString chatId) {
    return m_commands.deleteChat(std::move(chatId));
}

QCoro::Task<std::optional<QString>> ChatListStore::leave(QString chatId) {
    return m_commands.leave(std::move(chatId));
}

QCoro::Task<std::optional<ChatListItem>> ChatListStore::createDirect(QString colleagueId) {
    return m_commands.createDirect(std::move(colleagueId));
}

QCoro::Task<std::optional<ChatListItem>>
ChatListStore::createGroup(QString title, QStringList memberIds, QString accessType) {
    return m_commands.createGroup(std::move(title), std::move(memberIds), std::move(accessType));
}

void ChatListStore::clearCreateError() {
    m_commands.clearCreateError();
}

QCoro::Task<ChatStanding> ChatListStore::standingIn(QString chatId) {
    return m_commands.standingIn(std::move(chatId));
}

QCoro::Task<ChatMemberPage> ChatListStore::membersOf(QString chatId,
                                                     std::optional<QString> cursor) {
    return m_commands.membersOf(std::move(chatId), std::move(cursor));
}

void ChatListStore::mayHaveEnded(const QString &chatId) {
    m_access.mayHaveEnded(chatId);
}

QCoro::Task<std::optional<QString>>
ChatListStore::saveDraft(QString chatId, std::optional<QString> replyToMessageId, QString text) {
    return m_drafts.save(std::move(chatId), std::move(replyToMessageId), std::move(text));
}

QCoro::Task<std::optional<QString>> ChatListStore::clearDraft(QString chatId) {
    return m_drafts.clearDraft(std::move(chatId));
}

QCoro::Task<void> ChatListStore::draftWritesSettled(QString chatId) {
    return m_drafts.writesSettled(std::move(chatId));
}

std::optional<std::int64_t> ChatListStore::spentDraftRevision(const QString &chatId) const {
    return m_drafts.spentRevision(chatId);
}

std::vector<ChatListItem> ChatListStore::threads() const {
    return m_threads.sorted();
}

std::int64_t ChatListStore::threadsUnread() const {
    return m_threads.unread();
}

std::int64_t ChatListStore::threadsMentions() const {
    return m_threads.mentions();
}

void ChatListStore::holdOpen(const ChatListItem &row) {
    // Opening the same thread again merges into the held copy instead of replacing it. While the
    // chat is also listed, `byId` still answers with the listed row.
    const auto held = m_context.held.find(row.id());
    if (held != m_context.held.end())
        *held = ChatListThreads::merge(*held, row);
    else
        m_context.held.insert(row.id(), row);
    notify();
}

QCoro::Task<void> ChatListStore::loadThreads() {
    return m_threads.load();
}

void ChatListStore::useCache(std::shared_ptr<ChatListCache> cache) {
    m_cacheLink.use(std::move(cache));
}

QCoro::Task<void> ChatListStore::hydrate() {
    return m_cacheLink.hydrate();
}

ChatListCacheLink::Position ChatListStore::position() const {
    // Read by the cache link when it writes, so the stored position goes with the rows as they
    // stand at that moment.
    return {m_listCursor, m_sync.accountCursor(), m_sync.accountSequence()};
}

void ChatListStore::restorePosition(std::optional<QString> accountCursor,
                                    std::optional<std::int64_t> accountSequence) {
    // Only the account position comes back; the list cursor is set by the pages that are loaded.
    m_sync.restore(std::move(accountCursor), accountSequence);
}

void ChatListStore::clear() {
    // Requests still out compare against this number when they return, and so drop what they bring
    // for the list being emptied here.
    m_context.nextGeneration();
    m_loadRetry.stop();
    m_loadRetryDelay = m_loadRetryBase;
    m_context.rows.clear();
    m_context.held.clear();
    m_context.clearOverlay();
    m_threads.clear();
    m_drafts.forgetSpent();
    m_access.clear();
    m_sync.clear();
    m_commands.reset();
    m_listCursor.reset();
    m_listWalk.restart();
    // A page load cut off by the clear would otherwise leave the paging row
    // spinning until the next page load.
    m_loadingMore = false;
    // Runs of the old generation drop their results: a later page must not
    // join them, or it would end without a result.
    m_loadMoreRun.reset();
    // Idle makes the next `recoverOnResume` load from the start. The notice comes last, so
    // listeners find everything already empty.
    m_phase = ChatListPhase::idle;
    notify();
}

void ChatListStore::dispose() {
    if (m_context.disposed())
        return;
    // Marked before the waiters are released: they resume inside that call and must find the store
    // disposed. No notice goes out from here on, and a second dispose returns at the check above.
    m_context.markDisposed();
    m_loadRetry.stop();
    m_liveNotify.stop();
    m_livePending = false;
    m_sync.dispose();
    m_cacheLink.dispose();
    m_drafts.releaseWaiters();
}

} // namespace velmorix
