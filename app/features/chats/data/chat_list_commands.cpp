/*
 * Sends the user's chat commands to the server and keeps the rows in step with the outcome. Mute
 * and pin show the changed row first and take it back on refusal, leave removes the row first, and
 * archive and delete touch the list only after success. Commands that change rows note the
 * context's generation before waiting and compare it afterwards, so an answer from before a clear
 * changes nothing. Both kinds of new chat go through one shared path that lets a single creation
 * run at a time.
 */
#include "chat_list_commands.h"

#include "features/chats/data/chat_access_ledger.h"
#include "features/chats/data/chat_list_context.h"
#include "features/chats/data/chat_list_drafts.h"

#include <QPointer>

#include <exception>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

const QString sessionExpired = u"Сессия истекла"_s;
const QString chatUnavailable = u"Этот чат больше недоступен"_s;

} // namespace

ChatListCommands::ChatListCommands(ChatListContext &context, ChatOwnRows &ownRows,
                                   const ChatListDrafts &drafts, ChatAccessLedger &access)
    : m_context(context)
    , m_ownRows(ownRows)
    , m_drafts(drafts)
    , m_access(access) {
}

QCoro::Task<std::optional<QString>> ChatListCommands::setMuted(QString chatId, bool muted) {
    return preferenceCommand(std::move(chatId), false, muted);
}

QCoro::Task<std::optional<QString>> ChatListCommands::setPinned(QString chatId, bool pinned) {
    return preferenceCommand(std::move(chatId), true, pinned);
}

// Puts the changed row before the request goes out, then lets the own-row rules decide whether the
// answer or the earlier row may replace it. A chat that is only held open, not listed, counts as
// unavailable here, because the lookup goes to `rows` and not to `byId`.
QCoro::Task<std::optional<QString>> ChatListCommands::preferenceCommand(QString chatId, bool pin,
                                                                        bool value) {
    const std::optional<QString> tok = m_context.token();
    if (!tok)
        co_return sessionExpired;
    const ChatListItem *listed = m_context.rows.find(chatId);
    if (!listed)
        co_return chatUnavailable;
    // A copy, since `listed` points into the rows, which may change with the next put or during
    // the wait. It also serves as the state to roll back to.
    const ChatListItem prior = *listed;
    QPointer<ChatListCommands> self(this);
    const int generation = m_context.generation();
    ChatListItem::Changes changes;
    if (pin) {
        changes.pinned = value;
    } else {
        changes.muted = value;
        // An explicit mute or unmute replaces a timed one, so the end time goes as well.
        changes.clearMuteUntil = true;
    }
    m_ownRows.putOwnRow(prior.copyWith(changes));
    try {
        const QString commandId = m_context.commandId();
        ChatsApi *api = m_context.api();
        // The version sent is that of the row before the local change, so the server can compare
        // it with its own.
        auto request =
            pin ? api->setPinned(*tok, chatId, commandId, prior.preferencesVersion(), value)
                : api->setMuted(*tok, chatId, commandId, prior.preferencesVersion(), value);
        const ChatListItem answer = co_await std::move(request);
        // `self` has to be tested first: after the wait this object may be gone, and `m_context`
        // is reached through it.
        if (!self || m_context.outdated(generation))
            co_return std::nullopt;
        m_ownRows.putAnswerIfNotStale(answer);
        co_return std::nullopt;
    } catch (const ChatsSessionInvalidException &) {
        if (self && !m_context.outdated(generation))
            m_ownRows.rollBackTo(prior);
        // The refused session is reported even when the list was cleared meanwhile; only the
        // rollback depends on the generation.
        if (self)
            m_context.revalidate();
        co_return sessionExpired;
    } catch (const ChatsApiException &e) {
        if (!self || m_context.outdated(generation))
            co_return std::nullopt;
        m_ownRows.rollBackTo(prior);
        // A conflict is undone without a text, so the caller sees the same none as on success.
        if (e.code() == u"preference_conflict"_s)
            co_return std::nullopt;
        co_return e.message();
    }
}

// Nothing is shown ahead of the answer, so a failure has nothing to take back. Unarchiving changes
// no row here; only a successful archive drops one.
QCoro::Task<std::optional<QString>> ChatListCommands::setArchived(QString chatId, bool archived) {
    const std::optional<QString> tok = m_context.token();
    if (!tok)
        co_return sessionExpired;
    QPointer<ChatListCommands> self(this);
    const int generation = m_context.generation();
    try {
        auto request = m_context.api()->setArchived(*tok, chatId, archived);
        co_await std::move(request);
        if (!self || m_context.outdated(generation))
            co_return std::nullopt;
        if (archived)
            m_access.dropRowAfterCommand(chatId, false);
        co_return std::nullopt;
    } catch (const ChatsSessionInvalidException &) {
        if (self)
            m_context.revalidate();
        co_return sessionExpired;
    } catch (const ChatsApiException &e) {
        co_return e.message();
    }
}

// The row stays listed until the server confirms, then goes through the same ledger call as
// archive and leave, with the flag set as for leave.
QCoro::Task<std::optional<QString>> ChatListCommands::deleteChat(QString chatId) {
    const std::optional<QString> tok = m_context.token();
    if (!tok)
        co_return sessionExpired;
    QPointer<ChatListCommands> self(this);
    const int generation = m_context.generation();
    try {
        auto request = m_context.api()->deleteChat(*tok, chatId);
        co_await std::move(request);
        if (!self || m_context.outdated(generation))
            co_return std::nullopt;
        m_access.dropRowAfterCommand(chatId, true);
        co_return std::nullopt;
    } catch (const ChatsSessionInvalidException &) {
        if (self)
            m_context.revalidate();
        co_return sessionExpired;
    } catch (const ChatsApiException &e) {
        co_return e.message();
    }
}

// Takes the row out before asking the server. A chat that is not listed is still left:
// `removedRow` is then empty and a failure restores nothing.
QCoro::Task<std::optional<QString>> ChatListCommands::leave(QString chatId) {
    const std::optional<QString> tok = m_context.token();
    if (!tok)
        co_return sessionExpired;
    std::optional<ChatListItem> removedRow = m_context.rows.take(chatId);
    if (removedRow)
        m_context.notify();
    QPointer<ChatListCommands> self(this);
    const int generation = m_context.generation();
    // Uses `this` and the coroutine's own locals by reference, so it may run only inside this
    // coroutine and after `self` was checked. A row that came back during the wait is newer than
    // the removed one and is kept.
    const auto restore = [this, &chatId, &removedRow] {
        if (!removedRow || m_context.rows.contains(chatId))
            return;
        // The draft may have been cleared while the request ran; the saved copy would bring its
        // text back.
        m_context.rows.put(m_drafts.withoutSpentDraft(*removedRow));
        m_context.notify();
    };
    try {
        auto request = m_context.api()->leaveChat(*tok, chatId);
        co_await std::move(request);
        if (!self || m_context.outdated(generation))
            co_return std::nullopt;
        m_access.dropRowAfterCommand(chatId, true);
        co_return std::nullopt;
    } catch (const ChatsSessionInvalidException &) {
        if (self && !m_context.outdated(generation))
            restore();
        if (self)
            m_context.revalidate();
        co_return sessionExpired;
    } catch (const ChatsApiException &e) {
        if (self && !m_context.outdated(generation))
            restore();
        co_return e.message();
    }
}

QCoro::Task<std::optional<ChatListItem>> ChatListCommands::createDirect(QString colleagueId) {
    ChatsApi *api = m_context.api();
    const std::optional<QString> tok = m_context.token();
    // The lambda captures by value because the creation goes on after this function has returned
    // its task.
    return create([api, tok, colleagueId] {
        return api->createDirect(tok.value_or(QString()), colleagueId);
    });
}

QCoro::Task<std::optional<ChatListItem>>
ChatListCommands::createGroup(QString title, QStringList memberIds, QString accessType) {
    ChatsApi *api = m_context.api();
    const std::optional<QString> tok = m_context.token();
    return create([api, tok, title, memberIds, accessType] {
        return api->createGroup(tok.value_or(QString()), title, memberIds, accessType);
    });
}

// Shared path of both creations. A second call while one runs, or a call without a session or
// after disposal, gives none and sets no error text. The flag and the emptied error are announced
// before the request, so listeners can show the progress.
QCoro::Task<std::optional<ChatListItem>>
ChatListCommands::create(std::function<QCoro::Task<ChatListItem>()> send) {
    if (m_creating || !m_context.token() || m_context.disposed())
        co_return std::nullopt;
    QPointer<ChatListCommands> self(this);
    const int generation = m_context.generation();
    m_creating = true;
    m_createError.reset();
    m_context.notify();
    std::optional<ChatListItem> created;
    std::exception_ptr failure;
    try {
        auto request = send();
        ChatListItem row = co_await std::move(request);
        if (self && !m_context.outdated(generation)) {
            // The id is copied out before the row is moved into the list.
            const QString chatId = row.id();
            m_context.rows.put(std::move(row));
            m_access.grant(chatId);
            // Read back after the put and the grant, so the caller gets the row as the list now
            // holds it.
            created = m_context.byId(chatId);
        }
    } catch (const ChatsSessionInvalidException &) {
        if (self && !m_context.outdated(generation)) {
            m_createError = sessionExpired;
            m_context.revalidate();
        }
    } catch (const ChatsApiException &e) {
        if (self && !m_context.outdated(generation))
            m_createError = e.message();
    } catch (...) {
        // Held until the flag below is lowered; rethrowing here would leave `m_creating` set and
        // block later creations.
        failure = std::current_exception();
    }
    // After a clear the flag may belong to a newer creation. If one began in generation 3, and a
    // clear moved on to 4 and a second began, the first one's end sees 3 against 4 and leaves the
    // flag alone.
    if (self && !m_context.outdated(generation)) {
        m_creating = false;
        m_context.notify();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return created;
}

void ChatListCommands::clearCreateError() {
    if (!m_createError)
        return;
    m_createError.reset();
    m_context.notify();
}

// A missing session or a failed request gives the default standing: not an admin. No member is
// used after the wait, so no `self` check is needed.
QCoro::Task<ChatStanding> ChatListCommands::standingIn(QString chatId) {
    const std::optional<QString> tok = m_context.token();
    if (!tok)
        co_return ChatStanding{};
    try {
        auto request = m_context.api()->groupDetails(*tok, chatId);
        const GroupChatDetails details = co_await std::move(request);
        co_return ChatStanding{details.role == u"owner"_s || details.role == u"admin"_s,
                               details.capabilities};
    } catch (const ChatsApiException &) {
        co_return ChatStanding{};
    }
}

// Unlike the commands above, failures reach the caller as exceptions, thrown when the task is
// awaited.
QCoro::Task<ChatMemberPage> ChatListCommands::membersOf(QString chatId,
                                                        std::optional<QString> cursor) {
    const std::optional<QString> tok = m_context.token();
    if (!tok)
        throw ChatsApiException(sessionExpired);
    auto request = m_context.api()->members(*tok, chatId, cursor);
    co_return co_await std::move(request);
}

// Sends no notice. It must go with a new generation, or a creation still waiting would put its row
// and error into the cleared state.
void ChatListCommands::reset() {
    m_createError.reset();
    m_creating = false;
}

} // namespace velmorix
