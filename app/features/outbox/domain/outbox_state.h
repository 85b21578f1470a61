#pragma once

#include <QString>
#include <QStringView>

namespace velmorix {

enum class OutboxKind { message, attachment };

// Declaration order matters: parsing takes the first match.
enum class OutboxState {
    queued,
    waitingAttachments,
    ready,
    sending,
    sent,
    granting,
    uploading,
    completing,
    processing,
    consumed,
    retryWait,
    permanentFailure,
    cancelRequested,
    cancelled,
};

// Stored spellings: the name, with the two-word states in snake case.
[[nodiscard]] QString persisted(OutboxKind kind);
[[nodiscard]] QString persisted(OutboxState state);

// Exact, case-sensitive reads of the stored spellings; anything else raises
// FormatException.
[[nodiscard]] OutboxKind parseOutboxKind(QStringView text);
[[nodiscard]] OutboxState parseOutboxState(QStringView text);

// "OutboxKind.message", "OutboxState.retryWait".
[[nodiscard]] QString textForm(OutboxKind kind);
[[nodiscard]] QString textForm(OutboxState state);

namespace OutboxStateRules {

// The states that carry a lease.
[[nodiscard]] constexpr bool isActive(OutboxState state) {
    switch (state) {
    case OutboxState::sending:
    case OutboxState::granting:
    case OutboxState::uploading:
    case OutboxState::completing:
    case OutboxState::processing:
        return true;
    default:
        return false;
    }
}

// Nothing leaves these; cancelling them does nothing.
[[nodiscard]] constexpr bool isTerminal(OutboxState state) {
    return state == OutboxState::sent || state == OutboxState::consumed ||
           state == OutboxState::cancelled;
}

// Whether a guarded transition may move an operation of `kind` from `from` to
// `next`. Claims, recovery, retry, cancel and moves set states under their
// own preconditions and do not consult this.
[[nodiscard]] bool canTransitionTo(OutboxState from, OutboxState next, OutboxKind kind);

} // namespace OutboxStateRules

} // namespace velmorix
