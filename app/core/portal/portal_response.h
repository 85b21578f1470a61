#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <coroutine>
#include <functional>
#include <optional>
#include <utility>

namespace velmorix {

inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString portalRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Where the desktop portal puts the Request object of a call that `bus`
// makes with `token`: a caller listens there before asking, since the
// answer may come before the call returns.
[[nodiscard]] QString portalRequestPath(const QDBusConnection &bus, const QString &token);

// Receives the one Response signal of a portal request and resumes its
// waiter from the event loop.
class PortalResponse final : public QObject {
    Q_OBJECT
public:
    std::optional<std::pair<uint, QVariantMap>> response;
    std::coroutine_handle<> waiter;

public Q_SLOTS:
    void onResponse(uint code, const QVariantMap &results);
};

// Hears the Closed signal of a portal session: the desktop ended it on its
// own. `handler` runs at most once.
class PortalSessionClosed final : public QObject {
    Q_OBJECT
public:
    std::function<void()> handler;

public Q_SLOTS:
    void onClosed(const QVariantMap &details);
};

struct PortalResponseAwaiter {
    PortalResponse *catcher;
    bool await_ready() const { return catcher->response.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { catcher->waiter = h; }
    void await_resume() const {}
};

} // namespace velmorix
