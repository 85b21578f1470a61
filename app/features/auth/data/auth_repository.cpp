/*
 * Drives the authentication state of the app: restore loads a stored session, confirmSession asks
 * the server for its context, renew replaces the token before it runs out, and adopt takes in the
 * result of a sign-in. m_session is the session in use, m_state is what listeners see, and set
 * publishes a change. A coroutine here can outlive this object or the session it began with, so
 * before an answer is applied the code rechecks a QPointer and that the token is still the same. A
 * session is ended through clearLocalSession first, and Unauthenticated is published after it.
 */
#include "auth_repository.h"

#include "core/diagnostics/caught_failure.h"
#include "core/ui/startup_trace.h"

#include <QPointer>
#include <QSettings>

namespace velmorix {

using namespace Qt::StringLiterals;
namespace {

using namespace std::chrono_literals;

constexpr Micros renewalRetryDelay = 60s;
constexpr Micros firstConfirmRetryDelay = 1s;
constexpr Micros maxConfirmRetryDelay = 30s;

// Null when the state holds another alternative. The pointer aims into the state itself, so it
// must not be used after the next set.
template<typename T> const T *stateAs(const AuthState &state) {
    return std::get_if<T>(&state);
}

} // namespace

// The Google provider is a child of this object and is freed with it. The factory is called twice,
// so renewal and confirmation retry each have a timer of their own.
AuthRepository::AuthRepository(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_clock(dependencies.clock)
    , m_authApi(dependencies.http, dependencies.baseUrl, dependencies.clock)
    , m_credentialsApi(dependencies.http, dependencies.baseUrl, dependencies.clock)
    , m_google(new NativeGoogleIdentityProvider(std::move(dependencies.google), this))
    , m_secureStorage(
          std::make_shared<SecureSessionStorage>(dependencies.secureStore, dependencies.settings))
    , m_preferences(dependencies.settings)
    , m_renewalTimer(dependencies.timers())
    , m_confirmRetryTimer(dependencies.timers())
    , m_confirmRetryDelay(firstConfirmRetryDelay) {
}

AuthRepository::~AuthRepository() = default;

std::optional<QString> AuthRepository::knownUserId() const {
    // A context confirmed by the server wins over the stored account, which may come from an
    // earlier run.
    if (const auto *authenticated = stateAs<Authenticated>(m_state);
        authenticated && authenticated->context)
        return authenticated->context->user.id;
    if (m_storedAccount)
        return m_storedAccount->userId;
    return std::nullopt;
}

void AuthRepository::set(AuthState next) {
    // Callers often build next from a pointer into m_state; taken by value, it is complete before
    // the old state is overwritten.
    m_state = std::move(next);
    // Depends on the order of the alternatives in AuthState: any but the first puts the retry
    // delay back to one second.
    if (m_state.index() != 0)
        m_confirmRetryDelay = firstConfirmRetryDelay;
    // After dispose the state still changes, but silently.
    if (!m_disposed)
        Q_EMIT changed();
}

// Without an active workspace, the memberships whose workspace awaits deletion are carried along;
// without a context that list stays empty.
AuthState AuthRepository::stateFor(const Session &session,
                                   const std::optional<SessionContext> &context) const {
    if (context && context->hasWorkspace)
        return Authenticated{session, context};
    WorkspaceMissing missing{session, {}};
    if (context)
        for (const auto &membership : context->memberships)
            if (membership.workspace.state == WorkspaceState::pendingDeletion)
                missing.pendingMemberships.push_back(membership);
    return missing;
}

// Tells whether an answer still counts. If a confirmation was asked with token A and a renewal has
// since put token B in place, the answer for A is dropped.
bool AuthRepository::stillHolding(const Session &captured) const {
    return m_session && m_session->token() == captured.token();
}

QCoro::Task<void> AuthRepository::restore() {
    QPointer<AuthRepository> self(this);
    // onLifecycleChanged ignores every event until this is set, and again after dispose.
    m_observingLifecycle = true;
    std::optional<Session> stored;
    bool readFailed = false;
    try {
        stored = co_await m_secureStorage->readSession();
    } catch (const SecureStoreException &) {
        readFailed = true;
    } catch (const PreferencesException &) {
        readFailed = true;
    } catch (const std::exception &) {
        // Whatever else goes wrong with the stored entry, start-up ends.
        readFailed = true;
    }
    if (!self)
        co_return;
    // A key store that cannot be read must not keep the start-up screen up
    // for good: the user signs in again.
    if (readFailed || !stored) {
        set(Unauthenticated{});
        co_return;
    }
    // An expired entry is wiped without asking the server. The reason given makes sessionExpiring
    // true while the teardown callback runs.
    if (stored->isExpired(m_clock())) {
        co_await clearLocalSession(SessionEnd::expired);
        if (self)
            set(Unauthenticated{});
        co_return;
    }
    // In place before the notice, so that listeners see what is being
    // confirmed.
    m_storedAccount = m_preferences.readAccount();
    // A workspace chosen through preferWorkspace before this point wins over the stored one.
    if (!m_preferred && m_storedAccount)
        m_preferred = m_storedAccount->workspaceId;
    m_session = stored;
    set(AuthUnknown{});

    // The renewal is awaited first, so that the confirmation below goes out with the new token.
    // Run side by side, the confirmation could come back for a token already replaced and be
    // thrown away.
    if (stored->shouldRenewNow(m_clock())) {
        co_await renew();
        if (!self)
            co_return;
    } else {
        scheduleRenewal(*stored);
    }
    // The renewal may have ended the session on a 401, and then there is nothing left to confirm.
    if (m_session && !std::holds_alternative<Unauthenticated>(m_state))
        co_await confirmSession();
}

QCoro::Task<void> AuthRepository::confirmSession() {
    if (!m_session)
        co_return;
    QPointer<AuthRepository> self(this);
    // A copy, because m_session may be replaced or reset while the request is out.
    const Session captured = *m_session;
    std::optional<SessionContext> context;
    // C++ allows no co_await inside a catch handler, so the handlers only note the outcome and the
    // work follows after them.
    enum class Failure { none, expired, other } failure = Failure::none;
    startupMark("session confirmation asked");
    try {
        context = co_await m_authApi.sessionContext(captured.token(), m_preferred);
    } catch (const AuthSessionExpiredException &) {
        failure = Failure::expired;
    } catch (...) {
        failure = Failure::other;
    }
    startupMark("session confirmation answered");
    // This covers failures too: a 401 for an old token must not end the session that replaced it.
    if (!self || !stillHolding(captured))
        co_return;
    if (failure == Failure::expired) {
        co_await endSessionLocally();
        co_return;
    }
    // In a settled state the failure changes nothing, and the last known context stays in use.
    if (failure == Failure::other) {
        // Nothing else confirms a session stuck at start-up; try again.
        if (std::holds_alternative<AuthUnknown>(m_state))
            scheduleConfirmRetry();
        co_return;
    }
    m_confirmRetryTimer->stop();
    // Returns before the account is written, so m_preferred and the stored account keep their
    // values while no workspace is active.
    if (!context || !context->hasWorkspace) {
        set(stateFor(captured, context));
        co_return;
    }
    // WorkspaceMissing hands on its own session, while AuthUnknown takes the captured one. If the
    // state is none of the three, nothing is published.
    if (const auto *authenticated = stateAs<Authenticated>(m_state))
        set(authenticated->withContext(*context));
    else if (const auto *missing = stateAs<WorkspaceMissing>(m_state))
        set(Authenticated{missing->session, context});
    else if (std::holds_alternative<AuthUnknown>(m_state))
        set(Authenticated{captured, context});

    // The server has the last word: its workspace replaces the preferred one even if another was
    // asked for.
    m_preferred = context->workspace.id;
    const StoredAccount account{context->workspace.id, context->user.id};
    try {
        m_preferences.writeAccount(account);
        // Reached only when the write did not throw.
        m_storedAccount = account;
    } catch (const PreferencesException &) {
        // The next confirmation writes it again.
    }
}

QCoro::Task<void> AuthRepository::renew() {
    // The timer, a resume and restore may ask at about the same time. While a renewal runs they
    // all wait for that one, so a single request is out; a finished one is replaced by a fresh
    // start.
    if (!m_renewal.isValid() || m_renewal.isFinished())
        m_renewal = SharedResult<void>::start(renewOnce());
    // The awaited copy lives in this coroutine's frame, not in a member of an object that may be
    // destroyed meanwhile.
    const SharedResult<void> flight = m_renewal;
    co_await flight;
}

QCoro::Task<void> AuthRepository::renewOnce() {
    if (!m_session)
        co_return;
    QPointer<AuthRepository> self(this);
    const Session captured = *m_session;
    std::optional<Session> renewed;
    bool expired = false;
    try {
        renewed = co_await m_authApi.renew(captured.token());
    } catch (const AuthSessionExpiredException &) {
        expired = true;
    } catch (...) {
        // Any other failure keeps the session: the renewal is tried again
        // below.
    }
    if (!self || !stillHolding(captured))
        co_return;
    if (renewed) {
        // persist makes the renewed token the current one, so the check after it compares with
        // renewed and no longer with captured.
        co_await persist(*renewed);
        if (!self || !stillHolding(*renewed))
            co_return;
        // AuthUnknown is left alone: a renewal proves the token but says nothing of the workspace,
        // which confirmSession has to settle.
        if (const auto *authenticated = stateAs<Authenticated>(m_state))
            set(Authenticated{*renewed, authenticated->context});
        else if (const auto *missing = stateAs<WorkspaceMissing>(m_state))
            // Still no workspace: the user belongs on onboarding, not home.
            set(WorkspaceMissing{*renewed, missing->pendingMemberships});
        co_return;
    }
    if (expired) {
        co_await endSessionLocally();
        co_return;
    }
    // Close to expiry scheduleRenewal would come out at a zero delay and repeat a failing request
    // without pause, hence the fixed 60 seconds.
    if (m_session && m_session->needsRenewal(m_clock()))
        scheduleRenewalIn(renewalRetryDelay);
    else if (m_session)
        scheduleRenewal(*m_session);
}

QCoro::Task<void> AuthRepository::persist(Session next) {
    QPointer<AuthRepository> self(this);
    // Replaced before the write suspends, so an answer that arrives for the old token in the
    // meantime fails stillHolding.
    m_session = next;
    try {
        co_await m_secureStorage->writeSession(next);
    } catch (const SecureStoreException &) {
        // Kept for this run only; nothing goes to disk in clear.
    } catch (const PreferencesException &) {
        // The entry is written, but an earlier sign-out's mark to clear it
        // stays: the next start removes it and asks to sign in again.
        recordCaughtFailure(u"auth.session_write_failed"_s, std::current_exception());
    }
    // A sign-out during the write must not find the renewal timer armed again.
    if (self && stillHolding(next))
        scheduleRenewal(next);
}

QCoro::Task<void> AuthRepository::adopt(SignedInSession signedIn) {
    QPointer<AuthRepository> self(this);
    co_await persist(signedIn.session);
    if (!self || !stillHolding(signedIn.session))
        co_return;
    set(stateFor(signedIn.session, signedIn.context));
    // The state above comes from the sign-in answer; this asks the server for the context and,
    // when it has a workspace, records it as the stored account.
    co_await confirmSession();
}

// Publishes no state itself. Callers set Unauthenticated once it returns, when the token, timers
// and account are gone.
QCoro::Task<void> AuthRepository::clearLocalSession(SessionEnd why) {
    QPointer<AuthRepository> self(this);
    if (m_endSession) {
        // Holds the reason just while the callback runs, which is the time sessionExpiring is
        // meant to be asked.
        m_ending = why;
        try {
            co_await m_endSession();
        } catch (...) {
            // The teardown is best effort; the session ends regardless.
        }
        if (!self)
            co_return;
        m_ending = SessionEnd::none;
    }
    // Both timers stop before the next suspension, so neither fires for a session that is being
    // wiped.
    m_renewalTimer->stop();
    m_confirmRetryTimer->stop();
    // From here on stillHolding fails for every answer still pending, even before the storage is
    // cleared.
    m_session.reset();
    try {
        co_await m_secureStorage->clearSession();
    } catch (...) {
        // Marked for deletion at the next start; the user is signed out now.
    }
    if (!self)
        co_return;
    m_storedAccount.reset();
    // Otherwise the next sign-in would ask for the workspace of the previous account.
    m_preferred.reset();
}

QCoro::Task<void> AuthRepository::endSessionLocally() {
    QPointer<AuthRepository> self(this);
    co_await clearLocalSession(SessionEnd::expired);
    if (self)
        set(Unauthenticated{});
}

// With a margin of 10 minutes, a session with 15 minutes left would wait 5, and one with 8 left
// would wait zero instead of a negative time.
void AuthRepository::scheduleRenewal(const Session &session) {
    scheduleRenewalIn(
        std::max(session.remaining(m_clock()) - Session::renewalMargin, Micros::zero()));
}

void AuthRepository::scheduleRenewalIn(Micros delay) {
    if (m_disposed)
        return;
    QPointer<AuthRepository> self(this);
    // Calls renew and not renewOnce, so the timer joins a renewal that is already running.
    m_renewalTimer->start(delay, [self] {
        if (self)
            fireAndForget(self->renew(), u"auth renewal"_s);
    });
}

void AuthRepository::scheduleConfirmRetry() {
    if (m_disposed)
        return;
    QPointer<AuthRepository> self(this);
    m_confirmRetryTimer->start(m_confirmRetryDelay, [self] {
        if (self)
            fireAndForget(self->confirmSession(), u"auth confirmation"_s);
    });
    // Doubled after use, so the waits run 1, 2, 4, 8, 16, 30 seconds and then stay at 30.
    m_confirmRetryDelay = std::min(m_confirmRetryDelay * 2, maxConfirmRetryDelay);
}

QCoro::Task<void> AuthRepository::revalidate() {
    if (m_session)
        co_await confirmSession();
}

// Takes nothing away by itself: the server is asked again, and its answer moves the state.
QCoro::Task<void> AuthRepository::revokeWorkspaceAccess() {
    if (std::holds_alternative<Authenticated>(m_state))
        co_await confirmSession();
}

QCoro::Task<bool> AuthRepository::preferWorkspace(QString workspaceId) {
    if (workspaceId.isEmpty())
        co_return false;
    // Kept even when the method then returns false, so the next confirmation asks for this
    // workspace.
    m_preferred = workspaceId;
    const auto *authenticated = stateAs<Authenticated>(m_state);
    if (!authenticated || !authenticated->context)
        co_return false;
    const SessionContext &context = *authenticated->context;
    if (context.workspace.id == workspaceId)
        co_return false;
    // Switches without a request, using the memberships of the last context. An id that is not
    // among them changes no state.
    const WorkspaceMembership *match = nullptr;
    for (const auto &membership : context.memberships)
        if (membership.workspace.id == workspaceId)
            match = &membership;
    if (!match)
        co_return false;
    // Copied first because set replaces the state that context, authenticated and match point
    // into; none of them may be used after it.
    const QString userId = context.user.id;
    set(authenticated->withContext(context.activeIn(*match)));
    try {
        m_preferences.writeAccount(StoredAccount{workspaceId, userId});
    } catch (const PreferencesException &) {
        // The next confirmation writes the account again.
    }
    co_return true;
}

QCoro::Task<void> AuthRepository::signOut() {
    QPointer<AuthRepository> self(this);
    // Taken before the wipe empties m_session. The server is told last, so a slow or failing
    // logout request does not hold up the local sign-out.
    const std::optional<QString> token =
        m_session ? std::optional<QString>(m_session->token()) : std::nullopt;
    co_await clearLocalSession(SessionEnd::byPerson);
    if (!self)
        co_return;
    set(Unauthenticated{});
    if (!token)
        co_return;
    try {
        co_await m_authApi.logout(*token);
    } catch (...) {
        // Best effort: the local session is gone already.
    }
}

QCoro::Task<void> AuthRepository::deleteAccount() {
    if (!m_session)
        co_return;
    QPointer<AuthRepository> self(this);
    const QString token = m_session->token();
    if (m_deviceUnregister) {
        try {
            co_await m_deviceUnregister(token);
        } catch (...) {
            // Best effort: the account and its devices are deleted on the server
            // anyway.
        }
        if (!self)
            co_return;
    }
    // Not caught on purpose of order: if the server refuses, the exception reaches the caller
    // before anything local is wiped, and the user stays signed in.
    co_await m_credentialsApi.deleteAccount(token);
    if (!self)
        co_return;
    co_await clearLocalSession(SessionEnd::byPerson);
    if (self)
        set(Unauthenticated{});
}

void AuthRepository::onLifecycleChanged(LifecycleState lifecycleState) {
    if (!m_observingLifecycle || m_disposed || lifecycleState != LifecycleState::resumed ||
        !m_session)
        return;
    // Timers may fire late or not at all while an app is suspended, so expiry and renewal are
    // worked out afresh from the clock.
    const Instant now = m_clock();
    if (m_session->isExpired(now)) {
        fireAndForget(endSessionLocally(), u"auth expiry"_s);
        return;
    }
    if (m_session->shouldRenewNow(now))
        fireAndForget(renew(), u"auth renewal"_s);
    else
        scheduleRenewal(*m_session);
    // Brings a waiting retry forward instead of sitting out up to 30 seconds. With no active timer
    // no retry is waiting, for instance because a confirmation is already out.
    if (std::holds_alternative<AuthUnknown>(m_state) && m_confirmRetryTimer->isActive()) {
        m_confirmRetryTimer->stop();
        fireAndForget(confirmSession(), u"auth confirmation"_s);
    }
}

void AuthRepository::dispose() {
    // Requests already out run on, but with this flag they can neither arm a timer nor emit
    // changed.
    m_disposed = true;
    m_observingLifecycle = false;
    m_renewalTimer->stop();
    m_confirmRetryTimer->stop();
    m_google->cancel();
    disconnect(this, &AuthRepository::changed, nullptr, nullptr);
}

// This call and the four after it come before any session exists: they only forward to the
// credentials API and touch no state here.
QCoro::Task<EmailStart> AuthRepository::startEmail(QString email) {
    return m_credentialsApi.startEmail(std::move(email));
}

QCoro::Task<OtpChallenge> AuthRepository::resendOtp(QString challengeId) {
    return m_credentialsApi.resendOtp(std::move(challengeId));
}

QCoro::Task<RegistrationProof> AuthRepository::verifyOtp(QString challengeId, QString code) {
    return m_credentialsApi.verifyOtp(std::move(challengeId), std::move(code));
}

QCoro::Task<OtpChallenge> AuthRepository::forgotPassword(QString email) {
    return m_credentialsApi.forgotPassword(std::move(email));
}

QCoro::Task<OtpChallenge> AuthRepository::resendPasswordCode(QString challengeId) {
    return m_credentialsApi.resendPasswordCode(std::move(challengeId));
}

QCoro::Task<void> AuthRepository::completeRegistration(QString displayName, QString password,
                                                       QString registrationToken) {
    QPointer<AuthRepository> self(this);
    // A failure goes to the caller as it is and leaves the current session untouched, since
    // nothing is stored before adopt.
    SignedInSession signedIn = co_await m_credentialsApi.completeRegistration(
        std::move(displayName), std::move(password), std::move(registrationToken));
    if (self)
        co_await adopt(std::move(signedIn));
}

QCoro::Task<void> AuthRepository::signInWithPassword(QString email, QString password) {
    QPointer<AuthRepository> self(this);
    SignedInSession signedIn =
        co_await m_credentialsApi.signInWithPassword(std::move(email), std::move(password));
    if (self)
        co_await adopt(std::move(signedIn));
}

QCoro::Task<void> AuthRepository::resetPassword(QString challengeId, QString code,
                                                QString password) {
    QPointer<AuthRepository> self(this);
    // A successful reset brings a session with it, so the user is signed in without typing the new
    // password again.
    SignedInSession signedIn = co_await m_credentialsApi.resetPassword(
        std::move(challengeId), std::move(code), std::move(password));
    if (self)
        co_await adopt(std::move(signedIn));
}

QCoro::Task<bool> AuthRepository::signInWithGoogle() {
    QPointer<AuthRepository> self(this);
    const std::optional<QString> idToken = co_await m_google->authenticate();
    // Decided before the credentials request, so a cancelled dialog sends nothing to the server.
    if (!self || !idToken)
        co_return false;
    SignedInSession signedIn = co_await m_credentialsApi.signInWithGoogle(*idToken);
    if (!self)
        co_return false;
    co_await adopt(std::move(signedIn));
    // Says that the server accepted the sign-in; the confirmation inside adopt may still have
    // ended the session.
    co_return true;
}

QCoro::Task<void> AuthRepository::changePassword(QString currentPassword, QString newPassword) {
    if (!m_session)
        throw CredentialsException(u"Сессия истекла. Войдите снова."_s);
    // Only the token is needed: a password change does not replace the session held here.
    const QString token = m_session->token();
    co_await m_credentialsApi.changePassword(std::move(currentPassword), std::move(newPassword),
                                             token);
}

} // namespace velmorix
