#pragma once

#include "core/instant.h"
#include "features/outbox/domain/outbox_state.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace velmorix {

// One column value as SQLite hands it back: null, integer, real, text or blob.
using OutboxCell = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;

// One operation as read back from the outbox table; immutable.
struct DurableOutboxOperation {
    QString operationId;
    OutboxKind kind = OutboxKind::message;
    std::optional<QString> resourceId;
    std::optional<QString> legacyIdentity;
    QString accountSubject;
    QString workspaceId;
    std::int64_t accountGeneration = 0;
    std::optional<QString> chatId;
    std::optional<std::int64_t> enqueueOrdinal;
    QString payload;
    std::int64_t payloadVersion = 0;
    QString fingerprint;
    std::int64_t fingerprintVersion = 0;
    OutboxState state = OutboxState::queued;
    std::int64_t attempt = 0;
    std::optional<Instant> nextAttemptAt;
    std::optional<QString> leaseOwner;
    std::optional<Instant> leaseExpiresAt;
    std::optional<QString> lastFailureCode;
    std::optional<QString> lastFailureMessage;
    std::optional<bool> lastFailureRetryable;
    std::optional<double> progress;
    std::optional<QString> resultJson;
    Instant createdAt{};
    Instant updatedAt{};

    // The table's columns in the order `fromRow` reads them.
    static constexpr int columnCount = 25;
    static const char *const selectColumns;

    // Decodes the cells of `selectColumns`. A cell of the wrong type, an
    // unknown kind or state, or a wrong cell count raises FormatException: no
    // row is skipped silently.
    [[nodiscard]] static DurableOutboxOperation fromRow(std::span<const OutboxCell> cells);

    friend bool operator==(const DurableOutboxOperation &,
                           const DurableOutboxOperation &) = default;
};

} // namespace velmorix
