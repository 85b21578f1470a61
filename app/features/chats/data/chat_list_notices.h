#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace velmorix {

enum class ChatDepartureReason { removed, deleted, moved, unavailable };

// "ChatDepartureReason.removed"
[[nodiscard]] QString toText(ChatDepartureReason reason);

// The user lost a chat other than a direct chat, and why.
struct ChatDeparture {
    QString chatId;
    QString title;
    ChatDepartureReason reason = ChatDepartureReason::unavailable;
    std::optional<QString> hostWorkspaceName;

    bool operator==(const ChatDeparture &) const = default;
    // "ChatDeparture(<chat>, ChatDepartureReason.removed)"
    [[nodiscard]] QString toString() const;
};

// A chat moved to another workspace.
struct ChatMove {
    QString chatId;
    QString workspaceId;

    bool operator==(const ChatMove &) const = default;
    // "ChatMove(<chat> → <workspace>)"
    [[nodiscard]] QString toString() const;
};

} // namespace velmorix

Q_DECLARE_METATYPE(velmorix::ChatDeparture)
Q_DECLARE_METATYPE(velmorix::ChatMove)
