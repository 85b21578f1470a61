/*
 * Offers the catalogue's reactions, or an empty list without a catalogue, and passes pin changes
 * to m_pinned, returning its answer unchanged.
 */
#include "timeline_store.h"

#include "core/identity/random_client_id.h"
#include "features/messages/data/messages_api.h"

using namespace Qt::StringLiterals;

namespace velmorix {

QStringList TimelineStore::reactionChoices() const {
    return m_reactionCatalogue ? m_reactionCatalogue->reactions() : QStringList();
}

QCoro::Task<std::optional<QString>> TimelineStore::pin(Message message) {
    // Copied first: the order in which arguments are evaluated is not fixed, so an id read inside
    // the call might come from a moved message.
    const QString id = message.id;
    co_return co_await m_pinned->setPinned(id, true, std::move(message));
}

QCoro::Task<std::optional<QString>> TimelineStore::unpin(Message message) {
    const QString id = message.id;
    co_return co_await m_pinned->setPinned(id, false, std::move(message));
}

QCoro::Task<std::optional<QString>> TimelineStore::unpinById(QString messageId) {
    co_return co_await m_pinned->setPinned(std::move(messageId), false, std::nullopt);
}

} // namespace velmorix
