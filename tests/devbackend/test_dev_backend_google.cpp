// Google sign-in against the dev backend: the app's provider goes through
// the dev backend's authorization page (played by a browser here), its
// loopback redirect and token exchange, and the ID token signs in; codes,
// clients, redirect addresses and verifiers are checked.

#include "dev_google_identity.h"

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "features/auth/data/native_google_identity_provider.h"
#include "support/await_task.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using namespace velmorix;

namespace {

// Signs in with Google against an in-process HTTP server, with a QNetworkAccessManager playing the
// browser. World::config() points the app's provider at that server and gives it a callback that
// loads the page, submits the form and follows the redirect. Two tests go through the provider;
// the other two post to the consent and token paths by hand to reach the refusals. Reply copies
// out what the checks need, because the network reply is gone by then.
struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray location;
};

struct World {
    test::FakeBackend http;
    test::FakeAuthBackend auth{http};
    demo::DevGoogleIdentity google{http, auth};
    QNetworkAccessManager browser;
    // What the browser's user does on the page: "allow" or "deny".
    QString action = u"allow"_s;
    QString email = u"google@example.org"_s;
    QByteArray lastPage;

    // Qt 6 follows redirects by default. Here the 302 and its Location must stay visible, because
    // the consent step and the code checks read them.
    World() { browser.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy); }

    // Takes ownership of the reply and deletes it on return. If no HTTP answer came within five
    // seconds, the status attribute is invalid and converts to 0, so a comparison with 200, 302 or
    // 400 fails.
    Reply wait(QNetworkReply *raw) {
        std::unique_ptr<QNetworkReply> reply(raw);
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // A finished reply does not emit the signal again; waiting for it would use up the whole
        // five seconds.
        if (!reply->isFinished())
            finished.wait(5000);
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->readAll(), reply->rawHeader("Location")};
    }
    Reply postForm(const QString &path, const QUrlQuery &form) {
        QNetworkRequest request(http.baseUrl().resolved(QUrl(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          u"application/x-www-form-urlencoded"_s);
        return wait(browser.post(request, form.query(QUrl::FullyEncoded).toUtf8()));
    }

    // The callback keeps a pointer to this World, so the World must outlive the provider that gets
    // the config. The tests declare it first for that.
    GoogleSignInConfig config() {
        GoogleSignInConfig config;
        config.clientId = u"velmorix-dev"_s;
        config.authorizationEndpoint = http.baseUrl().resolved(QUrl(u"/dev/google/authorize"_s));
        config.tokenEndpoint = http.baseUrl().resolved(QUrl(u"/dev/google/token"_s));
        config.timeLimit = std::chrono::seconds(10);
        // The user reads the page and submits its form, and the browser
        // follows the redirect to the app's loopback address.
        config.openBrowser = [this](const QUrl &url) {
            // Queued, so that the callback returns to the provider at once and the page is handled
            // later from the event loop. Run directly, its nested waits would block the provider
            // inside its own call.
            QMetaObject::invokeMethod(
                &browser,
                [this, url] {
                    const Reply shown = wait(browser.get(QNetworkRequest(url)));
                    lastPage = shown.body;
                    // The form starts from the query of the authorization address, so the client,
                    // redirect address, state and challenge go back with it; the user's email and
                    // choice are added.
                    QUrlQuery form(url);
                    form.addQueryItem(u"email"_s, email);
                    form.addQueryItem(u"action"_s, action);
                    const Reply submitted = postForm(u"/dev/google/consent"_s, form);
                    // Other statuses leave the app without a redirect. The reply is not awaited;
                    // the manager is its parent and deletes it at the latest with World.
                    if (submitted.status == 302)
                        browser.get(QNetworkRequest(QUrl::fromEncoded(submitted.location)));
                },
                Qt::QueuedConnection);
            return true;
        };
        return config;
    }
};

} // namespace

class TestDevBackendGoogle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theWholeFlowSignsIn() {
        World world;
        NativeGoogleIdentityProvider provider(world.config());
        const auto idToken = test::awaitTask(provider.authenticate());
        QVERIFY(idToken && !idToken->isEmpty());
        QVERIFY(world.lastPage.contains("Вход через Google"));

        // A second manager stands for the app itself: the provider only yields the ID token, and
        // posting it here is what gives the session.
        QNetworkAccessManager app;
        QNetworkRequest request(world.http.baseUrl().resolved(QUrl(u"/v1/auth/google"_s)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        const Reply signedIn =
            world.wait(app.post(request, dumpJson(Json{{"idToken", toStd(*idToken)}})));
        QCOMPARE(signedIn.status, 200);
        QVERIFY(parseJson(signedIn.body).contains("sessionToken"));
        QVERIFY(world.auth.hasAccount(u"google@example.org"_s));
        // Named after the address, not "Google User".
        QCOMPARE(world.auth.account(u"google@example.org"_s).displayName, u"google"_s);
    }

    void cancellingOnThePageAnswersNone() {
        World world;
        world.action = u"deny"_s;
        NativeGoogleIdentityProvider provider(world.config());
        // A refusal by the user is an empty result, not an exception.
        QVERIFY(!test::awaitTask(provider.authenticate()));
    }

    void onlyLoopbackAddressesGetACode() {
        World world;
        QUrlQuery query;
        query.addQueryItem(u"response_type"_s, u"code"_s);
        query.addQueryItem(u"client_id"_s, u"velmorix-dev"_s);
        query.addQueryItem(u"redirect_uri"_s, u"https://example.org/steal"_s);
        query.addQueryItem(u"state"_s, u"s"_s);
        query.addQueryItem(u"code_challenge"_s, u"c"_s);
        query.addQueryItem(u"code_challenge_method"_s, u"S256"_s);
        QUrl page = world.http.baseUrl().resolved(QUrl(u"/dev/google/authorize"_s));
        page.setQuery(query);
        // The page itself is refused, before any user could agree to it.
        QCOMPARE(world.wait(world.browser.get(QNetworkRequest(page))).status, 400);
        // The same request now goes straight to the consent path, as from a client that never
        // loaded the page. The redirect address has to be checked there too.
        query.addQueryItem(u"email"_s, u"x@example.org"_s);
        query.addQueryItem(u"action"_s, u"allow"_s);
        const Reply submitted = world.postForm(u"/dev/google/consent"_s, query);
        QCOMPARE(submitted.status, 400);
        // Without a Location nothing is sent to the outside address, a code included.
        QVERIFY(submitted.location.isEmpty());
    }

    void aCodeServesOnceWithItsVerifier() {
        World world;
        const QString verifier = u"verifier-0123456789-0123456789-0123456789"_s;
        // The S256 challenge is the SHA-256 of the verifier in URL-safe base64 without padding: 32
        // bytes give 43 characters, where the padded form would have 44.
        const QString challenge = QString::fromLatin1(
            QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        QUrlQuery form;
        form.addQueryItem(u"response_type"_s, u"code"_s);
        form.addQueryItem(u"client_id"_s, u"velmorix-dev"_s);
        // Nothing has to listen on this port: the redirect is read from the Location header and
        // not followed.
        form.addQueryItem(u"redirect_uri"_s, u"http://127.0.0.1:9/"_s);
        form.addQueryItem(u"state"_s, u"st"_s);
        form.addQueryItem(u"code_challenge"_s, challenge);
        form.addQueryItem(u"code_challenge_method"_s, u"S256"_s);
        form.addQueryItem(u"email"_s, u"g@example.org"_s);
        form.addQueryItem(u"action"_s, u"allow"_s);
        // Each call submits the form again and so asks for a new code.
        const auto codeOf = [&] {
            const Reply submitted = world.postForm(u"/dev/google/consent"_s, form);
            const QUrlQuery back(QUrl::fromEncoded(submitted.location));
            // On failure QCOMPARE returns without a value, which does not fit a lambda that
            // returns a string. The inner void lambda takes that return; the failure is still
            // recorded.
            [&] { QCOMPARE(back.queryItemValue(u"state"_s), u"st"_s); }();
            return back.queryItemValue(u"code"_s);
        };
        const auto exchange = [&](const QString &code, const QString &with,
                                  const QString &redirect) {
            QUrlQuery token;
            token.addQueryItem(u"grant_type"_s, u"authorization_code"_s);
            token.addQueryItem(u"code"_s, code);
            token.addQueryItem(u"redirect_uri"_s, redirect);
            token.addQueryItem(u"client_id"_s, u"velmorix-dev"_s);
            token.addQueryItem(u"code_verifier"_s, with);
            return world.postForm(u"/dev/google/token"_s, token);
        };
        // Both refusals get a code of their own, so neither can be explained by a code already
        // used. The first has the wrong verifier, the second port 8 where the code was issued for
        // port 9.
        QCOMPARE(exchange(codeOf(), u"wrong"_s, u"http://127.0.0.1:9/"_s).status, 400);
        QCOMPARE(exchange(codeOf(), verifier, u"http://127.0.0.1:8/"_s).status, 400);
        // Kept in a variable because it is tried twice with the same correct values: 200 the first
        // time, 400 the second.
        const QString code = codeOf();
        const Reply answered = exchange(code, verifier, u"http://127.0.0.1:9/"_s);
        QCOMPARE(answered.status, 200);
        QVERIFY(parseJson(answered.body).contains("id_token"));
        QCOMPARE(exchange(code, verifier, u"http://127.0.0.1:9/"_s).status, 400);
    }
};

QTEST_GUILESS_MAIN(TestDevBackendGoogle)
#include "test_dev_backend_google.moc"
