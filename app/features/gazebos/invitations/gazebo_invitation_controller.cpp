/*
 * Trades an invitation for a ticket and a place in the call, and creates invitations for other
 * users. An accept fetches the ticket, hands it to the stage function together with a refresh
 * callback, and only then asks the call controller to join or switch. Progress lives in sets and
 * hashes keyed by invitation, recipient or intent, which the query methods read after changed().
 * Both accept and send copy the generation counter before they wait; clear() and dispose() raise
 * it, so a late answer sees that it is stale and leaves the newer state alone.
 */
#include "gazebo_invitation_controller.h"

#include "features/gazebos/data/gazebos_api.h"
#include "features/gazebos/data/gazebos_api_exception.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

const QString sessionExpired = u"Сессия истекла"_s;
const QString joinFailed = u"Не удалось подключиться к беседке"_s;

// Every phase except idle and failed counts as running, so a call that is still being set up also
// needs a confirmed switch.
bool running(GazeboCallPhase phase) {
    return phase != GazeboCallPhase::idle && phase != GazeboCallPhase::failed;
}

} // namespace

GazeboInvitationController::GazeboInvitationController(GazebosApi *api, TokenGetter token,
                                                       GazeboCallController *call,
                                                       StageTicket stage, IdGenerator ids,
                                                       QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_token(std::move(token))
    , m_call(call)
    , m_stage(std::move(stage))
    , m_ids(std::move(ids)) {
    // An empty generator is replaced here, which lets commandIdFor call m_ids without a check.
    if (!m_ids)
        m_ids = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
}

GazeboInvitationController::~GazeboInvitationController() = default;

bool GazeboInvitationController::isBusy(const QString &invitationId) const {
    return m_busy.contains(invitationId);
}

bool GazeboInvitationController::isAccepted(const QString &invitationId) const {
    return m_accepted.contains(invitationId);
}

std::optional<QString> GazeboInvitationController::error(const QString &invitationId) const {
    const auto it = m_errors.constFind(invitationId);
    return it == m_errors.cend() ? std::nullopt : std::optional<QString>(*it);
}

bool GazeboInvitationController::isSending(const QString &recipientId) const {
    return m_sending.contains(recipientId);
}

// Both the gazebo and the phase must match: a joined gazebo whose call has not reached connected
// gives false, while one that is reconnecting still counts as being inside.
bool GazeboInvitationController::isInInvitedGazebo(const QString &gazeboId) const {
    if (!m_call)
        return false;
    const auto &joined = m_call->state().joinedGazebo;
    const GazeboCallPhase phase = m_call->phase();
    return joined && joined->id() == gazeboId &&
           (phase == GazeboCallPhase::connected || phase == GazeboCallPhase::reconnecting);
}

// Made the first time an intent needs one and kept until it succeeds, so
// every retry carries the same id.
QString GazeboInvitationController::commandIdFor(const QString &intentKey) {
    // Accepts use keys such as "accept:42" and sends use "gazeboId:recipientId", so both kinds
    // share one hash.
    auto it = m_commandIds.find(intentKey);
    if (it == m_commandIds.end())
        it = m_commandIds.insert(intentKey, m_ids());
    return *it;
}

// Ends a running accept: the error is stored and the busy mark dropped before the single signal,
// so listeners never see a failed invitation that is still busy.
void GazeboInvitationController::fail(const QString &invitationId, const QString &text) {
    m_errors.insert(invitationId, text);
    m_busy.remove(invitationId);
    notify();
}

void GazeboInvitationController::notify() {
    if (!m_disposed)
        Q_EMIT changed();
}

QCoro::Task<bool> GazeboInvitationController::accept(GazeboInvitationMessage invitation,
                                                     bool switchConfirmed) {
    const QString id = invitation.invitationId;
    const QString gazeboId = invitation.gazeboId;
    if (m_disposed || !m_call)
        co_return false;
    // A second accept while the first one waits sends no request; it only reports whether the user
    // is already inside.
    if (m_busy.contains(id))
        co_return isInInvitedGazebo(gazeboId);
    // The accepted mark outlives the call itself. If the user has since left, it is dropped and
    // the accept runs again from the start.
    if (m_accepted.contains(id)) {
        if (isInInvitedGazebo(gazeboId))
            co_return true;
        m_accepted.remove(id);
    }
    const std::optional<Gazebo> current = m_call->state().joinedGazebo;
    if (isInInvitedGazebo(gazeboId)) {
        m_accepted.insert(id);
        notify();
        co_return true;
    }
    // Without confirmation a running call is left untouched and the message names the gazebo to
    // finish first. This comes before the token check and the request, so no ticket is fetched for
    // a refused switch.
    if (current && running(m_call->phase()) && !switchConfirmed) {
        m_errors.insert(id, u"Сначала завершите «"_s + current->title() +
                                u"», затем подключитесь к приглашению"_s);
        notify();
        co_return false;
    }
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token) {
        m_errors.insert(id, sessionExpired);
        notify();
        co_return false;
    }
    // Both counters are read before the first wait: the generation detects clear() and dispose(),
    // the selection detects that the call controller moved elsewhere in the meantime.
    const std::uint64_t generation = m_generation;
    const int selection = m_call->state().selectionGeneration;
    m_busy.insert(id);
    m_errors.remove(id);
    notify();

    const QString commandId = commandIdFor(u"accept:"_s + id);
    // The controller can be destroyed during any co_await, so after each one members are reached
    // through this pointer and only once it has been tested.
    QPointer<GazeboInvitationController> self(this);
    std::optional<QString> failure;
    try {
        auto request = m_api->invitationTicket(commandId, id, *token);
        GazeboTicket ticket = co_await std::move(request);
        if (!self || self->stale(generation))
            co_return false;
        // The switch was confirmed for the call as it stood before the request. If the selection
        // went from 3 to 4 while waiting, the ticket is not staged and the user has to confirm
        // again.
        if (!self->m_call || self->m_call->state().selectionGeneration != selection) {
            self->fail(id, u"Состояние вызова изменилось. Подтвердите подключение ещё раз"_s);
            co_return false;
        }
        const Gazebo target = ticket.gazebo;
        GazeboInvitationAdmission admission;
        admission.ticket = std::move(ticket);
        // The callback captures the command id by value, so it repeats the same command even after
        // a successful accept has removed that id from m_commandIds.
        admission.refresh = [self, id, commandId, generation] {
            return refreshTicket(self, id, commandId, generation);
        };
        if (self->m_stage)
            self->m_stage(std::move(admission));
        GazeboCallController *call = self->m_call;
        // `current` dates from before the request but the phase is read now, so a call that ended
        // in the meantime leads to a join instead of a switch.
        if (!current || !running(call->phase())) {
            auto join = call->join(target, call->state().microphonePreferenceEnabled);
            co_await std::move(join);
        } else {
            auto move = call->switchTo(target);
            co_await std::move(move);
        }
        if (!self || self->stale(generation))
            co_return false;
        // Finishing the join or switch without an exception is not taken as success; the call
        // state must show the ticket's gazebo as joined. Removing the command id makes a later
        // accept start a new command.
        if (self->isInInvitedGazebo(target.id())) {
            self->m_accepted.insert(id);
            self->m_commandIds.remove(u"accept:"_s + id);
            self->m_busy.remove(id);
            self->notify();
            co_return true;
        }
        failure = joinFailed;
    } catch (const GazebosApiException &e) {
        // An error without a code matches neither string and falls through to the exception's own
        // message.
        const std::optional<QString> &code = e.code();
        failure = code == u"gazebo_invitation_inactive"_s ? u"Приглашение больше не действует"_s
                  : code == u"gazebo_capacity_reached"_s ? u"В беседке нет свободных мест"_s
                                                         : e.message();
    } catch (...) {
        failure = joinFailed;
    }
    // The command id stays: the next accept of this invitation repeats it.
    if (self && !self->stale(generation))
        self->fail(id, *failure);
    co_return false;
}

QCoro::Task<GazeboTicket>
GazeboInvitationController::refreshTicket(QPointer<GazeboInvitationController> self,
                                          QString invitationId, QString commandId,
                                          std::uint64_t generation) {
    // Runs whenever the staged callback is invoked, possibly long after accept has returned, so it
    // tests the owner again and asks for a current token. A cleared or disposed controller and a
    // missing token both end in the session exception.
    if (!self || self->stale(generation))
        throw GazebosSessionInvalidException::instance();
    const std::optional<QString> token = self->m_token ? self->m_token() : std::nullopt;
    if (!token)
        throw GazebosSessionInvalidException::instance();
    auto request = self->m_api->invitationTicket(commandId, invitationId, *token);
    GazeboTicket ticket = co_await std::move(request);
    co_return ticket;
}

QCoro::Task<bool> GazeboInvitationController::send(QString gazeboId, QString recipientId) {
    // Sending is limited per recipient, not per gazebo: while one invitation to a user is under
    // way, another to the same user returns false even for a different gazebo.
    if (m_disposed || m_sending.contains(recipientId))
        co_return false;
    const std::optional<QString> token = m_token ? m_token() : std::nullopt;
    if (!token)
        co_return false;
    const std::uint64_t generation = m_generation;
    const QString intent = gazeboId + u':' + recipientId;
    const QString commandId = commandIdFor(intent);
    m_sending.insert(recipientId);
    notify();

    QPointer<GazeboInvitationController> self(this);
    // An unexpected exception is held until the sending mark is gone; rethrowing it at once would
    // leave the recipient marked as sending.
    std::exception_ptr unexpected;
    bool created = false;
    try {
        auto request = m_api->createInvitation(commandId, gazeboId, recipientId, *token);
        co_await std::move(request);
        created = true;
    } catch (const GazebosApiException &) {
        // The command id stays for the next try.
    } catch (...) {
        unexpected = std::current_exception();
    }
    // After clear() the same recipient may already have a new send running, so a stale one must
    // not remove its mark or command id.
    if (self && !self->stale(generation)) {
        if (created)
            self->m_commandIds.remove(intent);
        self->m_sending.remove(recipientId);
        self->notify();
    }
    if (unexpected)
        std::rethrow_exception(unexpected);
    // Checked once more because a listener of changed() may have cleared or destroyed the
    // controller during notify().
    co_return created &&self && !self->stale(generation);
}

// The counter rises before the sets are emptied. An accept started at generation 0 finds 1 when it
// resumes and returns false without storing an error.
void GazeboInvitationController::clear() {
    ++m_generation;
    m_busy.clear();
    m_accepted.clear();
    m_errors.clear();
    m_commandIds.clear();
    m_sending.clear();
    notify();
}

// Unlike clear(), this is final and silent: the flag makes accept and send return false at once,
// and a second call does nothing.
void GazeboInvitationController::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_generation;
    m_busy.clear();
    m_accepted.clear();
    m_errors.clear();
    m_commandIds.clear();
    m_sending.clear();
}

} // namespace velmorix
