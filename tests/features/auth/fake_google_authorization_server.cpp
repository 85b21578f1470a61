/*
 * Plays the authorization page, the token endpoint and the browser of an OAuth sign-in. The page
 * stores a code and a PKCE challenge, and the token endpoint later checks the app's request
 * against both. The handlers and the configuration's openBrowser capture this, so the server must
 * outlive any provider using them.
 */
#include "fake_google_authorization_server.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QUrlQuery>

namespace velmorix::test {

using namespace Qt::StringLiterals;

FakeGoogleAuthorizationServer::FakeGoogleAuthorizationServer() {
    // Reads m_code when called, after the route below has set it. Echoing the state lets the app
    // match the answer to its request.
    authorize = [this](const QUrl &redirectUri, const QUrlQuery &request) {
        QUrl target = redirectUri;
        QUrlQuery query;
        query.addQueryItem(u"code"_s, m_code);
        query.addQueryItem(u"state"_s, request.queryItemValue(u"state"_s));
        target.setQuery(query);
        return target;
    };
    m_backend.route("GET", u"/o/oauth2/v2/auth"_s, [this](const RecordedRequest &r) {
        m_lastAuthorization = r.query;
        // The number grows with token requests, not page visits: code-1 at first, code-2 after one
        // exchange, and the same code again if the page is reloaded in between.
        m_code = u"code-"_s + QString::number(m_tokenRequests + 1);
        m_challenge = r.query.queryItemValue(u"code_challenge"_s);
        // Full decoding turns escapes such as %3A and %2F back into a usable address.
        const QUrl redirect = QUrl(r.query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
        const QUrl location = authorize(redirect, r.query);
        return FakeResponse::empty(302, {{"Location", location.toEncoded()}});
    });
    m_backend.route("POST", u"/token"_s, [this](const RecordedRequest &r) {
        ++m_tokenRequests;
        const QUrlQuery form(QString::fromUtf8(r.body));
        const QByteArray verifier = form.queryItemValue(u"code_verifier"_s).toLatin1();
        // PKCE's S256 form: the 32-byte hash becomes 43 base64url characters without padding.
        const QString expected = QString::fromLatin1(
            QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // An empty verifier never matches, whatever challenge was stored.
        m_verifierMatched = !verifier.isEmpty() && expected == m_challenge;
        if (!m_verifierMatched || form.queryItemValue(u"code"_s) != m_code)
            return FakeResponse::json(400, {{"error", "invalid_grant"}});
        Json body = {{"access_token", "a"}, {"token_type", "Bearer"}};
        if (idToken)
            body["id_token"] = toStd(*idToken);
        return FakeResponse::json(200, body);
    });
}

GoogleSignInConfig FakeGoogleAuthorizationServer::config() {
    GoogleSignInConfig config;
    config.clientId = u"client.apps.test"_s;
    config.serverClientId = u"server.apps.test"_s;
    config.authorizationEndpoint = m_backend.baseUrl().resolved(QUrl(u"/o/oauth2/v2/auth"_s));
    config.tokenEndpoint = m_backend.baseUrl().resolved(QUrl(u"/token"_s));
    // Short, so that a sign-in nobody completes ends quickly.
    config.timeLimit = std::chrono::milliseconds(1500);
    config.openBrowser = [this](const QUrl &url) {
        if (browserFollows) {
            // The browser follows the redirect to the loopback address.
            QNetworkReply *reply = m_browser.get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        }
        // Reports success even when the page is not loaded, which leaves the app waiting until its
        // time limit.
        return true;
    };
    return config;
}

} // namespace velmorix::test
