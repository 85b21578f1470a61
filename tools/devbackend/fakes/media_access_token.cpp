/*
 * Builds a JWT by hand: header and claims are each dumped as JSON, base64url-encoded and joined
 * with a dot, then the HMAC-SHA256 of that text is appended as the third part.
 */
#include "media_access_token.h"

#include "core/json.h"

#include <QMessageAuthenticationCode>

namespace velmorix::test {

namespace {

QByteArray part(const Json &value) {
    return dumpJson(value).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// JWT times are whole seconds, so the division drops the rest: 1999 ms becomes 1.
std::int64_t seconds(Instant at) {
    return toEpochMillis(at) / 1000;
}

} // namespace

QString signMediaToken(const MediaGrant &grant) {
    const Json header{{"alg", "HS256"}, {"typ", "JWT"}};
    const Json claims{{"iss", toStd(grant.apiKey)},
                      {"sub", toStd(grant.userId)},
                      {"name", toStd(grant.name)},
                      {"nbf", seconds(grant.notBefore)},
                      {"exp", seconds(grant.expiresAt)},
                      {"video",
                       {{"room", toStd(grant.room)},
                        {"roomJoin", true},
                        {"canPublish", true},
                        {"canSubscribe", true}}}};
    // The signature covers the encoded text, not the JSON, so the bytes signed here must be the
    // very ones returned.
    const QByteArray signingInput = part(header) + '.' + part(claims);
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, grant.secret, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QString::fromLatin1(signingInput + '.' + signature);
}

} // namespace velmorix::test
