#pragma once

#include "core/channels/method_channel.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

namespace velmorix {

enum class ScreenSharePermissionStatus { unknown, granted, denied, notRequired };

struct ScreenShareCapabilities {
    // The application shows its own picker of screens and windows.
    bool usesAppSourcePicker = true;
    // Capture needs the system's screen-recording permission.
    bool requiresPermission = false;
};

class ScreenShareBackend {
public:
    virtual ~ScreenShareBackend() = default;
    [[nodiscard]] virtual ScreenShareCapabilities capabilities() const = 0;
    virtual QCoro::Task<ScreenSharePermissionStatus> permissionStatus() = 0;
    virtual QCoro::Task<ScreenSharePermissionStatus> requestPermission() = 0;
    virtual QCoro::Task<void> openPermissionSettings() = 0;
    virtual QCoro::Task<void> relaunch() = 0;
};

// The screen-capture permission over the host's permissions channel. Linux
// has no such permission (on Wayland the desktop portal asks at each share
// and shows its own chooser), so the questions answer without the host.
class MethodChannelScreenShareBackend final : public ScreenShareBackend {
public:
    // `wayland`: the session runs under Wayland, where the portal picks.
    MethodChannelScreenShareBackend(ChannelMessenger *messenger, bool wayland);

    [[nodiscard]] static bool runningOnWayland();

    ScreenShareCapabilities capabilities() const override { return m_capabilities; }
    QCoro::Task<ScreenSharePermissionStatus> permissionStatus() override;
    QCoro::Task<ScreenSharePermissionStatus> requestPermission() override;
    QCoro::Task<void> openPermissionSettings() override;
    QCoro::Task<void> relaunch() override;

private:
    QCoro::Task<ScreenSharePermissionStatus> ask(QString method);

    std::unique_ptr<MethodChannel> m_channel;
    ScreenShareCapabilities m_capabilities;
};

class ScreenShareManager final : public QObject {
    Q_OBJECT
public:
    explicit ScreenShareManager(std::unique_ptr<ScreenShareBackend> backend,
                                QObject *parent = nullptr);

    [[nodiscard]] ScreenShareCapabilities capabilities() const { return m_backend->capabilities(); }
    [[nodiscard]] ScreenSharePermissionStatus status() const { return m_status; }

    // True when capture may start; a channel failure propagates and keeps
    // the status.
    QCoro::Task<bool> refreshPermission();
    QCoro::Task<bool> requestAdmission();
    QCoro::Task<void> openPermissionSettings();
    QCoro::Task<void> relaunch();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<bool> settle(QCoro::Task<ScreenSharePermissionStatus> question);

    std::unique_ptr<ScreenShareBackend> m_backend;
    ScreenSharePermissionStatus m_status = ScreenSharePermissionStatus::unknown;
};

} // namespace velmorix
