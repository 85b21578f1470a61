/*
 * Takes NativeGoogleIdentityProvider through whole sign-ins against a fake authorization server
 * that stands in for the browser as well. The provider's request reaches the server, whose
 * authorize hook can shape the redirect back, and the provider then either trades the code for an
 * ID token or stops. Tests steer the outcome by replacing that hook, by taking the ID token away
 * or by keeping the browser from following. The count of token requests shows how far a sign-in
 * got.
 */
#include "fake_google_authorization_server.h"
#include "features/auth/data/native_google_identity_provider.h"
#include "features/auth/domain/auth_exception.h"
#include "support/await_task.h"

#include <QTest>
#include <QUrlQuery>

using namespace velmorix;
using namespace Qt::StringLiterals;

class TestGoogleIdentity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signsInThroughTheBrowserWithPkce() {
        test::FakeGoogleAuthorizationServer server;
        NativeGoogleIdentityProvider provider(server.config());
        QCOMPARE(test::awaitTask(provider.authenticate()), std::optional(u"google-id-token"_s));
        // QCOMPARE returns from the test on a mismatch, so this line is reached only after a
        // completed sign-in, when the server has seen an authorization request.
        const QUrlQuery query = *server.lastAuthorization();
        QCOMPARE(query.queryItemValue(u"prompt"_s), u"select_account"_s);
        QCOMPARE(query.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
        QCOMPARE(query.queryItemValue(u"client_id"_s), u"client.apps.test"_s);
        QCOMPARE(query.queryItemValue(u"response_type"_s), u"code"_s);
        // The redirect address travels percent-encoded inside the query. Without FullyDecoded,
        // delimiters such as %3A and %2F could stay encoded and QUrl would find no host.
        const QUrl redirect(query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
        QCOMPARE(redirect.host(), u"127.0.0.1"_s);
        // With S256 the challenge is a hash of a verifier that is sent only in the token request,
        // so the match ties both requests to the same client.
        QVERIFY(server.verifierMatched());

        // A second sign-in uses a fresh state.
        const QString firstState = query.queryItemValue(u"state"_s);
        QVERIFY(test::awaitTask(provider.authenticate()));
        // If the state were constant, a late redirect from the first sign-in could pass for the
        // answer to the second.
        QVERIFY(server.lastAuthorization()->queryItemValue(u"state"_s) != firstState);
    }

    // A redirect that does not carry our state is refused; no code is
    // exchanged.
    void stateMismatchIsRefused() {
        test::FakeGoogleAuthorizationServer server;
        // The redirect does carry a code, so the wrong state alone must cause the refusal.
        server.authorize = [](const QUrl &redirect, const QUrlQuery &) {
            QUrl target = redirect;
            target.setQuery(u"code=stolen&state=forged"_s);
            return target;
        };
        NativeGoogleIdentityProvider provider(server.config());
        const auto e = test::awaitFailure<CredentialsException>(provider.authenticate());
        QCOMPARE(e.message(), u"Не удалось войти через Google"_s);
        QCOMPARE(e.detail(), std::optional(u"GoogleSignIn failed (state_mismatch)"_s));
        QCOMPARE(server.tokenRequests(), 0);
    }

    void cancelsAnswerNone_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("declined on the consent page") << "declined";
        QTest::newRow("browser closed: time limit") << "timeout";
        QTest::newRow("cancelled by the app") << "cancel";
    }
    // Three ways to end without a sign-in. All of them answer an empty optional, not an exception,
    // and none reaches the token request.
    void cancelsAnswerNone() {
        QFETCH(QString, how);
        test::FakeGoogleAuthorizationServer server;
        // Only the declined row lets the browser go on to the redirect. The other two leave the
        // provider waiting until its time limit or cancel() ends the sign-in.
        server.browserFollows = how == u"declined";
        server.authorize = [](const QUrl &redirect, const QUrlQuery &request) {
            QUrl target = redirect;
            QUrlQuery query;
            // access_denied is the OAuth error for a user who refuses. The real state is echoed,
            // since without it the provider would report a mismatch as a failure.
            query.addQueryItem(u"error"_s, u"access_denied"_s);
            query.addQueryItem(u"state"_s, request.queryItemValue(u"state"_s));
            target.setQuery(query);
            return target;
        };
        NativeGoogleIdentityProvider provider(server.config());
        // Scheduled before authenticate() so that it fires while the sign-in is pending. With the
        // provider as context object, the call is dropped if the provider is already gone.
        if (how == u"cancel")
            QTimer::singleShot(50, &provider, &NativeGoogleIdentityProvider::cancel);
        QCOMPARE(test::awaitTask(provider.authenticate()), std::nullopt);
        QCOMPARE(server.tokenRequests(), 0);
    }

    void failures() {
        test::FakeGoogleAuthorizationServer server;
        // The server now answers the token request without an ID token, so the sign-in fails only
        // after the redirect was accepted.
        server.idToken.reset();
        NativeGoogleIdentityProvider provider(server.config());
        auto e = test::awaitFailure<CredentialsException>(provider.authenticate());
        QCOMPARE(e.message(), u"Google не вернул подтверждение входа"_s);
        QCOMPARE(e.detail(), std::optional(u"GoogleSignIn returned no ID token"_s));

        // The same provider is used again, so a failed sign-in must leave it fit for another.
        // Unlike access_denied, server_error is a failure and its name goes into the detail.
        server.authorize = [](const QUrl &redirect, const QUrlQuery &request) {
            QUrl target = redirect;
            target.setQuery(u"error=server_error&state="_s + request.queryItemValue(u"state"_s));
            return target;
        };
        e = test::awaitFailure<CredentialsException>(provider.authenticate());
        QCOMPARE(e.detail(), std::optional(u"GoogleSignIn failed (server_error)"_s));
    }

    // A build without a client id fails the same way every time.
    void unconfiguredFailsAtInitialisation() {
        // Only the browser hook is set, and it reports success, so the missing client id is what
        // makes the sign-in fail.
        GoogleSignInConfig config;
        config.openBrowser = [](const QUrl &) { return true; };
        NativeGoogleIdentityProvider provider(config);
        // Two rounds on one provider: the first failure must not change what the second call
        // reports.
        for (int i = 0; i < 2; ++i) {
            const auto e = test::awaitFailure<CredentialsException>(provider.authenticate());
            QCOMPARE(e.detail(),
                     std::optional(u"GoogleSignIn platform failure (missing_client_id)"_s));
            QCOMPARE(e.message(), u"Вход через Google не настроен в этой сборке"_s);
        }
    }
};

QTEST_GUILESS_MAIN(TestGoogleIdentity)
#include "test_google_identity.moc"
