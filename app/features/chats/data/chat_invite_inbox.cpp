/*
 * Takes one invite token from offer to an accepted group. The attempt method sends the token and
 * turns each handled outcome into a phase; resume, chooseHome and retry enter it again, each only
 * from the phases it belongs to. The generation rises with every new offer that is taken up, every
 * dismissal and the disposal, so an answer to an older attempt is recognised and dropped. An
 * accepted group is then published for a limited time, until it is opened, dismissed or timed out.
 */
#include "chat_invite_inbox.h"

#include "core/async.h"
#include "core/console.h"
#include "features/workspace/data/invite_links.h"

#include <QPointer>
#include <QUuid>
#include <QVariantMap>

#include <array>
#include <utility>

namespace velmorix {
namespace {

// A new phase needs a row here and a larger array size; without a row toWire reports it as idle.
const std::array<std::pair<ChatInvitePhase, const char16_t *>, 7> phaseNames{{
    {ChatInvitePhase::idle, u"idle"},
    {ChatInvitePhase::needsSignIn, u"needsSignIn"},
    {ChatInvitePhase::accepting, u"accepting"},
    {ChatInvitePhase::chooseHome, u"chooseHome"},
    {ChatInvitePhase::createWorkspace, u"createWorkspace"},
    {ChatInvitePhase::invalid, u"invalid"},
    {ChatInvitePhase::failed, u"failed"},
}};

} // namespace

QString toWire(ChatInvitePhase phase) {
    for (const auto &[known, name] : phaseNames) {
        if (known == phase)
            return QString::fromUtf16(name);
    }
    return QStringLiteral("idle");
}

ChatInviteInbox::ChatInviteInbox(ChatInvitesApi *api, WorkspacesReader workspaces,
                                 GroupAdopter adopt, TokenGetter token,
                                 std::chrono::milliseconds openWindow, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_readWorkspaces(std::move(workspaces))
    , m_adopt(std::move(adopt))
    , m_token(std::move(token)) {
    m_openTimer.setSingleShot(true);
    m_openTimer.setInterval(openWindow);
    connect(&m_openTimer, &QTimer::timeout, this, &ChatInviteInbox::clearChatToOpen);
}

ChatInviteInbox::~ChatInviteInbox() {
    dispose();
}

void ChatInviteInbox::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

QVariantList ChatInviteInbox::workspaceList() const {
    QVariantList list;
    for (const OwnWorkspace &workspace : m_workspaces)
        list.append(QVariantMap{{QStringLiteral("id"), workspace.id},
                                {QStringLiteral("name"), workspace.name}});
    return list;
}

QCoro::Task<void> ChatInviteInbox::offer(QString token) {
    if (m_disposed)
        co_return;
    // The same link arriving twice while it is accepted causes one request.
    if (m_pending == token && m_phase == ChatInvitePhase::accepting)
        co_return;
    // Raised before the token is checked, so even a broken link cancels the attempt in progress.
    // The command id goes too, since it belongs to the link before.
    ++m_generation;
    m_commandId.reset();
    m_home.reset();
    m_error.reset();
    m_workspaces.clear();
    m_shown = true;
    if (!isWellFormedInviteToken(token)) {
        // A broken link: the sheet says so, and the token goes nowhere.
        m_pending.reset();
        m_phase = ChatInvitePhase::invalid;
        notify();
        co_return;
    }
    m_pending = std::move(token);
    co_await attempt(std::nullopt);
}

QCoro::Task<void> ChatInviteInbox::attempt(std::optional<QString> home) {
    if (!m_pending || m_disposed)
        co_return;
    const auto session = m_token();
    // The token stays pending, which is what lets resume continue after the sign-in.
    if (!session) {
        m_phase = ChatInvitePhase::needsSignIn;
        notify();
        co_return;
    }
    // An id is still set here only after a failure without a code, and is then sent again. The
    // other handled outcomes clear it, so the next attempt is a new command.
    if (!m_commandId)
        m_commandId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A dismissal or another offer can change the members while the request runs, so the attempt
    // works on its own copies.
    const std::uint64_t generation = m_generation;
    const QString commandId = *m_commandId;
    const QString link = *m_pending;
    // Kept so that retry repeats the request with the same home.
    m_home = home;
    m_phase = ChatInvitePhase::accepting;
    m_error.reset();
    notify();
    QPointer<ChatInviteInbox> self(this);
    ChatInviteOutcome outcome;
    try {
        auto call = m_api->accept(commandId, home, *session, link);
        outcome = co_await std::move(call);
    } catch (const InviteInvalidException &) {
        if (!self || generation != m_generation)
            co_return;
        m_pending.reset();
        m_commandId.reset();
        m_phase = ChatInvitePhase::invalid;
        notify();
        co_return;
    } catch (const WorkspaceInvitesException &error) {
        if (!self || generation != m_generation)
            co_return;
        // Without a code the server may have accepted: a retry repeats the command.
        if (error.code())
            m_commandId.reset();
        m_error = error.message();
        m_phase = ChatInvitePhase::failed;
        notify();
        co_return;
    }
    if (!self || generation != m_generation)
        co_return;
    if (const auto *accepted = std::get_if<ChatInviteAccepted>(&outcome)) {
        // The invite is spent once accepted. Clearing it before the adoption keeps resume from
        // sending it a second time.
        m_pending.reset();
        m_commandId.reset();
        m_home.reset();
        std::exception_ptr adoptFailure;
        try {
            auto adopt = m_adopt(*accepted);
            co_await std::move(adopt);
        } catch (...) {
            adoptFailure = std::current_exception();
        }
        // Failing to bring the group into view is only logged: the acceptance stands, and the chat
        // is still published below.
        if (adoptFailure) {
            consoleLine(QStringLiteral("[chat-invite] could not move to the group: ") +
                        describeFailure(adoptFailure));
        }
        // The adoption is a second wait, so the invite may have been dismissed or replaced since
        // the last check.
        if (!self || generation != m_generation)
            co_return;
        publishChatToOpen(accepted->chatId, accepted->alreadyMember);
        m_phase = ChatInvitePhase::idle;
        m_shown = false;
        notify();
    } else if (std::holds_alternative<ChatInviteChooseHome>(outcome)) {
        // The answer with a chosen home goes out as a new command, while the pending token stays.
        m_commandId.reset();
        m_workspaces = m_readWorkspaces ? m_readWorkspaces() : std::vector<OwnWorkspace>{};
        m_phase = ChatInvitePhase::chooseHome;
        notify();
    } else {
        m_commandId.reset();
        m_phase = ChatInvitePhase::createWorkspace;
        notify();
    }
}

void ChatInviteInbox::publishChatToOpen(const QString &chatId, bool alreadyMember) {
    m_alreadyMember = alreadyMember;
    m_chatToOpen = chatId;
    // Starting a running timer restarts it, so a second group gets the full window.
    m_openTimer.start();
    if (!m_disposed)
        Q_EMIT chatToOpenChanged();
}

void ChatInviteInbox::clearChatToOpen() {
    m_openTimer.stop();
    if (!m_chatToOpen)
        return;
    m_chatToOpen.reset();
    if (!m_disposed)
        Q_EMIT chatToOpenChanged();
}

QCoro::Task<void> ChatInviteInbox::resume(bool signedInWithWorkspace) {
    if (!m_pending || m_disposed)
        co_return;
    const bool waitingForSignIn = m_phase == ChatInvitePhase::needsSignIn;
    // The creation of a workspace is awaited only once the sheet has stood aside. In that state
    // resume(true) tries again and resume(false) does nothing; while the sheet is shown neither
    // does.
    const bool waitingForWorkspace =
        m_phase == ChatInvitePhase::createWorkspace && !m_shown && signedInWithWorkspace;
    if (!waitingForSignIn && !waitingForWorkspace)
        co_return;
    m_shown = true;
    co_await attempt(std::nullopt);
}

QCoro::Task<void> ChatInviteInbox::chooseHome(QString workspaceId) {
    // An attempt under way has left this phase, so a second choice is ignored.
    if (m_phase != ChatInvitePhase::chooseHome || m_disposed)
        co_return;
    co_await attempt(std::move(workspaceId));
}

QCoro::Task<void> ChatInviteInbox::retry() {
    if (m_phase != ChatInvitePhase::failed || m_disposed)
        co_return;
    co_await attempt(m_home);
}

void ChatInviteInbox::standAside() {
    if (!m_pending)
        return;
    // Only the sheet is hidden; the token and the phase remain for resume.
    m_shown = false;
    notify();
}

void ChatInviteInbox::dismiss() {
    if (m_disposed)
        return;
    ++m_generation;
    clearChatToOpen();
    // Both tests are needed: during the adoption no token is pending, yet the phase is still
    // accepting and has to be reset.
    if (m_phase == ChatInvitePhase::idle && !m_pending)
        return;
    m_pending.reset();
    m_commandId.reset();
    m_home.reset();
    m_error.reset();
    m_workspaces.clear();
    m_shown = false;
    m_phase = ChatInvitePhase::idle;
    notify();
}

void ChatInviteInbox::chatOpened(const QString &chatId) {
    // Opening some other chat leaves the published one waiting.
    if (m_chatToOpen == chatId)
        clearChatToOpen();
}

void ChatInviteInbox::dispose() {
    // Set first, so nothing below can signal. The destructor calls this again, which does no harm
    // to an inbox already disposed.
    m_disposed = true;
    ++m_generation;
    m_openTimer.stop();
    m_pending.reset();
    m_commandId.reset();
}

} // namespace velmorix
