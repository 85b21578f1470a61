/*
 * Keeps the followed threads in a hash and fills it by walking the server's pages into a separate
 * result, which replaces the hash after the last page. States that arrive during the walk go into
 * the hash at once and into an overlay, which is laid over the result before the swap so that an
 * older page cannot undo them. Coroutines take the context's generation before they suspend and
 * drop their work when it is outdated on return. A finished load, and an update that leaves a
 * thread followed, then read the titles of parent chats the context does not hold.
 */
#include "chat_list_threads.h"

#include "core/bounded_wait.h"
#include "core/errors.h"
#include "core/net/paging_walk.h"
#include "features/chats/data/chats_api.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// Lets a failure of a run nobody waits for reach the log.
QCoro::Task<void> awaitRun(SharedResult<void> run) {
    co_await run;
}

// Equal sizes make one pass enough: when each key of a is found in b, b has no room for another.
// With {x, y} against {x, z} the sizes agree, y is missing and the answer is false.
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

ChatListThreads::ChatListThreads(ChatListContext &context)
    : m_context(context) {
}

// An archived thread counts as not followed even while it is joined, so archiving takes it out of
// the list and the sums.
bool ChatListThreads::isFollowed(const ChatListItem &row) {
    return row.threadJoined() && !row.archived();
}

std::vector<ChatListItem> ChatListThreads::sorted() const {
    std::vector<ChatListItem> rows(m_mine.cbegin(), m_mine.cend());
    std::sort(rows.begin(), rows.end(), [](const ChatListItem &a, const ChatListItem &b) {
        if (a.lastActivityAt() != b.lastActivityAt())
            return a.lastActivityAt() > b.lastActivityAt();
        // The id settles equal times; without it such rows would come out in the hash's order,
        // which can differ between runs.
        return a.id() < b.id();
    });
    return rows;
}

std::int64_t ChatListThreads::unread() const {
    std::int64_t sum = 0;
    for (const ChatListItem &row : m_mine)
        sum += row.unreadCount();
    return sum;
}

std::int64_t ChatListThreads::mentions() const {
    std::int64_t sum = 0;
    for (const ChatListItem &row : m_mine)
        sum += row.mentionCount();
    return sum;
}

// A row with parentChatId is laid over the old one key by key, so keys it lacks keep their old
// values; without parentChatId just preferencesVersion is taken. The draft is decided apart from
// that, by revision. If the known row is no thread, the incoming one is returned unchanged.
ChatListItem ChatListThreads::merge(const ChatListItem &old, const ChatListItem &incoming) {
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
    // Say the old row has draft revision 4 and the incoming one 3: the loop above may have copied
    // revision 3 and its text, and the lines below put back 4 and the old draft. Equal revisions
    // take the incoming draft. A row without the key cannot replace the draft.
    const bool newerDraft = fresh.is_object() && fresh.contains("draftRevision") &&
                            incoming.draftRevision() >= old.draftRevision();
    const ChatListItem &draftFrom = newerDraft ? incoming : old;
    merged["draftRevision"] = draftFrom.draftRevision();
    const Json &draftJson = draftFrom.json();
    const auto draft = draftJson.is_object() ? draftJson.find("draft") : draftJson.end();
    // An explicit null clears a draft that the chosen row does not have; otherwise the other row's
    // text would stay in the merged object.
    merged["draft"] = draftJson.is_object() && draft != draftJson.end() ? *draft : Json(nullptr);
    try {
        return ChatListItem::fromJson(std::move(merged));
    } catch (const FormatException &) {
        // A merged object that does not parse costs the update, not the row already shown.
        return old;
    }
}

// Merges before it asks whether the thread is followed, because a partial row may lack the fields
// that decide it. It does not notify the context itself.
void ChatListThreads::update(const ChatListItem &thread) {
    ChatListItem row = thread;
    if (const auto mine = m_mine.constFind(thread.id()); mine != m_mine.constEnd())
        row = merge(*mine, thread);
    const bool followed = isFollowed(row);
    if (followed)
        m_mine.insert(row.id(), row);
    else
        m_mine.remove(row.id());
    // Recorded for the load in progress. An empty optional marks a thread no longer followed, so
    // that a page read before the change does not bring it back.
    if (m_overlay)
        m_overlay->insert(row.id(), followed ? std::optional<ChatListItem>(row)
                                             : std::optional<ChatListItem>());
    if (followed)
        readParentTitles(false);
}

void ChatListThreads::loadInBackground() {
    fireAndForget(awaitRun(run()), u"followed threads"_s);
}

QCoro::Task<void> ChatListThreads::load() {
    SharedResult<void> running = run();
    co_await running;
}

// Callers share a running load of the same generation. One from an earlier generation is not
// joined, since it will drop its result. A load that ends without suspending, for example for want
// of a token, is not stored.
SharedResult<void> ChatListThreads::run() {
    if (m_run && m_runGeneration == m_context.generation() && !m_run->isFinished())
        return *m_run;
    auto overlay = std::make_shared<ChatListContext::Overlay>();
    const int generation = m_context.generation();
    SharedResult<void> running = SharedResult<void>::start(runLoad(overlay));
    if (!running.isFinished()) {
        m_run = running;
        m_runGeneration = generation;
    }
    return running;
}

QCoro::Task<void> ChatListThreads::runLoad(std::shared_ptr<ChatListContext::Overlay> overlay) {
    if (m_context.disposed())
        co_return;
    const std::optional<QString> tok = m_context.token();
    if (!tok)
        co_return;
    // The object may be destroyed during any co_await below, so self is tested first after each
    // one: even m_context is reached through this.
    QPointer<ChatListThreads> self(this);
    const int generation = m_context.generation();
    m_overlay = overlay;
    // Compares pointers because a newer load may have put its own overlay in place, and an older
    // one must not take that away.
    const auto forgetOverlay = [this, &self, &overlay] {
        if (self && m_overlay == overlay)
            m_overlay.reset();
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
                if (!self || m_context.outdated(generation)) {
                    forgetOverlay();
                    co_return;
                }
            }
            auto request = m_context.api()->myThreads(*tok, cursor);
            ThreadPage page = co_await std::move(request);
            if (!self || m_context.outdated(generation)) {
                forgetOverlay();
                co_return;
            }
            bool added = false;
            for (ChatListItem &row : page.items) {
                const QString id = row.id();
                // The call stands left of the || on purpose: the other way round, the first new id
                // would stop later ids of the page from being noted.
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
        if (self)
            m_context.revalidate();
        forgetOverlay();
        co_return;
    } catch (const ChatsApiException &) {
        forgetOverlay();
        co_return;
    } catch (...) {
        // Other exceptions still reach whoever awaits the load, but the overlay is released first.
        forgetOverlay();
        throw;
    }
    forgetOverlay();
    // The local pointer keeps the overlay alive after the member is reset, and no co_await follows
    // before the swap, so no update falls in between. If the pages gave T1 and T2 while T2 was
    // archived and T3 joined, the result becomes T1 and T3.
    for (auto it = overlay->constBegin(); it != overlay->constEnd(); ++it) {
        if (it->has_value())
            result.insert(it.key(), **it);
        else
            result.remove(it.key());
    }
    if (!sameRows(m_mine, result)) {
        m_mine = std::move(result);
        m_context.notify();
    }
    // A full load reads known titles again as well, which picks up renamed parents.
    readParentTitles(true);
}

// Skips parents the context has as a row or holds, and those already being read. Two threads under
// one parent cause one request.
void ChatListThreads::readParentTitles(bool refresh) {
    QStringList fetch;
    for (const ChatListItem &thread : std::as_const(m_mine)) {
        const std::optional<QString> parent = thread.parentChatId();
        if (!parent || m_context.rows.contains(*parent) || m_context.held.contains(*parent))
            continue;
        if (!refresh && m_parentTitles.contains(*parent))
            continue;
        if (m_parentReads.contains(*parent) || fetch.contains(*parent))
            continue;
        fetch.append(*parent);
    }
    for (const QString &parent : fetch) {
        // Marked before the read starts: without a token the read ends at once and removes the
        // mark, and a mark set afterwards would stay and keep busy() true.
        m_parentReads.insert(parent);
        fireAndForget(fetchParentTitle(parent), u"thread parent title"_s);
    }
}

QCoro::Task<void> ChatListThreads::fetchParentTitle(QString parent) {
    QPointer<ChatListThreads> self(this);
    const int generation = m_context.generation();
    const std::optional<QString> tok = m_context.token();
    if (!tok) {
        if (self && !m_context.outdated(generation))
            m_parentReads.remove(parent);
        co_return;
    }
    // Kept until the parent is unmarked below, then thrown again for the background runner.
    std::exception_ptr failure;
    try {
        auto request = m_context.api()->groupTitle(*tok, parent);
        const std::optional<QString> title = co_await std::move(request);
        if (self && !m_context.outdated(generation) && title) {
            m_parentTitles.insert(parent, *title);
            m_context.notify();
        }
    } catch (const ChatsSessionInvalidException &) {
        if (self && !m_context.outdated(generation))
            m_context.revalidate();
    } catch (const ChatsApiException &) {
        // The thread's row shows without its parent's title.
    } catch (...) {
        failure = std::current_exception();
    }
    // After a change of generation the mark may belong to a newer read of the same parent, so it
    // is left alone.
    if (self && !m_context.outdated(generation))
        m_parentReads.remove(parent);
    if (failure)
        std::rethrow_exception(failure);
}

std::optional<QString> ChatListThreads::parentTitle(const QString &chatId) const {
    if (const auto title = m_parentTitles.constFind(chatId); title != m_parentTitles.constEnd())
        return *title;
    return std::nullopt;
}

void ChatListThreads::rememberParentTitle(const ChatListItem &row) {
    for (const ChatListItem &thread : std::as_const(m_mine))
        if (thread.parentChatId() == row.id()) {
            m_parentTitles.insert(row.id(), row.title());
            return;
        }
}

// Does not stop loads or title reads in progress; they discard their results by the generation
// check, so the context's generation has to move on too.
void ChatListThreads::clear() {
    m_mine.clear();
    m_run.reset();
    m_runGeneration = -1;
    m_overlay.reset();
    m_parentTitles.clear();
    m_parentReads.clear();
}

} // namespace velmorix
