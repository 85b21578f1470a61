#pragma once

#include "core/audio/audio_devices.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace velmorix {

// One device as the platform enumerates it.
struct MediaDeviceInfo {
    QString deviceId;
    QString label;
    QString kind; // "audioinput", "audiooutput" or another
    QString groupId;
};

using MediaDeviceList = std::vector<MediaDeviceInfo>;

enum class MicrophonePermissionStatus { unknown, granted, denied };

// The devices the media room last switched to: our stand-in for the media
// client's hardware state, one for the process. The room writes it.
struct AudioDeviceSelection {
    std::optional<QString> inputId;
    std::optional<QString> outputId;
};

// The platform's side of audio devices.
class AudioDeviceBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<MediaDeviceList> enumerate() = 0;
    [[nodiscard]] virtual std::optional<QString> selectedInputId() const = 0;
    [[nodiscard]] virtual std::optional<QString> selectedOutputId() const = 0;
    virtual QCoro::Task<MicrophonePermissionStatus> requestMicrophonePermission() = 0;
    virtual QCoro::Task<void> openMicrophoneSettings() = 0;
    virtual QCoro::Task<void> playTest(QString deviceId, double volume) = 0;

Q_SIGNALS:
    // A complete list after each device change.
    void changes(const velmorix::MediaDeviceList &devices);
    void changeFailed(const QString &error);
};

} // namespace velmorix
