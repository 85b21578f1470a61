#pragma once

#include "core/audio/audio_device_backend.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velmorix {

struct AudioDeviceCapabilities {
    bool enumerates = true;
    bool selectsInput = true;
    bool selectsOutput = true;
    // When set, the platform handles devices itself and `start` does nothing.
    bool systemManaged = false;
};

// A device chosen from a list that no longer holds it.
class AudioDeviceUnavailable final : public std::logic_error {
public:
    AudioDeviceUnavailable()
        : std::logic_error("Audio device is no longer available") {}
};

// The audio inputs and outputs with the selection of each, following the
// system's changes; the call switches devices through it.
class AudioDeviceManager final : public QObject {
    Q_OBJECT
public:
    using Apply = std::function<QCoro::Task<void>(GazeboAudioDevice)>;

    explicit AudioDeviceManager(
        AudioDeviceBackend *backend,
        std::chrono::milliseconds discoveryTimeout = std::chrono::seconds(5),
        QObject *parent = nullptr);

    static constexpr AudioDeviceCapabilities capabilities{};

    QCoro::Task<void> start();
    // Never fails: a failure lands in `error`.
    QCoro::Task<void> refresh();

    [[nodiscard]] const GazeboAudioDevices &devices() const { return m_devices; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }

    [[nodiscard]] static GazeboAudioDevices
    mapDevices(const MediaDeviceList &devices, const std::optional<QString> &selectedInputId,
               const std::optional<QString> &selectedOutputId);
    [[nodiscard]] static bool isUsable(const MediaDeviceInfo &device);

    void installSessionSnapshot(GazeboAudioDevices devices);
    QCoro::Task<void> selectInput(GazeboAudioDevice device, Apply apply);
    QCoro::Task<void> selectOutput(GazeboAudioDevice device, Apply apply);
    void markSelected(std::optional<QString> inputId, std::optional<QString> outputId);
    QCoro::Task<void> playTest(QString deviceId, double volume);
    QCoro::Task<void> openMicrophoneSettings();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void accept(const MediaDeviceList &list);
    void onChanges(const MediaDeviceList &list);
    void onChangeFailed(const QString &error);
    void notify();

    QPointer<AudioDeviceBackend> m_backend;
    std::chrono::milliseconds m_discoveryTimeout;
    QMetaObject::Connection m_changes;
    QMetaObject::Connection m_changeFailures;
    GazeboAudioDevices m_devices;
    bool m_loading = false;
    std::optional<QString> m_error;
    bool m_disposed = false;
    std::uint64_t m_refreshGeneration = 0;
};

// The microphone permission as last answered by the host.
class MicrophonePermissionController final : public QObject {
    Q_OBJECT
public:
    explicit MicrophonePermissionController(AudioDeviceBackend *backend, QObject *parent = nullptr);
    [[nodiscard]] MicrophonePermissionStatus status() const { return m_status; }
    // True when granted; a backend failure propagates and keeps the status.
    QCoro::Task<bool> request();

Q_SIGNALS:
    void changed();

private:
    QPointer<AudioDeviceBackend> m_backend;
    MicrophonePermissionStatus m_status = MicrophonePermissionStatus::unknown;
};

} // namespace velmorix
