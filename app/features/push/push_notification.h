#pragma once

#include "push_deep_link.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmorix {

// One push message as the application reads it.
struct PushNotification {
    QString chatId;
    QString messageId;
    // Always carries a message id.
    PushDeepLink deepLink;
    bool mentioned = false;
    // The unread count the server wants on the icon.
    std::optional<int> badge;

    // "PushNotification(chat: c, message: m, mentioned: false, badge: -)"
    [[nodiscard]] QString toString() const;

    // None unless "chatId" and "messageId" are non-empty texts.
    [[nodiscard]] static std::optional<PushNotification> fromData(const QVariantMap &data);
};

} // namespace velmorix
