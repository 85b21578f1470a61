#pragma once

#include "core/instant.h"
#include "core/net/workspace_scoped_client.h"
#include "features/auth/data/auth_repository.h"
#include "features/auth/data/native_google_identity_provider.h"
#include "features/auth/data/secure_store.h"
#include "features/chats/data/chats_api.h"
#include "features/chats/data/chats_scope.h"
#include "features/workspace/data/workspaces_api.h"
#include "features/workspace/data/workspaces_scope.h"
#include "routing/app_router.h"
#include "theme/theme_controller.h"

#include <QMetaObject>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace velmorix {

class SystemAppearance;

// The composition root: owns every long-lived service, creates each on first
// use, wires it to the session and tears everything down in a fixed order.
// QML sees it as the singleton `AppState` of the engine it was attached to.
class VelmorixAppState : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppState)
    QML_SINGLETON
    Q_PROPERTY(velmorix::AuthRepository *auth READ auth CONSTANT)
    Q_PROPERTY(velmorix::AppRouter *router READ router CONSTANT)
    Q_PROPERTY(velmorix::WorkspacesScope *workspaces READ workspaces CONSTANT)
    Q_PROPERTY(velmorix::ThemeController *theme READ theme CONSTANT)
    // "AuthUnknown", "Unauthenticated", "WorkspaceMissing" or "Authenticated".
    Q_PROPERTY(QString authState READ authStateName NOTIFY authChanged)
    // The signed-in user's display name (else e-mail); empty otherwise.
    Q_PROPERTY(QString userName READ userName NOTIFY authChanged)
public:
    using Getter = std::function<std::optional<QString>()>;

    struct Dependencies {
        QUrl apiBaseUrl;
        std::shared_ptr<SecureStore> secureStore;
        // Preferences (session keys, appearance); must outlive the root.
        QSettings *settings = nullptr;
        // The desktop's light/dark choice; may be null.
        SystemAppearance *appearance = nullptr;
        GoogleSignInConfig google;
        Clock clock = systemClock();
    };

    explicit VelmorixAppState(Dependencies dependencies, QObject *parent = nullptr);
    ~VelmorixAppState() override;

    // The state attached to the QML engine; QML never gets an instance of
    // its own.
    static VelmorixAppState *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    [[nodiscard]] static VelmorixAppState *of(QQmlEngine *engine);
    // Makes this the engine's `AppState` and its theme's controller. Before
    // the engine loads anything.
    void attachTo(QQmlEngine &engine);

    // The first wiring: follows the theme and the session, creates the
    // router and restores the stored session (not awaited).
    void initState();
    // Stops following, disposes the services and closes the HTTP client.
    // Idempotent; the destructor calls it.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    // Services, each created on its first read and never replaced.
    ThemeController *theme();
    WorkspaceScopedClient *http();
    AuthRepository *auth();
    WorkspacesApi *workspacesApi();
    WorkspacesScope *workspaces();
    ChatsApi *chatsApi();
    ChatsScope *chatsScope();
    // Created by initState; null before.
    [[nodiscard]] AppRouter *router() const { return m_router.get(); }

    [[nodiscard]] QString authStateName() const;
    [[nodiscard]] AuthStatus authStatus() const;
    [[nodiscard]] QString userName() const;
    // Ends the session; the router then shows the sign-in page.
    Q_INVOKABLE void signOut();

    // Session getters handed to services, evaluated at every call.
    [[nodiscard]] std::optional<QString> sessionToken() const;
    [[nodiscard]] std::optional<QString> userId() const;
    [[nodiscard]] std::optional<QString> workspaceId() const;
    // What the shared HTTP client stamps: the context's workspace, else the
    // stored account's, only while signed in.
    [[nodiscard]] std::optional<QString> accountWorkspaceId() const;
    [[nodiscard]] Getter tokenGetter() const;
    [[nodiscard]] Getter accountWorkspaceIdGetter() const;

    // Forwards the application's lifecycle to the session.
    void onApplicationStateChanged(Qt::ApplicationState state);

Q_SIGNALS:
    void authChanged();

private:
    void followSession();

    Dependencies m_dependencies;
    bool m_initialised = false;
    bool m_disposed = false;
    QMetaObject::Connection m_lifecycleConnection;
    QMetaObject::Connection m_followConnection;
    QMetaObject::Connection m_routerConnection;

    // Declared in creation order, so they are freed in reverse.
    std::unique_ptr<ThemeController> m_theme;
    std::unique_ptr<WorkspaceScopedClient> m_http;
    std::unique_ptr<AuthRepository> m_auth;
    std::unique_ptr<WorkspacesApi> m_workspacesApi;
    std::unique_ptr<WorkspacesScope> m_workspaces;
    std::unique_ptr<ChatsApi> m_chatsApi;
    std::unique_ptr<ChatsScope> m_chatsScope;
    std::unique_ptr<AppRouter> m_router;
};

} // namespace velmorix
