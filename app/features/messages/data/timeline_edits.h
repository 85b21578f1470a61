#pragma once

#include "features/messages/domain/annotations.h"
#include "features/messages/domain/message.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velmorix {

class TimelineContext;

// What saving an edit came to. Neither an error nor a conflict: done, or
// nothing to do.
struct EditOutcome {
    // The sentence to show.
    std::optional<QString> error;
    // The message was changed elsewhere; the timeline reloads.
    bool conflict = false;
    friend bool operator==(const EditOutcome &, const EditOutcome &) = default;
};

// The edits and deletions of one chat's messages in flight: at most one of
// each per message, and an edit retried with the same text, mentions and
// base revision keeps its edit id, so the server applies it once.
class TimelineEdits final : public QObject {
public:
    struct Hooks {
        // Merges the server's copy of an edited or deleted message.
        std::function<void(std::vector<Message>)> adopt;
        // Loads the newest page again after the message changed elsewhere;
        // `why` names the reload in the log.
        std::function<void(const QString &why)> reload;
    };

    TimelineEdits(TimelineContext &context, Hooks hooks);

    QCoro::Task<EditOutcome> editMessage(Message message, std::vector<MentionSpan> mentions,
                                         QString text);
    [[nodiscard]] bool isEditing(const Message &message) const {
        return m_editing.contains(message.id);
    }
    // None when done or refused, else the failure text.
    QCoro::Task<std::optional<QString>> deleteMessage(Message message);
    [[nodiscard]] bool isDeleting(const Message &message) const {
        return m_deleting.contains(message.id);
    }

    // The message left the window: its kept edit ids go.
    void forgetEditIds(const QString &messageId) { m_editIds.remove(messageId); }
    // The message is deleted now, whoever deleted it.
    void deleted(const QString &messageId) { m_deleting.remove(messageId); }
    // Everything the server confirmed is thrown away.
    void clear();

    [[nodiscard]] QHash<QString, QString> editIds(const QString &messageId) const {
        return m_editIds.value(messageId);
    }

private:
    [[nodiscard]] static QString editFingerprint(std::int64_t baseRevision, const QString &text,
                                                 const std::vector<MentionSpan> &mentions);
    QString editIdFor(const QString &messageId, const QString &fingerprint);
    [[nodiscard]] static bool sameMentions(const Message &message,
                                           const std::vector<MentionSpan> &mentions);

    TimelineContext &m_context;
    Hooks m_hooks;
    QSet<QString> m_deleting;
    QSet<QString> m_editing;
    QHash<QString, QHash<QString, QString>> m_editIds;
};

} // namespace velmorix
