/*
 * Relays a watched timeline's changes and destruction as a signal carrying only the chat id; the
 * tail itself is read afresh through the lookup, so no message is cached here.
 */
#include "features/home/presentation/home_timeline_tails.h"

#include "core/ui/qml_ownership.h"

#include <utility>

namespace velmorix {

HomeTimelineTails::HomeTimelineTails(Lookup lookup, QObject *parent)
    : QObject(parent)
    , m_lookup(std::move(lookup)) {
    // The home screen's state owns it; QML only reads it.
    keptByCpp(this);
}

void HomeTimelineTails::watch(QObject *timeline) {
    auto *store = qobject_cast<TimelineStore *>(timeline);
    if (!store)
        return;
    const QString chatId = store->chatId();
    QPointer<TimelineStore> &watched = m_watched[chatId];
    // Connecting the same store again would emit tailChanged twice per change. The QPointer turns
    // null with its store, so a new store at a reused address still gets connected.
    if (watched == store)
        return;
    watched = store;
    // Connections end with either side.
    connect(store, &TimelineStore::changed, this, [this, chatId] { Q_EMIT tailChanged(chatId); });
    connect(store, &QObject::destroyed, this, [this, chatId] { Q_EMIT tailChanged(chatId); });
}

std::optional<TimelineTail> HomeTimelineTails::tailOf(const QString &chatId) const {
    auto *store = m_lookup ? qobject_cast<TimelineStore *>(m_lookup(chatId)) : nullptr;
    // back() on an empty list is undefined, so emptiness is tested first.
    if (!store || store->isDisposed() || store->messages().empty())
        return std::nullopt;
    const Message &newest = store->messages().back();
    return TimelineTail{newest.id, store->isMine(newest), newest.delivery,
                        store->receiptOf(newest)};
}

} // namespace velmorix
