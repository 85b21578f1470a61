#pragma once

#include "features/messages/domain/message.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace velmorix {

class ReactionCatalogue;
class TimelineContext;
class TimelineIndex;

// The reactions on one chat's loaded messages: the person's own toggles,
// shown at once and rolled back when the server refuses, and the counts the
// server sends. An answer or a rollback that an event or a later toggle
// overtook is dropped.
class TimelineReactions final : public QObject {
public:
    TimelineReactions(TimelineContext &context, TimelineIndex &messages,
                      const QPointer<ReactionCatalogue> &catalogue,
                      std::function<void(const QString &)> fail);

    [[nodiscard]] static bool canReactTo(const Message &message);
    QCoro::Task<void> react(QString messageId, QString emoji);
    // The server's reactions on a message, merged over its own.
    void take(const QString &messageId, const MessageReactions &reactions);
    // The message left the window.
    void forget(const QString &messageId);

    [[nodiscard]] std::int64_t revisions(const QString &messageId) const {
        return m_revisions.value(messageId);
    }

private:
    void restore(const QString &messageId, const std::optional<MessageReactions> &previous,
                 std::int64_t base, std::int64_t ticket);

    TimelineContext &m_context;
    TimelineIndex &m_messages;
    const QPointer<ReactionCatalogue> &m_catalogue;
    std::function<void(const QString &)> m_fail;
    // How often the server's reactions on a message were taken.
    QHash<QString, std::int64_t> m_revisions;
    // How often the person toggled a reaction on a message.
    QHash<QString, std::int64_t> m_toggles;
};

} // namespace velmorix
