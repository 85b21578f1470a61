#pragma once

#include "core/instant.h"
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velmorix {

// A bot of the workspace: an account outside programs use with a credential.
struct BotRecord {
    QString id;
    QString name;
    QStringList scopes;
    std::optional<Instant> revokedAt;

    // Required: `id` and `name` as text and `scopes` as an array of texts; a
    // `revokedAt` that is neither null nor an ISO-8601 time is a format error.
    [[nodiscard]] static BotRecord fromJson(const Json &object);
};

// A new bot and its credential token, shown to the user once. The token
// never appears in a text form.
struct CreatedBot {
    BotRecord bot;
    QString token;

    // "CreatedBot(<id>)"
    [[nodiscard]] QString toString() const;
};

} // namespace velmorix
