/*
 * Decides which screens are shown for the current sign-in state and keeps them as a stack of
 * locations. Each navigation asks resolve() for an allowed, known path and hands the resulting
 * stack to show(), the one place that stores it and signals a change. The state is read afresh
 * through the getter each time, so refresh() must be called after it changes.
 */
#include "app_router.h"

#include <QLoggingCategory>
#include <QUrl>

namespace velmorix {
namespace {

Q_LOGGING_CATEGORY(lcRouter, "velmorix.router")

bool isWorkspacePath(const QString &path) {
    // The slash in the prefix keeps a path such as "/workspaces" from matching.
    return path == u"/workspace" || path.startsWith(u"/workspace/");
}

QString pathOf(const QString &location) {
    // Drops query and fragment: "/home?tab=1" becomes "/home", and an empty location becomes "/".
    const QString path = QUrl(location).path();
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// A child route is shown on top of its parent.
QStringList stackFor(const QString &path) {
    if (path == u"/workspace/create")
        return {QStringLiteral("/workspace"), path};
    return {path};
}

} // namespace

AppRouter::AppRouter(StatusGetter status, QObject *parent)
    : QObject(parent)
    , m_status(std::move(status)) {
    // Calls the status getter at once, so it must be usable before the router is constructed.
    go(QStringLiteral("/"));
}

QString AppRouter::routeName() const {
    return routeNameOf(location()).value_or(QString());
}

std::optional<QString> AppRouter::routeNameOf(const QString &path) {
    const QString p = pathOf(path);
    if (p == u"/starting")
        return QStringLiteral("startup");
    if (p == u"/")
        return QStringLiteral("login");
    if (p == u"/home")
        return QStringLiteral("home");
    if (p == u"/workspace")
        return QStringLiteral("workspace");
    if (p == u"/workspace/create")
        return QStringLiteral("workspace-create");
    return std::nullopt;
}

// Each result is a known route that redirect() leaves alone in the same state, so resolve() can
// settle on it.
QString AppRouter::homeOf(AuthStatus status) {
    switch (status) {
    case AuthStatus::workspaceMissing:
        return QStringLiteral("/workspace");
    case AuthStatus::authenticated:
        return QStringLiteral("/home");
    case AuthStatus::unknown:
        return QStringLiteral("/starting");
    case AuthStatus::unauthenticated:
        break;
    }
    return QStringLiteral("/");
}

std::optional<QString> AppRouter::redirect(AuthStatus status, const QString &location) {
    const QString path = pathOf(location);
    switch (status) {
    case AuthStatus::unknown:
        if (path == u"/starting")
            return std::nullopt;
        return QStringLiteral("/starting");
    case AuthStatus::workspaceMissing:
        if (isWorkspacePath(path))
            return std::nullopt;
        return QStringLiteral("/workspace");
    case AuthStatus::authenticated:
        if (path == u"/" || path == u"/starting" || isWorkspacePath(path))
            return QStringLiteral("/home");
        return std::nullopt;
    case AuthStatus::unauthenticated:
        if (path == u"/")
            return std::nullopt;
        return QStringLiteral("/");
    }
    return std::nullopt;
}

// When authenticated, "/nowhere" is not redirected but has no route name, so it is replaced by
// "/home" and accepted on the next pass. A null getter counts as unknown and leads to "/starting".
std::optional<QString> AppRouter::resolve(QString path) const {
    const AuthStatus status = m_status ? m_status() : AuthStatus::unknown;
    // Makes up to six passes, so five replacements can still be followed by a check.
    for (int redirects = 0; redirects <= maxRedirects; ++redirects) {
        const std::optional<QString> next = redirect(status, path);
        if (!next) {
            if (routeNameOf(path))
                return pathOf(path);
            // An unknown location goes to the state's home, which is known.
            path = homeOf(status);
            continue;
        }
        path = *next;
    }
    qCWarning(lcRouter) << "too many redirects";
    return std::nullopt;
}

void AppRouter::go(const QString &path) {
    if (const auto target = resolve(path))
        show(stackFor(*target));
}

void AppRouter::push(const QString &path) {
    const auto target = resolve(path);
    if (!target)
        return;
    // Compared in normalised form, so a query alone does not count as a redirect.
    if (*target != pathOf(path)) {
        // A redirected push is a plain navigation to where the state allows.
        show(stackFor(*target));
        return;
    }
    QStringList stack = m_stack;
    stack.append(*target);
    show(stack);
}

void AppRouter::pop() {
    if (m_stack.size() < 2)
        return;
    QStringList stack = m_stack;
    stack.removeLast();
    // The state may have changed since the uncovered entry was pushed, so it is checked again
    // before it is shown.
    const auto target = resolve(stack.last());
    if (target && *target == stack.last())
        show(stack);
    else if (target)
        show(stackFor(*target));
}

void AppRouter::refresh() {
    if (m_stack.isEmpty()) {
        go(QStringLiteral("/"));
        return;
    }
    const auto target = resolve(location());
    if (target && *target != location())
        show(stackFor(*target));
}

void AppRouter::show(QStringList stack) {
    if (stack == m_stack)
        return;
    // Stored before the signal, so handlers read the new location.
    m_stack = std::move(stack);
    Q_EMIT locationChanged();
}

} // namespace velmorix
