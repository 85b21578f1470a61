// The user's commands on chats: shown at once where they can be, checked
// against newer rows when the answer comes, taken back when refused.

#include "chat_list_store.h"

#include "chat_list_store_private.h"

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

const QString sessionExpired = u"Сессия истекла"_s;
const QString chatUnavailable = u"Этот чат больше недоступен"_s;

} // namespace

void ChatListStore::putOwnRow(const ChatListItem &row) {
    if (!contains(row.id()))
        if (const auto held = m_held.find(row.id()); held != m_held.end()) {
            *held = mergeThreadRow(*held, row);
            notify();
            return;
        }
    const QString chatId = row.id();
    m_rows.put(row);
    writeChange(chatId, std::nullopt);
    notify();
}

void ChatListStore::putAnswerIfNotStale(const ChatListItem &answer) {
    const std::optional<ChatListItem> current = byId(answer.id());
    if (!current)
        return;
    if (answer.preferencesVersion() < current->preferencesVersion() ||
        answer.draftRevision() < current->draftRevision())
        return;
    putOwnRow(withoutSpentDraft(answer));
}

void ChatListStore::rollBackTo(const ChatListItem &prior) {
    const std::optional<ChatListItem> current = byId(prior.id());
    if (!current)
        return;
    if (prior.preferencesVersion() >= current->preferencesVersion() &&
        prior.draftRevision() >= current->draftRevision())
        putOwnRow(withoutSpentDraft(prior));
}

QCoro::Task<std::optional<QString>> ChatListStore::setMuted(QString chatId, bool muted) {
    return preferenceCommand(std::move(chatId), false, muted);
}

QCoro::Task<std::optional<QString>> ChatListStore::setPinned(QString chatId, bool pinned) {
    return preferenceCommand(std::move(chatId), true, pinned);
}

QCoro::Task<std::optional<QString>> ChatListStore::preferenceCommand(QString chatId, bool pin,
                                                                     bool value) {
    const std::optional<QString> tok = token();
    if (!tok)
        co_return sessionExpired;
    const ChatListItem *listed = m_rows.find(chatId);
    if (!listed)
        co_return chatUnavailable;
    const ChatListItem prior = *listed;
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    ChatListItem::Changes changes;
    if (pin) {
        changes.pinned = value;
    } else {
        changes.muted = value;
        changes.clearMuteUntil = true;
    }
    putOwnRow(prior.copyWith(changes));
    try {
        const QString commandId = m_commandId();
        auto request =
            pin ? m_api->setPinned(*tok, chatId, commandId, prior.preferencesVersion(), value)
                : m_api->setMuted(*tok, chatId, commandId, prior.preferencesVersion(), value);
        const ChatListItem answer = co_await std::move(request);
        if (stale(self, generation))
            co_return std::nullopt;
        putAnswerIfNotStale(answer);
        co_return std::nullopt;
    } catch (const ChatsSessionInvalidException &) {
        if (!stale(self, generation))
            rollBackTo(prior);
        if (self && !m_disposed && m_revalidate)
            m_revalidate();
        co_return sessionExpired;
    } catch (const ChatsApiException &e) {
        if (stale(self, generation))
            co_return std::nullopt;
        rollBackTo(prior);
        if (e.code() == u"preference_conflict"_s)
            co_return std::nullopt;
        co_return e.message();
    }
}

QCoro::Task<std::optional<QString>> ChatListStore::setArchived(QString chatId, bool archived) {
    const std::optional<QString> tok = token();
    if (!tok)
        co_return sessionExpired;
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    try {
        auto request = m_api->setArchived(*tok, chatId, archived);
        co_await std::move(request);
        if (stale(self, generation))
            co_return std::nullopt;
        if (archived)
            dropRowAfterCommand(chatId, false);
        co_return std::nullopt;
    } catch (const ChatsSessionInvalidException &) {
        if (self && !m_disposed && m_revalidate)
            m_revalidate();
        co_return sessionExpired;
    } catch (const ChatsApiException &e) {
        co_return e.message();
    }
}

QCoro::Task<std::optional<QString>> ChatListStore::deleteChat(QString chatId) {
    const std::optional<QString> tok = token();
    if (!tok)
        co_return sessionExpired;
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    try {
        auto request = m_api->deleteChat(*tok, chatId);
        co_await std::move(request);
        if (stale(self, generation))
            co_return std::nullopt;
        dropRowAfterCommand(chatId, true);
        co_return std::nullopt;
    } catch (const ChatsSessionInvalidException &) {
        if (self && !m_disposed && m_revalidate)
            m_revalidate();
        co_return sessionExpired;
    } catch (const ChatsApiException &e) {
        co_return e.message();
    }
}

QCoro::Task<std::optional<QString>> ChatListStore::leave(QString chatId) {
    const std::optional<QString> tok = token();
    if (!tok)
        co_return sessionExpired;
    std::optional<ChatListItem> removedRow = m_rows.take(chatId);
    if (removedRow)
        notify();
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    const auto restore = [this, &chatId, &removedRow] {
        if (!removedRow || contains(chatId))
            return;
        m_rows.put(withoutSpentDraft(*removedRow));
        notify();
    };
    try {
        auto request = m_api->leaveChat(*tok, chatId);
        co_await std::move(request);
        if (stale(self, generation))
            co_return std::nullopt;
        dropRowAfterCommand(chatId, true);
        co_return std::nullopt;
    } catch (const ChatsSessionInvalidException &) {
        if (!stale(self, generation))
            restore();
        if (self && !m_disposed && m_revalidate)
            m_revalidate();
        co_return sessionExpired;
    } catch (const ChatsApiException &e) {
        if (!stale(self, generation))
            restore();
        co_return e.message();
    }
}

QCoro::Task<std::optional<ChatListItem>> ChatListStore::createDirect(QString colleagueId) {
    ChatsApi *api = m_api;
    const std::optional<QString> tok = token();
    return create([api, tok, colleagueId] {
        return api->createDirect(tok.value_or(QString()), colleagueId);
    });
}

QCoro::Task<std::optional<ChatListItem>>
ChatListStore::createGroup(QString title, QStringList memberIds, QString accessType) {
    ChatsApi *api = m_api;
    const std::optional<QString> tok = token();
    return create([api, tok, title, memberIds, accessType] {
        return api->createGroup(tok.value_or(QString()), title, memberIds, accessType);
    });
}

QCoro::Task<std::optional<ChatListItem>>
ChatListStore::create(std::function<QCoro::Task<ChatListItem>()> send) {
    if (m_creating || !token() || m_disposed)
        co_return std::nullopt;
    QPointer<ChatListStore> self(this);
    const int generation = m_generation;
    m_creating = true;
    m_createError.reset();
    notify();
    std::optional<ChatListItem> created;
    std::exception_ptr failure;
    try {
        auto request = send();
        ChatListItem row = co_await std::move(request);
        if (!stale(self, generation)) {
            const QString chatId = row.id();
            m_rows.put(std::move(row));
            m_access.grant(chatId);
            created = byId(chatId);
        }
    } catch (const ChatsSessionInvalidException &) {
        if (!stale(self, generation)) {
            m_createError = sessionExpired;
            if (m_revalidate)
                m_revalidate();
        }
    } catch (const ChatsApiException &e) {
        if (!stale(self, generation))
            m_createError = e.message();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stale(self, generation)) {
        m_creating = false;
        notify();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return created;
}

void ChatListStore::clearCreateError() {
    if (!m_createError)
        return;
    m_createError.reset();
    notify();
}

QCoro::Task<ChatStanding> ChatListStore::standingIn(QString chatId) {
    const std::optional<QString> tok = token();
    if (!tok)
        co_return ChatStanding{};
    try {
        auto request = m_api->groupDetails(*tok, chatId);
        const GroupChatDetails details = co_await std::move(request);
        co_return ChatStanding{details.role == u"owner"_s || details.role == u"admin"_s,
                               details.capabilities};
    } catch (const ChatsApiException &) {
        co_return ChatStanding{};
    }
}

QCoro::Task<ChatMemberPage> ChatListStore::membersOf(QString chatId,
                                                     std::optional<QString> cursor) {
    const std::optional<QString> tok = token();
    if (!tok)
        throw ChatsApiException(sessionExpired);
    auto request = m_api->members(*tok, chatId, cursor);
    co_return co_await std::move(request);
}

} // namespace velmorix
