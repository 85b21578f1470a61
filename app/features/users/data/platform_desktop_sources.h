#pragma once

#include "core/channels/method_channel.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>

namespace velmorix {

enum class DesktopPowerEvent { suspend, resume };

// The time since the last keyboard or mouse input, as the host reports it on
// the system-idle channel.
class PlatformDesktopIdleSource {
public:
    explicit PlatformDesktopIdleSource(ChannelMessenger *messenger);
    virtual ~PlatformDesktopIdleSource();

    // PlatformException or MissingPluginException when the host cannot tell.
    [[nodiscard]] virtual QCoro::Task<std::chrono::milliseconds> idleTime();

private:
    std::unique_ptr<MethodChannel> m_channel;
};

// Suspend and resume of the machine, from the host's calls on the
// system-idle channel ("systemSuspend", "systemResume").
class PlatformDesktopPowerSource final : public QObject {
    Q_OBJECT
public:
    explicit PlatformDesktopPowerSource(ChannelMessenger *messenger, QObject *parent = nullptr);
    ~PlatformDesktopPowerSource() override;

Q_SIGNALS:
    void powerEvent(velmorix::DesktopPowerEvent event);

private:
    std::unique_ptr<MethodChannel> m_channel;
};

} // namespace velmorix
