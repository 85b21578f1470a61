/*
 * Builds the map shown above the composer from the timeline's reply target and keeps it only if it
 * differs from the last one, so the caller can tell from the result whether to update.
 */
#include "conversation_reply_target.h"

namespace velmorix {

// "Вы" for an own message, the author's title from the directory, or
// nothing for an unknown author.
bool ConversationReplyTarget::refresh(const TimelineStore *timeline, const QString &selfId,
                                      const UserDirectoryStore *directory) {
    QVariantMap target;
    if (timeline) {
        if (const std::optional<Message> &message = timeline->replyTarget()) {
            QString author;
            if (!selfId.isEmpty() && message->senderId == selfId)
                author = QStringLiteral("Вы");
            else if (directory)
                if (const auto user = directory->user(message->senderId))
                    author = user->title();
            target = {{QStringLiteral("messageId"), message->id},
                      {QStringLiteral("author"), author},
                      {QStringLiteral("text"), message->content.display()}};
        }
    }
    // Compared by content: the same reply gives true again once the directory has learned its
    // author's title.
    if (target == m_value)
        return false;
    m_value = std::move(target);
    return true;
}

} // namespace velmorix
