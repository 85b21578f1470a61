/*
 * Declares the backend that joins Qt's device lists, a shared selection and two host channels
 * behind the AudioDeviceBackend interface. The asynchronous methods return QCoro tasks, while the
 * selected ids are answered at once from the selection.
 */
#pragma once

#include "core/audio/audio_device_backend.h"
#include "core/channels/method_channel.h"

#include <memory>

class QMediaDevices;

namespace velmorix {

// Audio devices from Qt Multimedia; permission, settings pane and test sound
// through the host's channels.
class LiveKitAudioDeviceBackend final : public AudioDeviceBackend {
    Q_OBJECT
public:
    LiveKitAudioDeviceBackend(ChannelMessenger *messenger,
                              std::shared_ptr<AudioDeviceSelection> selection,
                              QObject *parent = nullptr);
    ~LiveKitAudioDeviceBackend() override;

    QCoro::Task<MediaDeviceList> enumerate() override;
    std::optional<QString> selectedInputId() const override;
    std::optional<QString> selectedOutputId() const override;
    QCoro::Task<MicrophonePermissionStatus> requestMicrophonePermission() override;
    QCoro::Task<void> openMicrophoneSettings() override;
    QCoro::Task<void> playTest(QString deviceId, double volume) override;

    // The platform's devices now.
    [[nodiscard]] static MediaDeviceList currentDevices();

private:
    // Shared with the code that passed it in, so an id changed there shows in the next read.
    std::shared_ptr<AudioDeviceSelection> m_selection;
    std::unique_ptr<MethodChannel> m_permissions;
    std::unique_ptr<MethodChannel> m_audioTest;
    // Null until the first enumerate; owned through the QObject parent.
    QMediaDevices *m_mediaDevices = nullptr;
};

} // namespace velmorix
