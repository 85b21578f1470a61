/*
 * Carries one invite link from offer() through the preview to join() and the move to the joined
 * workspace, emitting changed() as the state moves. The pending token ties the steps together:
 * when a request to the API ends, the code checks that the inbox still exists and the token is
 * still pending, and otherwise drops the late answer. A successful join is the exception, since
 * the move follows even when the link is no longer current.
 */
#include "invite_inbox.h"

#include "core/async.h"
#include "core/console.h"
#include "features/workspace/data/invite_links.h"

#include <QPointer>
#include <QUuid>

#include <array>
#include <utility>

namespace velmorix {
namespace {

const std::array<std::pair<InviteInboxPhase, const char16_t *>, 7> phaseNames{{
    {InviteInboxPhase::idle, u"idle"},
    {InviteInboxPhase::previewing, u"previewing"},
    {InviteInboxPhase::ready, u"ready"},
    {InviteInboxPhase::needsSignIn, u"needsSignIn"},
    {InviteInboxPhase::joining, u"joining"},
    {InviteInboxPhase::invalid, u"invalid"},
    {InviteInboxPhase::failed, u"failed"},
}};

} // namespace

QString toWire(InviteInboxPhase phase) {
    for (const auto &[known, name] : phaseNames) {
        if (known == phase)
            return QString::fromUtf16(name);
    }
    return QStringLiteral("idle");
}

InviteInbox::InviteInbox(WorkspaceInvitesApi *api, WorkspaceAdopter adopt, TokenGetter token,
                         QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_adopt(std::move(adopt))
    , m_token(std::move(token)) {
}

InviteInbox::~InviteInbox() {
    dispose();
}

void InviteInbox::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

QCoro::Task<void> InviteInbox::offer(QString token) {
    if (m_disposed)
        co_return;
    ++m_offers;
    m_shown = true;
    // A new offer is a new command, so the id kept for repeating an earlier join must not carry
    // over.
    m_commandId.reset();
    m_error.reset();
    if (!isWellFormedInviteToken(token)) {
        // A broken link: the sheet says so, and the token goes nowhere.
        m_pending.reset();
        m_preview.reset();
        m_phase = InviteInboxPhase::invalid;
        notify();
        co_return;
    }
    m_pending = std::move(token);
    co_await describe();
}

QCoro::Task<void> InviteInbox::describe() {
    if (!m_pending || m_disposed)
        co_return;
    const QString token = *m_pending;
    m_phase = InviteInboxPhase::previewing;
    notify();
    QPointer<InviteInbox> self(this);
    try {
        auto call = m_api->preview(token);
        InvitePreview preview = co_await std::move(call);
        // The pointer has to be tested first: isCurrent() reads a member, and the inbox may have
        // been destroyed during the wait.
        if (!self || !isCurrent(token))
            co_return;
        m_preview = std::move(preview);
        m_phase = m_token() ? InviteInboxPhase::ready : InviteInboxPhase::needsSignIn;
    } catch (const InviteInvalidException &) {
        if (!self || !isCurrent(token))
            co_return;
        m_phase = InviteInboxPhase::invalid;
    } catch (const WorkspaceInvitesException &error) {
        if (!self || !isCurrent(token))
            co_return;
        m_error = error.message();
        m_phase = InviteInboxPhase::failed;
    }
    notify();
}

QCoro::Task<void> InviteInbox::resume() {
    if (!m_pending || m_phase != InviteInboxPhase::needsSignIn || m_disposed)
        co_return;
    m_shown = true;
    co_await describe();
}

QCoro::Task<void> InviteInbox::join() {
    if (!m_pending || m_phase == InviteInboxPhase::joining || m_disposed)
        co_return;
    const auto session = m_token();
    if (!session) {
        m_phase = InviteInboxPhase::needsSignIn;
        notify();
        co_return;
    }
    // The id is made once and kept while the outcome is in doubt, so a repeated join sends the
    // same command rather than a second one.
    if (!m_commandId)
        m_commandId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString link = *m_pending;
    const QString commandId = *m_commandId;
    const std::uint64_t offers = m_offers;
    m_phase = InviteInboxPhase::joining;
    m_error.reset();
    notify();
    QPointer<InviteInbox> self(this);
    std::optional<InviteAcceptance> joined;
    try {
        auto call = m_api->accept(commandId, *session, link);
        joined = co_await std::move(call);
    } catch (const InviteInvalidException &) {
        if (!self || !isCurrent(link))
            co_return;
        // With the token dropped, a further join() returns at once; only a new offer starts again.
        m_pending.reset();
        m_commandId.reset();
        m_phase = InviteInboxPhase::invalid;
        notify();
        co_return;
    } catch (const WorkspaceInvitesException &error) {
        if (!self || !isCurrent(link))
            co_return;
        // Without a code the server may have joined: the next join repeats the command.
        if (error.code())
            m_commandId.reset();
        m_error = error.message();
        m_phase = InviteInboxPhase::failed;
        notify();
        co_return;
    }
    // isCurrent() is not demanded here: the server has already accepted the join, so the move goes
    // ahead even after dismiss() or a newer offer.
    if (!self)
        co_return;
    const bool current = isCurrent(link);
    if (current) {
        m_pending.reset();
        m_commandId.reset();
    }
    std::exception_ptr adoptFailure;
    try {
        auto adopt = m_adopt(joined->workspaceId);
        co_await std::move(adopt);
    } catch (...) {
        adoptFailure = std::current_exception();
    }
    if (adoptFailure) {
        // The join itself succeeded: the sheet closes as after a move.
        consoleLine(QStringLiteral("[invite] could not move to the workspace: ") +
                    describeFailure(adoptFailure));
    }
    if (!self)
        co_return;
    // A link offered twice has the same token, so the counter must match too. A join begun at
    // count 1 leaves phase and preview alone if a second offer has made it 2 meanwhile.
    if (current && offers == m_offers) {
        m_phase = InviteInboxPhase::idle;
        m_preview.reset();
    }
    notify();
}

// Hides the sheet but keeps the token and the phase, which resume() needs to show it again after
// the sign-in.
void InviteInbox::standAside() {
    if (!m_pending || m_phase != InviteInboxPhase::needsSignIn)
        return;
    m_shown = false;
    notify();
}

void InviteInbox::dismiss() {
    if (m_phase == InviteInboxPhase::idle && !m_pending)
        return;
    // Raising the counter and dropping the token makes running requests stale, so their answers do
    // not change the cleared state.
    ++m_offers;
    m_pending.reset();
    m_commandId.reset();
    m_preview.reset();
    m_error.reset();
    m_shown = false;
    m_phase = InviteInboxPhase::idle;
    notify();
}

// No signal is sent from here on, and with the token gone late answers fail isCurrent().
void InviteInbox::dispose() {
    m_disposed = true;
    m_pending.reset();
    m_commandId.reset();
}

} // namespace velmorix
