/*
 * Turns one row of the outbox table into a DurableOutboxOperation or raises FormatException. The
 * select list, the name table and the numbered reads in fromRow share one column order, so a
 * column added or moved in one must change in all three, together with columnCount. fromRow checks
 * the cell count first, then reads the cells by position through Reader, which tests their types,
 * and hands the kind and state texts to their parsers.
 */
#include "durable_outbox_operation.h"

#include "core/errors.h"

#include <string>

namespace velmorix {

// A position in this list is the index fromRow reads: kind stands second, so it arrives as cell 1.
const char *const DurableOutboxOperation::selectColumns =
    "operation_id, kind, resource_id, legacy_identity, account_subject, workspace_id, "
    "account_generation, chat_id, enqueue_ordinal, payload, payload_version, fingerprint, "
    "fingerprint_version, state, attempt, next_attempt_at, lease_owner, lease_expires_at, "
    "last_failure_code, last_failure_message, last_failure_retryable, progress, created_at, "
    "updated_at, result_json";

namespace {

// Used only to name the column in an error: a null in cell 4 gives "outbox row: account_subject is
// not text".
constexpr const char *columnNames[] = {
    "operation_id",
    "kind",
    "resource_id",
    "legacy_identity",
    "account_subject",
    "workspace_id",
    "account_generation",
    "chat_id",
    "enqueue_ordinal",
    "payload",
    "payload_version",
    "fingerprint",
    "fingerprint_version",
    "state",
    "attempt",
    "next_attempt_at",
    "lease_owner",
    "lease_expires_at",
    "last_failure_code",
    "last_failure_message",
    "last_failure_retryable",
    "progress",
    "created_at",
    "updated_at",
    "result_json",
};

// Holds a view of the cells, not a copy, so they must outlive it. Indexes are not checked here;
// the count check in fromRow keeps them in range.
class Reader {
public:
    explicit Reader(std::span<const OutboxCell> cells)
        : m_cells(cells) {}

    QString text(int column) const {
        if (const auto *value = std::get_if<QString>(&m_cells[column]))
            return *value;
        fail(column, "text");
    }
    // Only null counts as absent. A value of another type still fails in text(), so an integer in
    // chat_id raises instead of reading as empty.
    std::optional<QString> optionalText(int column) const {
        if (std::holds_alternative<std::monostate>(m_cells[column]))
            return std::nullopt;
        return text(column);
    }
    std::int64_t integer(int column) const {
        if (const auto *value = std::get_if<std::int64_t>(&m_cells[column]))
            return *value;
        fail(column, "an integer");
    }
    std::optional<std::int64_t> optionalInteger(int column) const {
        if (std::holds_alternative<std::monostate>(m_cells[column]))
            return std::nullopt;
        return integer(column);
    }
    // Takes integers as well as reals, so a whole number is accepted in either form: 1 and 1.0
    // both read as 1.0.
    std::optional<double> optionalNumber(int column) const {
        const auto &cell = m_cells[column];
        if (std::holds_alternative<std::monostate>(cell))
            return std::nullopt;
        if (const auto *value = std::get_if<std::int64_t>(&cell))
            return double(*value);
        if (const auto *value = std::get_if<double>(&cell))
            return *value;
        fail(column, "a number");
    }
    // A time column with anything but an integer in the instant range reads
    // as absent.
    std::optional<Instant> looseTime(int column) const {
        if (const auto *value = std::get_if<std::int64_t>(&m_cells[column]))
            return checkedFromEpochMillis(*value);
        return std::nullopt;
    }
    // The strict counterpart of looseTime: a cell that is no integer fails inside integer(), an
    // integer out of range fails here.
    Instant time(int column) const {
        if (const auto instant = checkedFromEpochMillis(integer(column)))
            return *instant;
        fail(column, "a time in range");
    }

private:
    // Being noreturn lets the readers above end in this call without returning a value.
    [[noreturn]] static void fail(int column, const char *expected) {
        throw FormatException(std::string("outbox row: ") + columnNames[column] + " is not " +
                              expected);
    }

    std::span<const OutboxCell> m_cells;
};

} // namespace

DurableOutboxOperation DurableOutboxOperation::fromRow(std::span<const OutboxCell> cells) {
    if (cells.size() != std::size_t(columnCount))
        throw FormatException("outbox row has " + std::to_string(cells.size()) + " columns");
    const Reader r(cells);
    DurableOutboxOperation op;
    op.operationId = r.text(0);
    op.kind = parseOutboxKind(r.text(1));
    op.resourceId = r.optionalText(2);
    op.legacyIdentity = r.optionalText(3);
    op.accountSubject = r.text(4);
    op.workspaceId = r.text(5);
    op.accountGeneration = r.integer(6);
    op.chatId = r.optionalText(7);
    op.enqueueOrdinal = r.optionalInteger(8);
    op.payload = r.text(9);
    op.payloadVersion = r.integer(10);
    op.fingerprint = r.text(11);
    op.fingerprintVersion = r.integer(12);
    op.state = parseOutboxState(r.text(13));
    op.attempt = r.integer(14);
    // A damaged due time or lease expiry reads as absent and the row survives, while created_at
    // and updated_at below must be valid.
    op.nextAttemptAt = r.looseTime(15);
    op.leaseOwner = r.optionalText(16);
    op.leaseExpiresAt = r.looseTime(17);
    op.lastFailureCode = r.optionalText(18);
    op.lastFailureMessage = r.optionalText(19);
    // Null leaves the field empty; a number other than 1 reads as false, so 0 and 2 give the same
    // result.
    if (const auto retryable = r.optionalNumber(20))
        op.lastFailureRetryable = *retryable == 1.0;
    op.progress = r.optionalNumber(21);
    op.createdAt = r.time(22);
    op.updatedAt = r.time(23);
    op.resultJson = r.optionalText(24);
    return op;
}

} // namespace velmorix
