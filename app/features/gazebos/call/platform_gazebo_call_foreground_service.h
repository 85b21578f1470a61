#pragma once

#include "core/channels/method_channel.h"
#include "features/gazebos/call/gazebo_call_foreground_service.h"

#include <memory>

namespace velmorix {

// The desktop's call service: no system facility for ongoing calls, so the
// call operations answer at once; calls from the native side still reach
// the controller's handler and are acknowledged.
class PlatformGazeboCallForegroundService final : public GazeboCallForegroundService,
                                                  public GazeboScreenCaptureForegroundService {
public:
    explicit PlatformGazeboCallForegroundService(ChannelMessenger *messenger);
    ~PlatformGazeboCallForegroundService() override;

    QCoro::Task<bool> prepare(QString, std::int64_t, bool, QString, GazeboForegroundCallState,
                              QString) override;
    QCoro::Task<bool> start(QString, std::int64_t, bool, QString, GazeboForegroundCallState,
                            QString) override;
    QCoro::Task<void> update(QString, std::int64_t, bool, QString, GazeboForegroundCallState,
                             QString) override;
    QCoro::Task<void> stop(QString, std::int64_t, QString) override;
    QCoro::Task<void> releasePreparedCall() override;
    void setOnAction(ActionHandler handler) override;
    QCoro::Task<bool> prepareScreenCapture() override;
    QCoro::Task<void> stopScreenCapture() override;

private:
    void handle(const MethodCall &call, MethodReply reply);

    std::shared_ptr<MethodChannel> m_channel;
    std::shared_ptr<ActionHandler> m_onAction;
};

} // namespace velmorix
