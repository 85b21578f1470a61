#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmorix {

// The four sign-in states, as far as the router cares.
enum class AuthStatus { unknown, unauthenticated, workspaceMissing, authenticated };

// Maps the sign-in state to the top-level screens. Screens never navigate
// between these areas: they change the sign-in state and the router follows
// through its redirect, re-evaluated at every navigation and refresh.
class AppRouter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QString routeName READ routeName NOTIFY locationChanged)
    Q_PROPERTY(QStringList stack READ stack NOTIFY locationChanged)
public:
    using StatusGetter = std::function<AuthStatus()>;

    static constexpr int maxRedirects = 5;

    // Starts at "/" and applies the redirect at once.
    explicit AppRouter(StatusGetter status, QObject *parent = nullptr);

    [[nodiscard]] QString location() const {
        return m_stack.isEmpty() ? QString() : m_stack.last();
    }
    [[nodiscard]] QString routeName() const;
    // The shown locations, bottom first: a child route sits on its parent.
    [[nodiscard]] QStringList stack() const { return m_stack; }

    // Replaces the stack with `path` (and its parents).
    Q_INVOKABLE void go(const QString &path);
    // Puts `path` on top of the current stack.
    Q_INVOKABLE void push(const QString &path);
    Q_INVOKABLE void pop();
    // Re-evaluates the redirect after the sign-in state changed.
    void refresh();

    // Where `location` must go in `status`, or none to stay.
    [[nodiscard]] static std::optional<QString> redirect(AuthStatus status,
                                                         const QString &location);
    // The route name of a path, or none for an unknown location.
    [[nodiscard]] static std::optional<QString> routeNameOf(const QString &path);
    [[nodiscard]] static QString homeOf(AuthStatus status);

Q_SIGNALS:
    void locationChanged();

private:
    // Resolves redirects and unknown locations; none when the cap was hit.
    std::optional<QString> resolve(QString path) const;
    void show(QStringList stack);

    StatusGetter m_status;
    QStringList m_stack;
};

} // namespace velmorix
