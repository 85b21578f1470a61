/*
 * Supplies a room that stands in when no media client can be used: connecting and switching the
 * microphone fail with an exception, while the other operations finish with empty or default
 * results. The failing operations are coroutines too, so their errors surface when the returned
 * task is awaited.
 */
#include "features/gazebos/call/unavailable_media_room.h"

#include <stdexcept>

namespace velmorix {

namespace {
class UnavailableMediaRoom final : public GazeboMediaRoom {
public:
    QCoro::Task<void> prepareConnection(QString, QString) override { co_return; }
    QCoro::Task<void> connect(QString, QString) override {
        // The co_return below is never reached, yet it is what makes this function a coroutine;
        // without it the exception would leave the call itself and not the awaited task.
        throw std::runtime_error("no media client in this build");
        co_return;
    }
    GazeboCallParticipants participants() const override { return {}; }
    GazeboAudioRoute audioRoute() const override { return GazeboAudioRoute::automatic; }
    QCoro::Task<void> setAudioRoute(GazeboAudioRoute) override { co_return; }
    QCoro::Task<void> setMicrophoneEnabled(bool) override {
        // Thrown for false as well as for true. Its own type lets a caller tell it from the failed
        // connection.
        throw GazeboMicrophoneUnavailable();
        co_return;
    }
    QCoro::Task<void> setScreenShareEnabled(bool, std::optional<QString>) override { co_return; }
    QCoro::Task<GazeboAudioDevices> audioDevices() override { co_return GazeboAudioDevices{}; }
    QCoro::Task<void> setAudioInputDevice(GazeboAudioDevice) override { co_return; }
    QCoro::Task<void> setAudioOutputDevice(GazeboAudioDevice) override { co_return; }
    QCoro::Task<void> stopAndUnpublish() override { co_return; }
    QCoro::Task<void> disconnect() override { co_return; }
    QCoro::Task<void> dispose() override { co_return; }
};
} // namespace

std::shared_ptr<GazeboMediaRoom> UnavailableMediaRoomFactory::create() {
    return std::make_shared<UnavailableMediaRoom>();
}

} // namespace velmorix
