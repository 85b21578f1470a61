#pragma once

#include "core/instant.h"

#include <QByteArray>
#include <QString>

namespace velmorix::test {

// The media server's access token: an HS256 JWT whose claims name the issuer
// (the API key), the user, the display name, the validity window and the
// grant to one room.
struct MediaGrant {
    QString apiKey;
    QByteArray secret;
    QString userId;
    QString name;
    QString room;
    Instant notBefore;
    Instant expiresAt;
};

[[nodiscard]] QString signMediaToken(const MediaGrant &grant);

} // namespace velmorix::test
