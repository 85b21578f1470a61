#include "velmorix_app_state.h"

#include "core/async.h"
#include "theme/theme.h"

#include <QGuiApplication>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmorix {
namespace {

constexpr const char *stateProperty = "velmorixAppState";

const Authenticated *authenticatedIn(const AuthRepository *auth) {
    return auth ? std::get_if<Authenticated>(&auth->state()) : nullptr;
}

std::optional<QString> nonEmpty(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

AuthRepository::LifecycleState lifecycleOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AuthRepository::LifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AuthRepository::LifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AuthRepository::LifecycleState::hidden;
    case Qt::ApplicationSuspended:
        break;
    }
    return AuthRepository::LifecycleState::paused;
}

} // namespace

VelmorixAppState::VelmorixAppState(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies)) {
}

VelmorixAppState::~VelmorixAppState() {
    dispose();
}

VelmorixAppState *VelmorixAppState::create(QQmlEngine *qmlEngine, QJSEngine *) {
    VelmorixAppState *state = of(qmlEngine);
    if (!state) {
        qWarning("AppState read from an engine without a composition root");
        return nullptr;
    }
    // The root owns the engine's lifetime, not the other way round.
    QJSEngine::setObjectOwnership(state, QJSEngine::CppOwnership);
    return state;
}

VelmorixAppState *VelmorixAppState::of(QQmlEngine *engine) {
    if (!engine)
        return nullptr;
    return qobject_cast<VelmorixAppState *>(engine->property(stateProperty).value<QObject *>());
}

void VelmorixAppState::attachTo(QQmlEngine &engine) {
    engine.setProperty(stateProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    Theme::of(&engine)->setController(theme());
}

ThemeController *VelmorixAppState::theme() {
    if (!m_theme)
        m_theme =
            std::make_unique<ThemeController>(m_dependencies.settings, m_dependencies.appearance);
    return m_theme.get();
}

WorkspaceScopedClient *VelmorixAppState::http() {
    if (!m_http)
        m_http = std::make_unique<WorkspaceScopedClient>(m_dependencies.apiBaseUrl,
                                                         accountWorkspaceIdGetter());
    return m_http.get();
}

AuthRepository *VelmorixAppState::auth() {
    if (!m_auth) {
        AuthRepository::Dependencies dependencies;
        dependencies.http = http();
        dependencies.baseUrl = m_dependencies.apiBaseUrl;
        dependencies.secureStore = m_dependencies.secureStore;
        dependencies.settings = m_dependencies.settings;
        dependencies.google = m_dependencies.google;
        dependencies.clock = m_dependencies.clock;
        m_auth = std::make_unique<AuthRepository>(std::move(dependencies));
        // Nothing of the signed-in account is held here yet, and no push
        // registration exists: both callbacks stay unset.
    }
    return m_auth.get();
}

WorkspacesApi *VelmorixAppState::workspacesApi() {
    if (!m_workspacesApi)
        m_workspacesApi = std::make_unique<WorkspacesApi>(m_dependencies.apiBaseUrl, http());
    return m_workspacesApi.get();
}

WorkspacesScope *VelmorixAppState::workspaces() {
    if (!m_workspaces) {
        AuthRepository *repository = auth();
        QPointer<AuthRepository> guard(repository);
        m_workspaces = std::make_unique<WorkspacesScope>(
            workspacesApi(), tokenGetter(), [guard]() -> QCoro::Task<void> {
                if (guard)
                    return guard->revalidate();
                return []() -> QCoro::Task<void> { co_return; }();
            });
    }
    return m_workspaces.get();
}

ChatsApi *VelmorixAppState::chatsApi() {
    if (!m_chatsApi)
        m_chatsApi = std::make_unique<ChatsApi>(m_dependencies.apiBaseUrl, http());
    return m_chatsApi.get();
}

ChatsScope *VelmorixAppState::chatsScope() {
    if (!m_chatsScope)
        m_chatsScope = std::make_unique<ChatsScope>(chatsApi());
    return m_chatsScope.get();
}

void VelmorixAppState::initState() {
    if (m_initialised || m_disposed)
        return;
    m_initialised = true;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_lifecycleConnection = connect(app, &QGuiApplication::applicationStateChanged, this,
                                        &VelmorixAppState::onApplicationStateChanged);
    // The theme reaches QML through the Theme singleton, which follows the
    // controller by itself; creating it here keeps the order of first use.
    theme();
    m_router = std::make_unique<AppRouter>([this] { return authStatus(); });
    AuthRepository *repository = auth();
    workspaces();
    m_routerConnection =
        connect(repository, &AuthRepository::changed, m_router.get(), &AppRouter::refresh);
    m_followConnection =
        connect(repository, &AuthRepository::changed, this, &VelmorixAppState::followSession);
    fireAndForget(repository->restore(), u"session restore"_s);
}

void VelmorixAppState::followSession() {
    // The services that act on sign-in and workspace changes join here as
    // they are built; for now the root only tells QML.
    Q_EMIT authChanged();
}

void VelmorixAppState::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    disconnect(m_lifecycleConnection);
    disconnect(m_followConnection);
    disconnect(m_routerConnection);
    if (m_auth)
        m_auth->dispose();
    if (m_http)
        m_http->close();
}

QString VelmorixAppState::authStateName() const {
    return m_auth ? velmorix::authStateName(m_auth->state()) : u"AuthUnknown"_s;
}

QString VelmorixAppState::userName() const {
    if (!m_auth)
        return {};
    const auto *signedIn = std::get_if<Authenticated>(&m_auth->state());
    if (!signedIn || !signedIn->context)
        return {};
    const AuthUser &user = signedIn->context->user;
    if (user.displayName && !user.displayName->trimmed().isEmpty())
        return *user.displayName;
    return user.email.value_or(QString());
}

void VelmorixAppState::signOut() {
    if (m_disposed)
        return;
    fireAndForget(auth()->signOut(), u"sign-out"_s);
}

AuthStatus VelmorixAppState::authStatus() const {
    if (!m_auth)
        return AuthStatus::unknown;
    const AuthState &state = m_auth->state();
    if (std::holds_alternative<Unauthenticated>(state))
        return AuthStatus::unauthenticated;
    if (std::holds_alternative<WorkspaceMissing>(state))
        return AuthStatus::workspaceMissing;
    if (std::holds_alternative<Authenticated>(state))
        return AuthStatus::authenticated;
    return AuthStatus::unknown;
}

std::optional<QString> VelmorixAppState::sessionToken() const {
    if (!m_auth || !m_auth->session())
        return std::nullopt;
    return m_auth->session()->token();
}

std::optional<QString> VelmorixAppState::userId() const {
    const auto *authenticated = authenticatedIn(m_auth.get());
    if (!authenticated || !authenticated->context)
        return std::nullopt;
    return nonEmpty(authenticated->context->user.id);
}

std::optional<QString> VelmorixAppState::workspaceId() const {
    const auto *authenticated = authenticatedIn(m_auth.get());
    if (!authenticated || !authenticated->context)
        return std::nullopt;
    return nonEmpty(authenticated->context->workspace.id);
}

std::optional<QString> VelmorixAppState::accountWorkspaceId() const {
    const auto *authenticated = authenticatedIn(m_auth.get());
    if (!authenticated)
        return std::nullopt;
    if (authenticated->context) {
        if (auto id = nonEmpty(authenticated->context->workspace.id))
            return id;
    }
    if (const auto &account = m_auth->storedAccount())
        return nonEmpty(account->workspaceId);
    return std::nullopt;
}

VelmorixAppState::Getter VelmorixAppState::tokenGetter() const {
    QPointer<const VelmorixAppState> self(this);
    return [self]() { return self ? self->sessionToken() : std::nullopt; };
}

VelmorixAppState::Getter VelmorixAppState::accountWorkspaceIdGetter() const {
    QPointer<const VelmorixAppState> self(this);
    return [self]() { return self ? self->accountWorkspaceId() : std::nullopt; };
}

void VelmorixAppState::onApplicationStateChanged(Qt::ApplicationState state) {
    if (m_auth && !m_disposed)
        m_auth->onLifecycleChanged(lifecycleOf(state));
}

} // namespace velmorix
