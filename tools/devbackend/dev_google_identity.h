#pragma once

#include "core/instant.h"

#include <QHash>
#include <QString>

namespace velmorix::test {
class FakeAuthBackend;
class FakeBackend;
} // namespace velmorix::test

namespace velmorix::demo {

// A stand-in for Google's sign-in endpoints, so that a build for the dev
// backend signs in with "Google" as it would with the real one: the
// authorization page ("/dev/google/authorize") asks which address to sign
// in with and hands a one-time code back to the app's loopback address;
// the token endpoint ("/dev/google/token") checks the code, the client, the
// redirect address and the PKCE verifier, and answers an ID token that the
// backend's Google sign-in takes. Only loopback redirect addresses are
// served: the page never sends a code elsewhere.
class DevGoogleIdentity final {
public:
    DevGoogleIdentity(test::FakeBackend &backend, test::FakeAuthBackend &auth,
                      Clock clock = systemClock());

private:
    struct Grant {
        QString clientId;
        QString redirectUri;
        QString challenge;
        QString email;
        QString name;
        Instant expiresAt;
    };

    test::FakeAuthBackend &m_auth;
    Clock m_clock;
    QHash<QString, Grant> m_codes;
};

} // namespace velmorix::demo
