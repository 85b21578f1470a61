/*
 * Answers whether screen capture may start and passes settings and relaunch requests to the host.
 * The manager forwards each call to its backend; both permission questions then run through
 * `settle`, which stores the status, emits `changed` and reduces the answer to a bool. The backend
 * would put a question to the host's method channel only if its capabilities required permission.
 */
#include "core/screen_share/screen_share_manager.h"

#include "core/channels/channel_names.h"

#include <QGuiApplication>
#include <QPointer>

namespace velmorix {

// Under Wayland the app's own picker is off. `requiresPermission` is false either way, so `ask`
// returns before using the channel.
MethodChannelScreenShareBackend::MethodChannelScreenShareBackend(ChannelMessenger *messenger,
                                                                 bool wayland)
    : m_channel(std::make_unique<MethodChannel>(channels::permissions(), messenger))
    , m_capabilities{!wayland, false} {
}

// One sign is enough: platform "xcb" with WAYLAND_DISPLAY set still gives true. The prefix match
// also covers names such as "wayland-egl".
bool MethodChannelScreenShareBackend::runningOnWayland() {
    // Also when the app itself runs on X11 under Wayland: capturing through
    // X11 there sees only the other X11 clients.
    return QGuiApplication::platformName().startsWith(u"wayland") ||
           qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QCoro::Task<ScreenSharePermissionStatus> MethodChannelScreenShareBackend::ask(QString method) {
    if (!m_capabilities.requiresPermission)
        co_return ScreenSharePermissionStatus::notRequired;
    auto call = m_channel->invokeMethod(std::move(method));
    const QVariant answer = co_await std::move(call);
    // Only a real bool true grants; a null answer or the string "true" counts as denied.
    co_return answer.typeId() == QMetaType::Bool &&answer.toBool()
        ? ScreenSharePermissionStatus::granted
        : ScreenSharePermissionStatus::denied;
}

QCoro::Task<ScreenSharePermissionStatus> MethodChannelScreenShareBackend::permissionStatus() {
    return ask(QStringLiteral("checkScreenCapture"));
}

QCoro::Task<ScreenSharePermissionStatus> MethodChannelScreenShareBackend::requestPermission() {
    return ask(QStringLiteral("requestScreenCapture"));
}

QCoro::Task<void> MethodChannelScreenShareBackend::openPermissionSettings() {
    auto call = m_channel->invokeMethod(QStringLiteral("openScreenCaptureSettings"));
    co_await std::move(call);
}

QCoro::Task<void> MethodChannelScreenShareBackend::relaunch() {
    auto call = m_channel->invokeMethod(QStringLiteral("relaunch"));
    co_await std::move(call);
}

ScreenShareManager::ScreenShareManager(std::unique_ptr<ScreenShareBackend> backend, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend)) {
}

QCoro::Task<bool> ScreenShareManager::settle(QCoro::Task<ScreenSharePermissionStatus> question) {
    // The manager may be destroyed while the question is pending, so members are touched only
    // after this pointer is checked.
    QPointer self(this);
    // A failure throws here, before the status is written or `changed` is emitted.
    const ScreenSharePermissionStatus status = co_await std::move(question);
    const bool admitted = status == ScreenSharePermissionStatus::granted ||
                          status == ScreenSharePermissionStatus::notRequired;
    if (self) {
        m_status = status;
        Q_EMIT changed();
    }
    // Uses a local, so the caller gets its answer even when the manager is gone.
    co_return admitted;
}

QCoro::Task<bool> ScreenShareManager::refreshPermission() {
    return settle(m_backend->permissionStatus());
}

QCoro::Task<bool> ScreenShareManager::requestAdmission() {
    return settle(m_backend->requestPermission());
}

// Does not pass through `settle`: the stored status stays as it was until a permission question is
// asked again.
QCoro::Task<void> ScreenShareManager::openPermissionSettings() {
    return m_backend->openPermissionSettings();
}

QCoro::Task<void> ScreenShareManager::relaunch() {
    return m_backend->relaunch();
}

} // namespace velmorix
