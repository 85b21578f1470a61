#pragma once

#include "fakes/fake_auth_backend.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_workspaces_backend.h"
#include "features/auth/data/secure_store.h"
#include "features/auth/data/session_storage.h"
#include "features/cache/cache_database.h"
#include "support/fake_realtime_backend.h"
#include "support/manual_clock.h"
#include "velmorix_app_state.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace velmorix::test {

// A composition root against a fake backend on loopback, with the session
// kept in memory and preferences in a temporary file.
struct AppStateFixture {
    static inline const QString demoEmail = QStringLiteral("demo@velmorix.local");
    static inline const QString newcomerEmail = QStringLiteral("new@velmorix.local");

    ManualClock clock;
    FakeBackend backend;
    FakeAuthBackend auth{backend, clock.clock()};
    FakeWorkspacesBackend workspaces{backend, auth};
    FakeRealtimeBackend realtime{backend};
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    std::unique_ptr<VelmorixAppState> state;

    AppStateFixture() {
        auth.addDemoAccount(demoEmail, QStringLiteral("demo-password"),
                            QStringLiteral("Демо Пользователь"), QStringLiteral("ws-demo"));
        auth.addDemoAccount(newcomerEmail, QStringLiteral("demo-password"));
        auth.account(newcomerEmail).workspaces.clear();
        state = std::make_unique<VelmorixAppState>(dependencies());
    }

    // What the app runs on here: this fixture's backend, keyring, settings,
    // clock and cache folder.
    [[nodiscard]] VelmorixAppState::Dependencies dependencies() {
        VelmorixAppState::Dependencies dependencies;
        dependencies.apiBaseUrl = backend.baseUrl();
        dependencies.secureStore = store;
        dependencies.settings = &settings;
        dependencies.clock = clock.clock();
        dependencies.openCache = cacheOpener();
        return dependencies;
    }

    // The cache file of this fixture's folder.
    [[nodiscard]] QString cachePath() const { return dir.filePath(CacheDatabase::fileName()); }
    [[nodiscard]] VelmorixAppState::CacheOpener cacheOpener() const {
        const QString folder = dir.path();
        const Clock now = clock.clock();
        return [folder, now] {
            return CacheDatabase::open(locatorIn([folder] { return folder; }), now);
        };
    }

    // Stores a session of `email` as a previous run would have left it.
    QString storeSessionOf(const QString &email) {
        const QString token = auth.issueSession(email);
        store->put(QString::fromLatin1(SecureSessionStorage::entryKey),
                   SecureSessionStorage::encode(
                       Session(token, clock.now() + std::chrono::hours(24), clock.now())));
        return token;
    }
};

} // namespace velmorix::test
