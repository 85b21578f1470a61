/*
 * Plays the browser and token steps of an OAuth code flow with PKCE. The authorization page
 * carries the request along in hidden fields, and the consent handler checks them again because
 * they have been through the browser. An approved form becomes a grant in m_codes, which the token
 * handler takes out, compares with the app's second request and turns into an ID token known to
 * the auth fake. Both POST handlers hold this object, so it must live as long as the routes are
 * served.
 */
#include "dev_google_identity.h"

#include "demo_data.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace velmorix::demo {

namespace {

// Needs no escaping in an address or a form. Without padding, 24 bytes give 32 characters and 32
// bytes give 43.
QString randomToken(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return QString::fromLatin1(
        data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A form body or a query: "+" is a blank in forms.
QUrlQuery formOf(const QByteArray &body) {
    QByteArray text = body;
    // Has to come before the percent decoding in valueOf, which turns "%2B" into a real plus:
    // "A+B%2BC" ends as "A B+C".
    text.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(text));
}

// The default decoding would leave escapes such as "%25" in place. A missing key gives an empty
// string, which callers treat as absent.
QString valueOf(const QUrlQuery &query, const QString &key) {
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

// Compares the parsed host as a whole, so a longer name that merely begins with "localhost" fails.
// Port and path are left open, and QUrl gives the IPv6 host without brackets.
bool isLoopback(const QUrl &url) {
    const QString host = url.host();
    return url.isValid() && url.scheme() == u"http" && url.userInfo().isEmpty() &&
           (host == u"127.0.0.1" || host == u"localhost" || host == u"::1");
}

test::FakeResponse page(int status, const QString &body) {
    const QString html = u"<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\">"
                         "<title>Вход через Google</title></head><body style=\"font-family:"
                         "sans-serif;max-width:28em;margin:4em auto\">"_s +
                         body + u"</body></html>"_s;
    return test::FakeResponse::raw(
        status, html.toUtf8(),
        {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}});
}

// Items are added to the query the address already has. Values are encoded first, since QUrlQuery
// would take a raw "&" or "%" for syntax: "a&b" goes out as "a%26b".
test::FakeResponse redirectTo(QUrl target, const QList<QPair<QString, QString>> &items) {
    QUrlQuery query(target);
    for (const auto &[key, value] : items)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    target.setQuery(query);
    return test::FakeResponse::empty(
        302, {{"Location", target.toEncoded()}, {"Cache-Control", "no-store"}});
}

test::FakeResponse oauthError(const QString &code) {
    return test::FakeResponse::json(400, Json{{"error", toStd(code)}});
}

// The padding must go, because a PKCE challenge is sent without it and the two are compared as
// text.
QString pkceOf(const QString &verifier) {
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The request's parameters, checked as the real page checks them; the error
// that is sent back to the app, or a page when there is nowhere to send it.
std::optional<test::FakeResponse> refusal(const QUrlQuery &query) {
    const QUrl redirect(valueOf(query, u"redirect_uri"_s));
    if (!isLoopback(redirect))
        return page(400, u"<h1>Адрес возврата не подходит</h1><p>Этот вход возвращает "
                         "только на адрес приложения на этом компьютере.</p>"_s);
    // The address has passed by now, so the errors below can go to it, with the state that lets
    // the app match them to its request.
    const QString state = valueOf(query, u"state"_s);
    if (valueOf(query, u"client_id"_s).isEmpty() || valueOf(query, u"response_type"_s) != u"code")
        return redirectTo(redirect, {{u"error"_s, u"invalid_request"_s}, {u"state"_s, state}});
    // Only S256 is taken, as pkceOf computes no other kind of challenge.
    if (valueOf(query, u"code_challenge_method"_s) != u"S256" ||
        valueOf(query, u"code_challenge"_s).isEmpty())
        return redirectTo(redirect, {{u"error"_s, u"invalid_request"_s}, {u"state"_s, state}});
    return std::nullopt;
}

} // namespace

DevGoogleIdentity::DevGoogleIdentity(test::FakeBackend &backend, test::FakeAuthBackend &auth,
                                     Clock clock)
    : m_auth(auth)
    , m_clock(std::move(clock)) {
    // Whatever refusal and the consent handler read from the original request must be listed here,
    // or it is lost between the two steps.
    static const QStringList carried{u"client_id"_s,      u"redirect_uri"_s,
                                     u"response_type"_s,  u"state"_s,
                                     u"code_challenge"_s, u"code_challenge_method"_s};
    backend.route("GET", u"/dev/google/authorize"_s, [](const test::RecordedRequest &r) {
        if (auto refused = refusal(r.query))
            return *refused;
        QString hidden;
        // The values come from the request and sit inside quoted attributes, hence the escaping.
        for (const QString &key : carried)
            hidden += u"<input type=\"hidden\" name=\"%1\" value=\"%2\">"_s.arg(
                key, valueOf(r.query, key).toHtmlEscaped());
        return page(200, u"<h1>Вход через Google</h1><p>Сервер разработки: введите адрес, "
                         "с которым войти.</p><form method=\"post\" "
                         "action=\"/dev/google/consent\">"_s +
                             hidden +
                             u"<p><label>Почта<br><input name=\"email\" type=\"email\" "
                             "required value=\"%1\" style=\"width:100%\"></label></p>"
                             "<p><label>Имя<br><input name=\"name\" value=\"\" "
                             "style=\"width:100%\"></label></p>"
                             "<p><button name=\"action\" value=\"allow\">Войти</button> "
                             "<button name=\"action\" value=\"deny\" formnovalidate>"
                             "Отмена</button></p></form>"_s.arg(demoEmail.toHtmlEscaped()));
    });
    backend.route("POST", u"/dev/google/consent"_s, [this](const test::RecordedRequest &r) {
        const QUrlQuery form = formOf(r.body);
        if (auto refused = refusal(form))
            return *refused;
        const QUrl redirect(valueOf(form, u"redirect_uri"_s));
        const QString state = valueOf(form, u"state"_s);
        // A missing action counts as a denial too.
        if (valueOf(form, u"action"_s) != u"allow")
            return redirectTo(redirect, {{u"error"_s, u"access_denied"_s}, {u"state"_s, state}});
        const QString email = valueOf(form, u"email"_s).trimmed();
        // Checks only for text on both sides of the "@". The token handler relies on a stored
        // address never being empty.
        if (!email.contains(u'@') || email.startsWith(u'@') || email.endsWith(u'@'))
            return page(400, u"<h1>Нужен адрес почты</h1><p>Вернитесь назад и введите его.</p>"_s);
        const QString code = randomToken(24);
        // The redirect address is kept as the text received, so the token request must repeat it
        // exactly.
        m_codes.insert(code, Grant{valueOf(form, u"client_id"_s), valueOf(form, u"redirect_uri"_s),
                                   valueOf(form, u"code_challenge"_s), email,
                                   valueOf(form, u"name"_s).trimmed(),
                                   m_clock() + std::chrono::minutes(5)});
        return redirectTo(redirect, {{u"code"_s, code}, {u"state"_s, state}});
    });
    backend.route("POST", u"/dev/google/token"_s, [this](const test::RecordedRequest &r) {
        const QUrlQuery form = formOf(r.body);
        if (valueOf(form, u"grant_type"_s) != u"authorization_code")
            return oauthError(u"unsupported_grant_type"_s);
        // A code serves once, whatever the outcome.
        const auto grant = m_codes.take(valueOf(form, u"code"_s));
        // An unknown or used code makes take() return a default Grant, recognised by its empty
        // address. The limit itself still counts: a code issued at 12:00:00 passes at 12:05:00 and
        // fails after it.
        if (grant.email.isEmpty() || grant.expiresAt < m_clock() ||
            grant.clientId != valueOf(form, u"client_id"_s) ||
            grant.redirectUri != valueOf(form, u"redirect_uri"_s) ||
            grant.challenge != pkceOf(valueOf(form, u"code_verifier"_s)))
            return oauthError(u"invalid_grant"_s);
        const QString idToken = u"dev-google."_s + randomToken(32);
        const QString name = grant.name.isEmpty() ? grant.email.section(u'@', 0, 0) : grant.name;
        // Registered before the answer goes out, so the app can sign in with the token at once.
        // The access token is not recorded.
        m_auth.addGoogleIdentity(idToken, grant.email, name);
        return test::FakeResponse::json(200, Json{{"access_token", toStd(randomToken(24))},
                                                  {"token_type", "Bearer"},
                                                  {"expires_in", 3600},
                                                  {"scope", "openid email profile"},
                                                  {"id_token", toStd(idToken)}});
    });
}

} // namespace velmorix::demo
