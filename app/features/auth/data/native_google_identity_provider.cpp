/*
 * Signs a user in through the browser and trades the result for an ID token. authenticate() checks
 * the configuration, opens a loopback listener, sends the user to the authorization page and
 * suspends on an Attempt. The redirect, the time limit or cancel() settles that Attempt, which
 * queues the coroutine's resumption; the coroutine then checks the answer and posts the code to
 * the token endpoint. m_current names the attempt that cancel() can reach, while the coroutine
 * holds its own reference. The provider may be destroyed during a wait, so the code after one
 * relies on locals and a QPointer check.
 */
#include "native_google_identity_provider.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/net/transport.h"
#include "features/auth/domain/auth_exception.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QOAuthHttpServerReplyHandler>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <coroutine>

namespace velmorix {

using namespace Qt::StringLiterals;
namespace {

const QString failedMessage = u"Не удалось войти через Google"_s;

CredentialsException signInFailure(const QString &code) {
    return CredentialsException(failedMessage, std::nullopt, std::nullopt,
                                u"GoogleSignIn failed ("_s + code + u')');
}

// Used for conditions met before the browser wait begins; once a redirect has arrived,
// signInFailure() is used instead. The user reads the same text either way, and only the code in
// the last argument tells the cases apart.
CredentialsException platformFailure(const QString &code) {
    return CredentialsException(failedMessage, std::nullopt, std::nullopt,
                                u"GoogleSignIn platform failure ("_s + code + u')');
}

// Unpadded base64url yields 43 characters for 32 bytes and 86 for 64, the latter within the 43 to
// 128 that PKCE allows for a verifier.
QString randomUrlSafe(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return QString::fromLatin1(
        data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Hashes the verifier's ASCII characters, not the random bytes behind them, and encodes the raw
// 32-byte digest rather than its hex form, as S256 requires.
QString pkceChallenge(const QString &verifier) {
    const QByteArray digest =
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// Nothing is validated here: an empty client id or a bad endpoint is reported by initialise() at
// the first sign-in.
GoogleSignInConfig GoogleSignInConfig::fromBuild() {
    GoogleSignInConfig config;
    config.clientId = QStringLiteral(VELMORIX_GOOGLE_CLIENT_ID);
    config.serverClientId = QStringLiteral(VELMORIX_GOOGLE_SERVER_CLIENT_ID);
    config.clientSecret = QStringLiteral(VELMORIX_GOOGLE_CLIENT_SECRET);
    config.authorizationEndpoint = QUrl(QStringLiteral(VELMORIX_GOOGLE_AUTHORIZATION_ENDPOINT));
    config.tokenEndpoint = QUrl(QStringLiteral(VELMORIX_GOOGLE_TOKEN_ENDPOINT));
    config.openBrowser = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return config;
}

// One browser round trip. It ends once: with the redirect's query, cancelled
// or timed out; the waiting coroutine resumes from the event loop.
struct NativeGoogleIdentityProvider::Attempt {
    enum class Outcome { pending, redirected, cancelled };

    Outcome outcome = Outcome::pending;
    QVariantMap values;
    // Null until the coroutine suspends and again once its resumption is queued, so it is resumed
    // at most once.
    std::coroutine_handle<> waiter;
    std::unique_ptr<QOAuthHttpServerReplyHandler> loopback;
    std::unique_ptr<QTimer> timer;

    // The first outcome wins: a cancel that comes after the redirect changes nothing.
    void finish(Outcome result, QVariantMap received = {}) {
        if (outcome != Outcome::pending)
            return;
        outcome = result;
        values = std::move(received);
        if (timer)
            timer->stop();
        // The handler is inside its own signal here; close and free it later.
        if (loopback) {
            // Disconnecting first keeps further callbacks out while the handler awaits deletion;
            // release() then leaves the event loop as its sole owner.
            loopback->disconnect();
            loopback->close();
            loopback.release()->deleteLater();
        }
        // Queued so that the coroutine never runs inside the handler's signal, cancel() or the
        // provider's destructor. With no waiter yet, await_ready() sees the outcome instead.
        if (const auto handle = std::exchange(waiter, nullptr))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    struct Awaiter {
        std::shared_ptr<Attempt> attempt;
        bool await_ready() const noexcept { return attempt->outcome != Outcome::pending; }
        void await_suspend(std::coroutine_handle<> h) { attempt->waiter = h; }
        void await_resume() const noexcept {}
    };
};

NativeGoogleIdentityProvider::NativeGoogleIdentityProvider(GoogleSignInConfig config,
                                                           QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_network(new QNetworkAccessManager(this)) {
    // A 3xx answer to the token request is not followed, so it ends as a status other than 200.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// The waiting coroutine resumes only after the provider is gone, finds its QPointer null and
// answers none.
NativeGoogleIdentityProvider::~NativeGoogleIdentityProvider() {
    cancel();
}

void NativeGoogleIdentityProvider::cancel() {
    if (auto current = std::exchange(m_current, nullptr))
        current->finish(Attempt::Outcome::cancelled);
}

// The checks run once; a failure is stored and thrown again at each later call.
void NativeGoogleIdentityProvider::initialise() {
    if (m_initialised) {
        if (m_initFailure)
            std::rethrow_exception(m_initFailure);
        return;
    }
    m_initialised = true;
    try {
        // Said as such: no attempt of the user's can mend it.
        if (m_config.clientId.isEmpty())
            throw CredentialsException(u"Вход через Google не настроен в этой сборке"_s,
                                       std::nullopt, std::nullopt,
                                       u"GoogleSignIn platform failure (missing_client_id)"_s);
        // isValid() alone would accept a URL without a scheme, such as "/token", hence the
        // isRelative() tests.
        if (!m_config.authorizationEndpoint.isValid() || !m_config.tokenEndpoint.isValid() ||
            m_config.authorizationEndpoint.isRelative() || m_config.tokenEndpoint.isRelative())
            throw platformFailure(u"missing_endpoint"_s);
        if (!m_config.openBrowser)
            throw platformFailure(u"no_browser"_s);
    } catch (...) {
        m_initFailure = std::current_exception();
        throw;
    }
}

QCoro::Task<std::optional<QString>> NativeGoogleIdentityProvider::authenticate() {
    initialise();
    // A new attempt replaces an unfinished one, which answers none.
    cancel();

    auto attempt = std::make_shared<Attempt>();
    // Port 0 lets the system pick a free port, so the redirect URI can be read only once the
    // handler is listening.
    attempt->loopback = std::make_unique<QOAuthHttpServerReplyHandler>(QHostAddress::LocalHost, 0);
    if (!attempt->loopback->isListening())
        throw platformFailure(u"loopback_unavailable"_s);
    const QString redirectUri = attempt->loopback->callback();
    const QString state = randomUrlSafe(32);
    const QString verifier = randomUrlSafe(64);

    QUrl url = m_config.authorizationEndpoint;
    // Starting from the endpoint's own query keeps any parameters it already carries.
    QUrlQuery query(url);
    query.addQueryItem(u"response_type"_s, u"code"_s);
    query.addQueryItem(u"client_id"_s, m_config.clientId);
    query.addQueryItem(u"redirect_uri"_s, redirectUri);
    query.addQueryItem(u"scope"_s, u"openid email profile"_s);
    query.addQueryItem(u"state"_s, state);
    query.addQueryItem(u"code_challenge"_s, pkceChallenge(verifier));
    query.addQueryItem(u"code_challenge_method"_s, u"S256"_s);
    query.addQueryItem(u"prompt"_s, u"select_account"_s);
    url.setQuery(query);

    // The attempt owns the handler and the timer, whose connections own these lambdas; a strong
    // reference in them would form a cycle.
    std::weak_ptr<Attempt> weak = attempt;
    connect(attempt->loopback.get(), &QAbstractOAuthReplyHandler::callbackReceived, this,
            [weak](const QVariantMap &values) {
                if (const auto a = weak.lock())
                    a->finish(Attempt::Outcome::redirected, values);
            });
    attempt->timer = std::make_unique<QTimer>();
    attempt->timer->setSingleShot(true);
    attempt->timer->setInterval(m_config.timeLimit);
    connect(attempt->timer.get(), &QTimer::timeout, this, [weak] {
        if (const auto a = weak.lock())
            a->finish(Attempt::Outcome::cancelled);
    });
    attempt->timer->start();
    // Set before the browser opens, so that a cancel() arriving during that call already finds
    // this attempt.
    m_current = attempt;

    if (!m_config.openBrowser(url)) {
        // Nobody waits yet, so finish() only stops the timer and closes the listener here.
        m_current.reset();
        attempt->finish(Attempt::Outcome::cancelled);
        throw platformFailure(u"browser_unavailable"_s);
    }

    QPointer<NativeGoogleIdentityProvider> self(this);
    Attempt::Awaiter redirect{attempt};
    co_await redirect;
    // self is tested before any member is used, as the provider may have died during the wait.
    if (!self || attempt->outcome == Attempt::Outcome::cancelled)
        co_return std::nullopt;
    // A newer attempt may have taken m_current between the redirect and this queued resumption; it
    // must stay reachable for cancel().
    if (m_current == attempt)
        m_current.reset();

    const QVariantMap values = attempt->values;
    if (const QString error = values.value(u"error"_s).toString(); !error.isEmpty()) {
        // The user declined on the consent page: a cancel, not a failure.
        if (error == u"access_denied"_s)
            co_return std::nullopt;
        throw signInFailure(error);
    }
    // A redirect that does not carry this attempt's state is refused before its code is used.
    if (values.value(u"state"_s).toString() != state)
        throw signInFailure(u"state_mismatch"_s);
    const QString code = values.value(u"code"_s).toString();
    if (code.isEmpty())
        throw signInFailure(u"missing_code"_s);

    // The token endpoint compares redirect_uri with the one sent earlier and hashes code_verifier
    // against the challenge, so both must be this attempt's own values.
    QUrlQuery form;
    form.addQueryItem(u"grant_type"_s, u"authorization_code"_s);
    form.addQueryItem(u"code"_s, code);
    form.addQueryItem(u"redirect_uri"_s, redirectUri);
    form.addQueryItem(u"client_id"_s, m_config.clientId);
    form.addQueryItem(u"code_verifier"_s, verifier);
    if (!m_config.clientSecret.isEmpty())
        form.addQueryItem(u"client_secret"_s, m_config.clientSecret);
    // Form encoding: a "+" in a value must not read as a blank.
    const QByteArray body =
        form.query(QUrl::FullyEncoded).replace(QLatin1Char('+'), u"%2B"_s).toUtf8();

    // The request captures copies and a guarded pointer, not the provider, which may be gone by
    // the time it is started.
    QPointer<QNetworkAccessManager> network = m_network;
    const QUrl tokenEndpoint = m_config.tokenEndpoint;
    SendFunction start = [network, tokenEndpoint, body]() -> QNetworkReply * {
        if (!network)
            throw HttpClientException("the sign-in client is gone");
        QNetworkRequest request(tokenEndpoint);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          u"application/x-www-form-urlencoded"_s);
        request.setRawHeader("Accept", "application/json");
        return network->post(request, body);
    };
    HttpResponse response;
    try {
        // No member is used from here on, so the provider may be destroyed during this wait.
        response = co_await sendRequest(std::move(start));
    } catch (const TransportException &e) {
        throw signInFailure(u"token_request "_s + failureKindName(e.kind()));
    }
    if (response.statusCode != 200)
        throw signInFailure(u"token_request HTTP "_s + QString::number(response.statusCode));
    std::optional<QString> idToken;
    try {
        idToken = stringField(decodeJsonObject(response), "id_token");
    } catch (const FormatException &) {
        // An answer that is no JSON object has no token: refused just below.
    }
    if (!idToken || idToken->isEmpty())
        throw CredentialsException(u"Google не вернул подтверждение входа"_s, std::nullopt,
                                   std::nullopt, u"GoogleSignIn returned no ID token"_s);
    co_return idToken;
}

} // namespace velmorix
