/*
 * Builds a repository over a fake auth service, with settings in a temporary folder and secrets in
 * memory, so nothing is kept from one fixture to the next. The repository receives plain pointers
 * to the client and settings, which the fixture owns and must keep alive longer.
 */
#pragma once

#include "core/net/workspace_scoped_client.h"
#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "features/auth/data/auth_repository.h"
#include "features/auth/data/secure_store.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace velmorix::test {

// A real AuthRepository against the fake auth backend, for the sign-in
// screens. One account with a password and a workspace exists.
struct AuthScreenFixture {
    static inline const QString email = QStringLiteral("anna@example.com");
    static inline const QString password = QStringLiteral("secret-password");

    QTemporaryDir dir;
    std::unique_ptr<FakeBackend> backend = std::make_unique<FakeBackend>();
    std::unique_ptr<FakeAuthBackend> authBackend = std::make_unique<FakeAuthBackend>(*backend);
    // No workspace is chosen for this client, unlike a rig that supplies a fixed id.
    std::unique_ptr<WorkspaceScopedClient> client =
        std::make_unique<WorkspaceScopedClient>(backend->baseUrl(), [] { return std::nullopt; });
    std::unique_ptr<QSettings> settings = std::make_unique<QSettings>(
        dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    std::unique_ptr<AuthRepository> repo;

    AuthScreenFixture() {
        // Added before the repository exists, so the account is there from its first request.
        authBackend->addDemoAccount(email, password, QStringLiteral("Анна"));
        AuthRepository::Dependencies deps;
        deps.http = client.get();
        deps.baseUrl = backend->baseUrl();
        deps.secureStore = std::make_shared<InMemorySecureStore>();
        deps.settings = settings.get();
        repo = std::make_unique<AuthRepository>(std::move(deps));
    }
    ~AuthScreenFixture() {
        // Disposed and destroyed first, while the client, settings and backend it uses still
        // exist.
        repo->dispose();
        repo.reset();
    }
    [[nodiscard]] QString stateName() const { return authStateName(repo->state()); }
};

} // namespace velmorix::test
