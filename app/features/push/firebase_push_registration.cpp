/*
 * Keeps this device's push token registered with the server while a session is active. start
 * stores the session and workspace getters and asks for a token; that token, or one from the
 * refresh signal, goes through registerToken, which skips recent repeats and passes the rest to
 * sendRegistration. Work under way is shared through m_obtain and m_send, and a failure arms a
 * timer that runs the whole path again. The object may be destroyed during a co_await, so its
 * members are touched afterwards only behind a QPointer guard.
 */
#include "firebase_push_registration.h"

#include "push_device_api.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

// A getter that stop has cleared and a getter that returns an empty string both read as absent.
std::optional<QString> present(const FirebasePushRegistration::Getter &getter) {
    std::optional<QString> value = getter ? getter() : std::nullopt;
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

} // namespace

FirebasePushRegistration::FirebasePushRegistration(std::shared_ptr<PushDeviceApi> api,
                                                   std::shared_ptr<FirebasePushTokenSource> tokens,
                                                   PreferencesPushDeviceStorage storage,
                                                   Clock clock, DelayedCallFactory timers,
                                                   QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_tokens(std::move(tokens))
    , m_storage(storage)
    , m_clock(std::move(clock))
    , m_timers(std::move(timers)) {
}

FirebasePushRegistration::~FirebasePushRegistration() = default;

// A repeated call while started only replaces the getters and asks for the token again. After
// stop, the next call reads the device id and connects the refresh signal anew.
QCoro::Task<void> FirebasePushRegistration::start(Getter sessionToken, Getter workspaceId) {
    m_sessionToken = std::move(sessionToken);
    m_workspaceId = std::move(workspaceId);
    if (!m_started) {
        m_started = true;
        m_deviceId = m_storage.readOrCreateDeviceId();
        m_refresh = connect(m_tokens.get(), &FirebasePushTokenSource::tokenRefreshed, this,
                            [this](const QString &token) {
                                fireAndForget(registerToken(token), u"push token refresh"_s);
                            });
    }
    co_await obtainAndRegister();
}

QCoro::Task<void> FirebasePushRegistration::stop(std::optional<QString> sessionToken,
                                                 std::optional<QString> workspaceId,
                                                 bool unregister) {
    // Cleared before the co_await below: a send still in flight then neither records its result
    // nor arms a retry when it returns, unless start has run again by then.
    m_started = false;
    m_sessionToken = nullptr;
    m_workspaceId = nullptr;
    m_retry.reset();
    m_lastToken.reset();
    m_lastRegisteredAt.reset();
    disconnect(m_refresh);
    // The stored getters are already gone here, so unregistering depends on the values the caller
    // passed in.
    if (!unregister || !sessionToken || !workspaceId || workspaceId->isEmpty() ||
        m_deviceId.isEmpty())
        co_return;
    // The local copy keeps the API object alive until the call ends, even if this object is
    // destroyed first.
    const std::shared_ptr<PushDeviceApi> api = m_api;
    try {
        co_await api->unregister(m_deviceId, *sessionToken, *workspaceId);
    } catch (...) {
        // The registration dies with the session on the server anyway.
    }
}

// Without a session token, stop returns before its network call, so this only clears the local
// state.
void FirebasePushRegistration::dispose() {
    fireAndForget(stop(std::nullopt, std::nullopt), u"push registration stop"_s);
}

QCoro::Task<void> FirebasePushRegistration::obtainAndRegister() {
    if (!m_started)
        co_return;
    // A request is already running: wait for it instead of starting a second one. The copy stays
    // valid when the first caller resets m_obtain.
    if (m_obtain) {
        const SharedResult<void> running = m_obtain->result;
        co_await running;
        co_return;
    }
    QPointer<FirebasePushRegistration> guard(this);
    const quint64 id = ++m_nextFlight;
    const SharedResult<void> flight = SharedResult<void>::start(requestAndRegister());
    // A request that finished without suspending is not stored, so m_obtain only ever receives one
    // that others can still join.
    if (!flight.isFinished())
        m_obtain = Flight{id, flight};
    std::exception_ptr failure;
    try {
        co_await flight;
    } catch (...) {
        failure = std::current_exception();
    }
    // The id keeps a caller that resumes late from clearing a newer request in the same slot. The
    // failure is rethrown only after this, so an error cannot leave a finished request behind.
    if (guard && m_obtain && m_obtain->id == id)
        m_obtain.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> FirebasePushRegistration::requestAndRegister() {
    if (!m_started)
        co_return;
    QPointer<FirebasePushRegistration> guard(this);
    const std::shared_ptr<FirebasePushTokenSource> tokens = m_tokens;
    bool failed = false;
    try {
        const std::optional<QString> token = co_await tokens->requestToken();
        // A missing or empty token is not a failure: no retry is armed here, and registration
        // waits for a refresh signal or another start.
        if (guard && token && !token->isEmpty())
            co_await registerToken(*token);
    } catch (...) {
        failed = true;
    }
    if (failed && guard)
        armRetry();
}

bool FirebasePushRegistration::recentlyRegistered(const QString &token) const {
    if (!m_lastToken || *m_lastToken != token || !m_lastRegisteredAt)
        return false;
    const Micros age = m_clock() - *m_lastRegisteredAt;
    // A clock set back says nothing about the registration's age.
    return age >= Micros::zero() && age < registrationLifetime;
}

QCoro::Task<void> FirebasePushRegistration::registerToken(QString token) {
    if (recentlyRegistered(token))
        co_return;
    QPointer<FirebasePushRegistration> guard(this);
    // Waits for the send in progress whatever its token, then checks again: if it has just
    // registered this token, nothing is left to do.
    if (m_send) {
        const SharedResult<void> running = m_send->result;
        co_await running;
        if (!guard || recentlyRegistered(token))
            co_return;
    }
    // Read after the wait, so a session or workspace that changed in the meantime is the one used.
    const std::optional<QString> sessionToken = present(m_sessionToken);
    const std::optional<QString> workspaceId = present(m_workspaceId);
    if (!m_started || !sessionToken || !workspaceId || m_deviceId.isEmpty())
        co_return;
    // Several callers may have waited for the same earlier send. The first to resume may have
    // started a new one, which the others join if their token is the same.
    if (m_send && m_send->token == token) {
        const SharedResult<void> running = m_send->result;
        co_await running;
        co_return;
    }
    const quint64 id = ++m_nextFlight;
    const SharedResult<void> send =
        SharedResult<void>::start(sendRegistration(m_deviceId, *sessionToken, token, *workspaceId));
    if (!send.isFinished())
        m_send = Send{id, token, send};
    co_await send;
    if (guard && m_send && m_send->id == id)
        m_send.reset();
}

QCoro::Task<void> FirebasePushRegistration::sendRegistration(QString deviceId, QString sessionToken,
                                                             QString token, QString workspaceId) {
    QPointer<FirebasePushRegistration> guard(this);
    const std::shared_ptr<PushDeviceApi> api = m_api;
    bool failed = false;
    try {
        co_await api->registerDevice(deviceId, sessionToken, token, workspaceId);
    } catch (...) {
        failed = true;
    }
    // The guard is tested first because m_started belongs to an object that may be gone.
    if (!guard || !m_started)
        co_return;
    if (failed) {
        armRetry();
        co_return;
    }
    // A registration made under a session that has since changed is not
    // remembered, so the next attempt sends again.
    if (present(m_sessionToken) == sessionToken) {
        m_lastToken = token;
        m_lastRegisteredAt = m_clock();
    }
}

// Replaces a pending retry, so at most one is armed. If the retry itself fails, the reset may
// destroy the timer whose callback led here, which DelayedCall permits.
void FirebasePushRegistration::armRetry() {
    m_retry.reset();
    QPointer<FirebasePushRegistration> guard(this);
    // The retry starts again from the token request, not from the failed send, so it picks up a
    // token that has changed since.
    m_retry = m_timers(retryDelay, [guard] {
        if (guard)
            fireAndForget(guard->obtainAndRegister(), u"push registration retry"_s);
    });
}

} // namespace velmorix
