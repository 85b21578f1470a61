#pragma once

#include "features/messages/data/messages_api_values.h"
#include "features/messages/domain/message.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix {

class TimelineContext;

// The pinned messages of one chat: the whole list read page by page, kept
// current by pin events, and pins and unpins applied at once and rolled
// back when the server refuses. A pin event that arrives while the list
// loads wins over the page that was read before it.
class TimelinePins final : public QObject {
public:
    explicit TimelinePins(TimelineContext &context);

    // In pin order.
    [[nodiscard]] std::vector<PinnedMessage> sorted() const;
    [[nodiscard]] bool isPinned(const QString &messageId) const {
        return m_pins.contains(messageId);
    }
    [[nodiscard]] bool loading() const { return m_loading; }

    QCoro::Task<void> load();
    // None when done or nothing to do, else the failure text.
    QCoro::Task<std::optional<QString>> setPinned(QString messageId, bool wanted,
                                                  std::optional<Message> message);

    // A "message.pinned" or "message.unpinned" event.
    void pinned(const PinnedMessage &pin);
    void unpinned(const QString &messageId);
    // Throws the list away and reads it again: answers of requests already
    // under way no longer count.
    void restart();

private:
    friend class TimelineStoreTestAccess;

    void restore(const QString &messageId, const std::optional<PinnedMessage> &previous);

    TimelineContext &m_context;
    QHash<QString, PinnedMessage> m_pins;
    bool m_loading = false;
    std::uint64_t m_generation = 0;
    // What pin events changed while the list loads.
    std::shared_ptr<QSet<QString>> m_touched;
};

} // namespace velmorix
