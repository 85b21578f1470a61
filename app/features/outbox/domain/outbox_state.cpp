/*
 * Converts outbox kinds and states to their stored and display texts, parses the stored ones back,
 * and decides which guarded state changes are allowed. For states, one table serves writing,
 * parsing and display. canTransitionTo tries the rules common to both kinds first and then looks
 * the pair up in the list of the given kind.
 */
#include "outbox_state.h"

#include "core/errors.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

struct StateName {
    OutboxState state;
    QStringView stored;
    QStringView name;
};

// Rows must follow the enum's declaration order with none left out, because entry() uses the enum
// value as the index: retryWait has the value 10 and must be the eleventh row.
constexpr std::array<StateName, 14> stateNames{{
    {OutboxState::queued, u"queued", u"queued"},
    {OutboxState::waitingAttachments, u"waiting_attachments", u"waitingAttachments"},
    {OutboxState::ready, u"ready", u"ready"},
    {OutboxState::sending, u"sending", u"sending"},
    {OutboxState::sent, u"sent", u"sent"},
    {OutboxState::granting, u"granting", u"granting"},
    {OutboxState::uploading, u"uploading", u"uploading"},
    {OutboxState::completing, u"completing", u"completing"},
    {OutboxState::processing, u"processing", u"processing"},
    {OutboxState::consumed, u"consumed", u"consumed"},
    {OutboxState::retryWait, u"retry_wait", u"retryWait"},
    {OutboxState::permanentFailure, u"permanent_failure", u"permanentFailure"},
    {OutboxState::cancelRequested, u"cancel_requested", u"cancelRequested"},
    {OutboxState::cancelled, u"cancelled", u"cancelled"},
}};

const StateName &entry(OutboxState state) {
    return stateNames[std::size_t(state)];
}

using S = OutboxState;
using Pair = std::pair<OutboxState, OutboxState>;

// Lists only the ordinary forward steps; cancelling, retryWait and permanentFailure are decided
// before the lookup. A message may skip waitingAttachments, and after a retry wait it goes
// straight to sending, not back to ready.
constexpr std::array<Pair, 6> messagePairs{{
    {S::queued, S::waitingAttachments},
    {S::queued, S::ready},
    {S::waitingAttachments, S::ready},
    {S::ready, S::sending},
    {S::retryWait, S::sending},
    {S::sending, S::sent},
}};

// Granting has three ways forward, so an attachment can skip the upload or become ready at once.
// After a retry wait it starts again at granting, whichever step it had reached.
constexpr std::array<Pair, 9> attachmentPairs{{
    {S::queued, S::granting},
    {S::retryWait, S::granting},
    {S::granting, S::uploading},
    {S::granting, S::processing},
    {S::granting, S::ready},
    {S::uploading, S::completing},
    {S::completing, S::processing},
    {S::processing, S::ready},
    {S::ready, S::consumed},
}};

template<std::size_t N> bool contains(const std::array<Pair, N> &pairs, Pair pair) {
    for (const auto &p : pairs) {
        if (p == pair)
            return true;
    }
    return false;
}

} // namespace

QString persisted(OutboxKind kind) {
    return kind == OutboxKind::message ? u"message"_s : u"attachment"_s;
}

QString persisted(OutboxState state) {
    return entry(state).stored.toString();
}

OutboxKind parseOutboxKind(QStringView text) {
    if (text == u"message")
        return OutboxKind::message;
    if (text == u"attachment")
        return OutboxKind::attachment;
    throw FormatException("unknown outbox kind: " + text.toString().toStdString());
}

OutboxState parseOutboxState(QStringView text) {
    for (const auto &name : stateNames) {
        if (name.stored == text)
            return name.state;
    }
    throw FormatException("unknown outbox state: " + text.toString().toStdString());
}

QString textForm(OutboxKind kind) {
    return u"OutboxKind."_s + persisted(kind);
}

QString textForm(OutboxState state) {
    return u"OutboxState."_s + entry(state).name.toString();
}

// The kind matters only for the final lookup: queued to ready is allowed for a message and refused
// for an attachment. Terminal states match no shared rule and start no listed pair, so every move
// out of them is refused.
bool OutboxStateRules::canTransitionTo(OutboxState from, OutboxState next, OutboxKind kind) {
    if (next == S::cancelRequested && !isTerminal(from))
        return true;
    // The only way into cancelled, which neither pair list contains.
    if (from == S::cancelRequested && next == S::cancelled)
        return true;
    // A state without a lease cannot enter retryWait, except retryWait itself, so a waiting
    // operation can be given a new due time.
    if (next == S::retryWait && (isActive(from) || from == S::retryWait))
        return true;
    // permanentFailure is not terminal: cancelRequested may still follow it, but retryWait may
    // not.
    if (next == S::permanentFailure && !isTerminal(from))
        return true;
    return kind == OutboxKind::message ? contains(messagePairs, {from, next})
                                       : contains(attachmentPairs, {from, next});
}

} // namespace velmorix
