#pragma once

#include "fakes/fake_backend.h"
#include "features/auth/data/native_google_identity_provider.h"

#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velmorix::test {

// An OAuth authorization server on loopback: the authorization page
// redirects at once to the app's loopback address, and the token endpoint
// checks the PKCE verifier before it answers an ID token. It also plays the
// system browser, which follows the redirect.
class FakeGoogleAuthorizationServer final {
public:
    FakeGoogleAuthorizationServer();

    // A configuration that points the provider at this server and opens
    // pages in the fake browser.
    [[nodiscard]] GoogleSignInConfig config();

    // What the authorization page answers; by default a redirect with a
    // fresh code and the request's state.
    std::function<QUrl(const QUrl &redirectUri, const QUrlQuery &request)> authorize;
    // The ID token the token endpoint answers; none: an answer without one.
    std::optional<QString> idToken = QStringLiteral("google-id-token");
    // When false, the browser never loads the page (the user walked away).
    bool browserFollows = true;

    [[nodiscard]] FakeBackend &backend() { return m_backend; }
    [[nodiscard]] std::optional<QUrlQuery> lastAuthorization() const { return m_lastAuthorization; }
    [[nodiscard]] int tokenRequests() const { return m_tokenRequests; }
    [[nodiscard]] bool verifierMatched() const { return m_verifierMatched; }

private:
    FakeBackend m_backend;
    QNetworkAccessManager m_browser;
    std::optional<QUrlQuery> m_lastAuthorization;
    QString m_code;
    QString m_challenge;
    int m_tokenRequests = 0;
    bool m_verifierMatched = false;
};

} // namespace velmorix::test
