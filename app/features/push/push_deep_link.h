#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace velmorix {

// Where a tapped push notification leads: a chat, at a message, in a
// workspace.
struct PushDeepLink {
    QString chatId;
    std::optional<QString> messageId;
    std::optional<QString> workspaceId;

    friend bool operator==(const PushDeepLink &, const PushDeepLink &) = default;

    // "PushDeepLink(chat: c1, message: -)"
    [[nodiscard]] QString toString() const;

    // "velmorix://chats/<chat id>" or "velmorix://chats/<chat id>/messages/<message id>",
    // ids in UUID form. None for anything else.
    [[nodiscard]] static std::optional<PushDeepLink> parse(const QString &text);
    [[nodiscard]] static std::optional<PushDeepLink> fromUri(const QUrl &uri);
};

} // namespace velmorix
