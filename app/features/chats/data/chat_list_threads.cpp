// Followed and held threads: the followed set reloaded after every finished
// catch-up and kept current by thread states in between, partial thread rows
// merged into the rows held open, and the titles of parent chats that are
// not in the list.

#include "chat_list_store.h"

#include "chat_list_store_private.h"
#include "core/bounded_wait.h"
#include "core/errors.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// Lets a failure of a run nobody waits for reach the log.
QCoro::Task<void> awaitRun(SharedResult<void> run) {
    co_await run;
}

bool sameRows(const QHash<QString, ChatListItem> &a, const QHash<QString, ChatListItem> &b) {
    if (a.size() != b.size())
        return false;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.constEnd())
            return false;
        // Rows are compared as the backend wrote them.
        if (it->jsonText() != other->jsonText())
            return false;
    }
    return true;
}

} // namespace

bool ChatListStore::isFollowed(const ChatListItem &row) {
    return row.threadJoined() && !row.archived();
}

std::vector<ChatListItem> ChatListStore::threads() const {
    std::vector<ChatListItem> rows(m_mine.cbegin(), m_mine.cend());
    std::sort(rows.begin(), rows.end(), [](const ChatListItem &a, const ChatListItem &b) {
        if (a.lastActivityAt() != b.lastActivityAt())
            return a.lastActivityAt() > b.lastActivityAt();
        return a.id() < b.id();
    });
    return rows;
}

std::int64_t ChatListStore::threadsUnread() const {
    std::int64_t sum = 0;
    for (const ChatListItem &row : m_mine)
        sum += row.unreadCount();
    return sum;
}

std::int64_t ChatListStore::threadsMentions() const {
    std::int64_t sum = 0;
    for (const ChatListItem &row : m_mine)
        sum += row.mentionCount();
    return sum;
}

void ChatListStore::holdOpen(const ChatListItem &row) {
    const auto held = m_held.find(row.id());
    if (held != m_held.end())
        *held = mergeThreadRow(*held, row);
    else
        m_held.insert(row.id(), row);
    notify();
}

ChatListItem ChatListStore::mergeThreadRow(const ChatListItem &old,
                                           const ChatListItem &incoming) const {
    if (old.kind() != ChatKind::thread)
        return incoming;
    Json merged = old.json();
    const Json &fresh = incoming.json();
    if (fresh.is_object() && fresh.contains("parentChatId")) {
        for (auto it = fresh.begin(); it != fresh.end(); ++it)
            merged[it.key()] = it.value();
    } else if (fresh.is_object() && fresh.contains("preferencesVersion")) {
        merged["preferencesVersion"] = fresh.at("preferencesVersion");
    }
    merged["type"] = "thread";
    const bool newerDraft = fresh.is_object() && fresh.contains("draftRevision") &&
                            incoming.draftRevision() >= old.draftRevision();
    const ChatListItem &draftFrom = newerDraft ? incoming : old;
    merged["draftRevision"] = draftFrom.draftRevision();
    const Json &draftJson = draftFrom.json();
    const auto draft = draftJson.is_object() ? draftJson.find("draft") : draftJson.end();
    merged["draft"] = draftJson.is_object() && draft != draftJson.end() ? *draft : Json(nullptr);
    try {
        return ChatListItem::fromJson(std::move(merged));
    } catch (const FormatException &) {
        return old;
    }
}

void ChatListStore::updateFollowedThreads(const ChatListItem &thread) {
    ChatListItem row = thread;
    if (const auto mine = m_mine.constFind(thread.id()); mine != m_mine.constEnd())
        row = mergeThreadRow(*mine, thread);
    const bool followed = isFollowed(row);
    if (followed)
        m_mine.insert(row.id(), row);
    else
        m_mine.remove(row.id());
    if (m_mineOverlay)
        m_mineOverlay->insert(row.id(), followed ? std::optional<ChatListItem>(row)
                                                 : std::optional<ChatListItem>());
    if (followed)
        readParentTitles(false);
}

void ChatListStore::loadFollowedThreads() {
    fireAndForget(awaitRun(followedThreadsRun()), u"followed threads"_s);
}

QCoro::Task<void> ChatListStore::loadThreads() {
    SharedResult<void> run = followedThreadsRun();
    co_await run;
}

SharedResult<void> ChatListStore::followedThreadsRun() {
    if (m_mineRun && m_mineRunGeneration == m_generation && !m_mineRun->isFinished())
        return *m_mineRun;
    auto overlay = std::make_shared<Overlay>();
    const int generation = m_generation;
    SharedResult<void> run = SharedResult<void>::start(runFollowedThreads(overlay));
    if (!run.isFinished()) {
        m_mineRun = run;
        m_mineRunGeneration = generation;
    }
    return run;
}

QCoro::Task<void> ChatListStore::runFollowedThreads(std::shared_ptr<Overlay> overlay) {
    if (m_disposed)
        co_return;
    const std::optional<QString> tok = token();
    if (!tok)
        co_return;
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    m_mineOverlay = overlay;
    const auto forgetOverlay = [this, &self, &overlay] {
        if (self && m_mineOverlay == overlay)
            m_mineOverlay.reset();
    };
    QHash<QString, ChatListItem> result;
    // A walk cut short keeps the threads as they were.
    PagingWalk walk;
    walk.restart();
    std::optional<QString> cursor;
    try {
        while (true) {
            if (const std::chrono::milliseconds wait = walk.delayBeforeNext(); wait.count() > 0) {
                co_await delayFor(wait);
                if (stale(self, generation)) {
                    forgetOverlay();
                    co_return;
                }
            }
            auto request = m_api->myThreads(*tok, cursor);
            ThreadPage page = co_await std::move(request);
            if (stale(self, generation)) {
                forgetOverlay();
                co_return;
            }
            bool added = false;
            for (ChatListItem &row : page.items) {
                const QString id = row.id();
                added = walk.note(id) || added;
                result.insert(id, std::move(row));
            }
            cursor = page.nextCursor;
            if (!cursor)
                break;
            if (!walk.take(cursor, added)) {
                forgetOverlay();
                co_return;
            }
        }
    } catch (const ChatsSessionInvalidException &) {
        if (self && !m_disposed && m_revalidate)
            m_revalidate();
        forgetOverlay();
        co_return;
    } catch (const ChatsApiException &) {
        forgetOverlay();
        co_return;
    } catch (...) {
        forgetOverlay();
        throw;
    }
    forgetOverlay();
    for (auto it = overlay->constBegin(); it != overlay->constEnd(); ++it) {
        if (it->has_value())
            result.insert(it.key(), **it);
        else
            result.remove(it.key());
    }
    if (!sameRows(m_mine, result)) {
        m_mine = std::move(result);
        notify();
    }
    readParentTitles(true);
}

void ChatListStore::readParentTitles(bool refresh) {
    QStringList fetch;
    for (const ChatListItem &thread : std::as_const(m_mine)) {
        const std::optional<QString> parent = thread.parentChatId();
        if (!parent || contains(*parent) || m_held.contains(*parent))
            continue;
        if (!refresh && m_parentTitles.contains(*parent))
            continue;
        if (m_parentReads.contains(*parent) || fetch.contains(*parent))
            continue;
        fetch.append(*parent);
    }
    for (const QString &parent : fetch) {
        m_parentReads.insert(parent);
        fireAndForget(fetchParentTitle(parent), u"thread parent title"_s);
    }
}

QCoro::Task<void> ChatListStore::fetchParentTitle(QString parent) {
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    const std::optional<QString> tok = token();
    if (!tok) {
        if (!stale(self, generation))
            m_parentReads.remove(parent);
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto request = m_api->groupTitle(*tok, parent);
        const std::optional<QString> title = co_await std::move(request);
        if (!stale(self, generation) && title) {
            m_parentTitles.insert(parent, *title);
            notify();
        }
    } catch (const ChatsSessionInvalidException &) {
        if (!stale(self, generation) && m_revalidate)
            m_revalidate();
    } catch (const ChatsApiException &) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stale(self, generation))
        m_parentReads.remove(parent);
    if (failure)
        std::rethrow_exception(failure);
}

void ChatListStore::rememberParentTitle(const ChatListItem &row) {
    for (const ChatListItem &thread : std::as_const(m_mine))
        if (thread.parentChatId() == row.id()) {
            m_parentTitles.insert(row.id(), row.title());
            return;
        }
}

} // namespace velmorix
