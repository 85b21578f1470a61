#pragma once

#include "core/instant.h"
#include "core/json.h"
#include "session_context.h"

#include <QString>

#include <chrono>
#include <optional>

namespace velmorix {

// The signed-in session. Its text form never shows the token.
class Session final {
public:
    static constexpr Micros renewalMargin = std::chrono::seconds(300);

    Session(QString token, Instant expiresAt, std::optional<Instant> issuedAt);

    [[nodiscard]] const QString &token() const { return m_token; }
    [[nodiscard]] Instant expiresAt() const { return m_expiresAt; }
    [[nodiscard]] std::optional<Instant> issuedAt() const { return m_issuedAt; }

    [[nodiscard]] Micros remaining(Instant now) const { return m_expiresAt - now; }
    [[nodiscard]] bool isExpired(Instant now) const { return remaining(now) <= Micros::zero(); }
    [[nodiscard]] bool needsRenewal(Instant now) const { return remaining(now) <= renewalMargin; }
    [[nodiscard]] std::optional<Micros> lifetime() const;
    [[nodiscard]] std::optional<Micros> age(Instant now) const;
    // Renew at once (start-up, return to the front) instead of by the timer:
    // near expiry, without a known issue time, or once older than a quarter
    // of the lifetime (at least 30 minutes).
    [[nodiscard]] bool shouldRenewNow(Instant now) const;

    // "Session(expiresAt: 2025-…Z)"
    [[nodiscard]] QString toString() const;

    // Top-level "sessionToken" and "expiresAt"; issued at `now`.
    static Session fromJson(const Json &json, Instant now);

    friend bool operator==(const Session &, const Session &) = default;

private:
    QString m_token;
    Instant m_expiresAt;
    std::optional<Instant> m_issuedAt;
};

// The answer of every endpoint that signs a user in.
struct SignedInSession {
    Session session;
    std::optional<SessionContext> context;

    static SignedInSession fromJson(const Json &json, Instant now);
};

enum class EmailNextStep { password, otp, unknown };

// "EmailNextStep.otp"
[[nodiscard]] QString toText(EmailNextStep step);

struct OtpChallenge {
    QString challengeId;
    std::chrono::seconds retryAfter{60};

    static OtpChallenge fromJson(const Json &json);
};

struct EmailStart {
    EmailNextStep next = EmailNextStep::unknown;
    std::optional<OtpChallenge> challenge;

    static EmailStart fromJson(const Json &json);
};

struct RegistrationProof {
    QString registrationToken;

    static RegistrationProof fromJson(const Json &json);
};

} // namespace velmorix
