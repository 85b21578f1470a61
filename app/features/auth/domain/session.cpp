/*
 * Turns the JSON answers of the session endpoints into checked values and decides when a session
 * is due for renewal. The fromJson functions throw FormatException when a required field is
 * missing, empty or malformed, so a returned object is complete. Time is passed in by the caller;
 * no clock is read here.
 */
#include "session.h"

#include "core/errors.h"

namespace velmorix {

using namespace Qt::StringLiterals;
namespace {

bool isNonEmptyText(const Json *value) {
    return value && value->is_string() && !value->get_ref<const std::string &>().empty();
}

// Throws on text that is not a valid ISO 8601 time, so callers that need only the check can
// discard the result.
Instant parseTimestamp(const Json &text) {
    const QString value = fromStd(text.get<std::string>());
    const auto parsed = parseIso8601(value);
    if (!parsed)
        throw FormatException("invalid timestamp: " + text.get<std::string>());
    return *parsed;
}

} // namespace

Session::Session(QString token, Instant expiresAt, std::optional<Instant> issuedAt)
    : m_token(std::move(token))
    , m_expiresAt(expiresAt)
    , m_issuedAt(issuedAt) {
    // Tests the member, since the parameter has already been moved from.
    if (m_token.isEmpty())
        throw StateError("a session token is never empty");
}

std::optional<Micros> Session::lifetime() const {
    if (!m_issuedAt)
        return std::nullopt;
    return m_expiresAt - *m_issuedAt;
}

std::optional<Micros> Session::age(Instant now) const {
    if (!m_issuedAt)
        return std::nullopt;
    return now - *m_issuedAt;
}

bool Session::shouldRenewNow(Instant now) const {
    // Also covers a session that has already expired, because its remaining time is below the
    // margin.
    if (needsRenewal(now))
        return true;
    const auto life = lifetime();
    const auto currentAge = age(now);
    if (!life || !currentAge)
        return true;
    // A quarter in whole microseconds, rounded half away from zero.
    const auto count = life->count();
    // Adding or taking 2 before the truncating division does the rounding: 10 microseconds give 12
    // / 4 = 3, and -10 give -3.
    const auto quarter = Micros((count >= 0 ? count + 2 : count - 2) / 4);
    // An 8 hour lifetime gives a threshold of 2 hours; a 1 hour lifetime gives 15 minutes, which
    // is raised to 30.
    const Micros threshold = std::max<Micros>(quarter, std::chrono::seconds(1800));
    return *currentAge >= threshold;
}

QString Session::toString() const {
    return u"Session(expiresAt: "_s + formatIso8601(m_expiresAt) + u')';
}

// The issue time is the caller's `now`, not a field of the answer, so age and lifetime are
// measured from when the answer was handled.
Session Session::fromJson(const Json &json, Instant now) {
    const Json *token = findField(json, "sessionToken");
    const Json *expiresAt = findField(json, "expiresAt");
    if (!isNonEmptyText(token) || !expiresAt || !expiresAt->is_string())
        throw FormatException("session response without sessionToken/expiresAt");
    return Session(fromStd(token->get<std::string>()), parseTimestamp(*expiresAt), now);
}

SignedInSession SignedInSession::fromJson(const Json &json, Instant now) {
    const Json *sessionObject = findField(json, "session");
    if (!sessionObject || !sessionObject->is_object())
        throw FormatException("session response without a session object");
    // Token and expiry are read from the top level, while the context comes from the nested
    // "session" object. A user without any workspace leaves the context empty and is not an error.
    Session session = Session::fromJson(json, now);
    return SignedInSession{std::move(session),
                           SessionContext::maybeFrom(*sessionObject, std::nullopt)};
}

QString toText(EmailNextStep step) {
    switch (step) {
    case EmailNextStep::password:
        return u"EmailNextStep.password"_s;
    case EmailNextStep::otp:
        return u"EmailNextStep.otp"_s;
    case EmailNextStep::unknown:
        break;
    }
    return u"EmailNextStep.unknown"_s;
}

// The expiry must be present and valid, but it is only checked and not kept.
OtpChallenge OtpChallenge::fromJson(const Json &json) {
    const Json *id = findField(json, "challengeId");
    const Json *expiresAt = findField(json, "expiresAt");
    if (!isNonEmptyText(id) || !expiresAt || !expiresAt->is_string())
        throw FormatException("challenge without challengeId/expiresAt");
    (void)parseTimestamp(*expiresAt);
    OtpChallenge challenge;
    challenge.challengeId = fromStd(id->get<std::string>());
    // A wait that is missing, fractional, zero or negative leaves the default of 60 seconds.
    if (const Json *wait = findField(json, "retryAfterSeconds");
        wait && wait->is_number_integer() && wait->get<std::int64_t>() >= 1)
        challenge.retryAfter = std::chrono::seconds(wait->get<std::int64_t>());
    return challenge;
}

EmailStart EmailStart::fromJson(const Json &json) {
    EmailStart start;
    const auto next = stringField(json, "next");
    if (next == u"password"_s)
        start.next = EmailNextStep::password;
    else if (next == u"otp"_s)
        start.next = EmailNextStep::otp;
    // Only the otp step needs a challenge, and an incomplete one fails the whole parse. A missing
    // or unrecognised "next" stays unknown, without an error.
    if (start.next == EmailNextStep::otp)
        start.challenge = OtpChallenge::fromJson(json);
    return start;
}

// As with the challenge, the expiry is validated and then dropped; only the token is kept.
RegistrationProof RegistrationProof::fromJson(const Json &json) {
    const Json *token = findField(json, "registrationToken");
    const Json *expiresAt = findField(json, "expiresAt");
    if (!isNonEmptyText(token) || !expiresAt || !expiresAt->is_string())
        throw FormatException("proof without registrationToken/expiresAt");
    (void)parseTimestamp(*expiresAt);
    return RegistrationProof{fromStd(token->get<std::string>())};
}

} // namespace velmorix
