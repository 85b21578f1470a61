#pragma once

#include "features/messages/data/timeline_store.h"
#include "features/users/data/user_directory_store.h"

#include <QString>
#include <QVariantMap>

namespace velmorix {

// The message the composer answers, as the conversation shows it above the
// composer: {messageId, author, text}, empty without one.
class ConversationReplyTarget final {
public:
    // Reads the timeline's reply target again; true when what it shows
    // changed. Without a timeline there is none.
    bool refresh(const TimelineStore *timeline, const QString &selfId,
                 const UserDirectoryStore *directory);
    [[nodiscard]] const QVariantMap &value() const { return m_value; }

private:
    QVariantMap m_value;
};

} // namespace velmorix
