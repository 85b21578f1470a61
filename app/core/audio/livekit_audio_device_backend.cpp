/*
 * Lists the audio devices Qt Multimedia reports and sends permission, settings and test sound
 * requests over two method channels. The first enumerate call creates the monitor whose signals
 * feed changes; before that no change is announced. The selected ids are read straight from the
 * shared selection and are not compared with the current devices.
 */
#include "core/audio/livekit_audio_device_backend.h"

#include "core/channels/channel_names.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QVariantMap>

namespace velmorix {

namespace {
void appendDevices(MediaDeviceList &list, const QList<QAudioDevice> &devices, const QString &kind) {
    for (const auto &device : devices)
        list.push_back(
            MediaDeviceInfo{QString::fromUtf8(device.id()), device.description(), kind, QString()});
}
} // namespace

// A null selection is replaced by a fresh one, so the readers below can dereference m_selection
// without a check.
LiveKitAudioDeviceBackend::LiveKitAudioDeviceBackend(
    ChannelMessenger *messenger, std::shared_ptr<AudioDeviceSelection> selection, QObject *parent)
    : AudioDeviceBackend(parent)
    , m_selection(selection ? std::move(selection) : std::make_shared<AudioDeviceSelection>())
    , m_permissions(std::make_unique<MethodChannel>(channels::permissions(), messenger))
    , m_audioTest(std::make_unique<MethodChannel>(channels::audioTest(), messenger)) {
}

LiveKitAudioDeviceBackend::~LiveKitAudioDeviceBackend() = default;

MediaDeviceList LiveKitAudioDeviceBackend::currentDevices() {
    MediaDeviceList list;
    appendDevices(list, QMediaDevices::audioInputs(), QStringLiteral("audioinput"));
    appendDevices(list, QMediaDevices::audioOutputs(), QStringLiteral("audiooutput"));
    return list;
}

QCoro::Task<MediaDeviceList> LiveKitAudioDeviceBackend::enumerate() {
    // The media backend (and its sound server connection) starts on the first
    // enumeration rather than with the app.
    if (!m_mediaDevices) {
        // Parented to this object, which deletes it; the null check above keeps a second enumerate
        // from connecting the signals twice.
        m_mediaDevices = new QMediaDevices(this);
        // A change on either side sends the full list, inputs first and then outputs.
        const auto emitChanges = [this] { Q_EMIT changes(currentDevices()); };
        connect(m_mediaDevices, &QMediaDevices::audioInputsChanged, this, emitChanges);
        connect(m_mediaDevices, &QMediaDevices::audioOutputsChanged, this, emitChanges);
    }
    co_return currentDevices();
}

std::optional<QString> LiveKitAudioDeviceBackend::selectedInputId() const {
    return m_selection->inputId;
}

std::optional<QString> LiveKitAudioDeviceBackend::selectedOutputId() const {
    return m_selection->outputId;
}

QCoro::Task<MicrophonePermissionStatus> LiveKitAudioDeviceBackend::requestMicrophonePermission() {
    const QVariant answer =
        co_await m_permissions->invokeMethod(QStringLiteral("requestMicrophone"));
    // Only a bool true grants: an invalid answer or the text "true" ends as denied. An exception
    // from the call is not caught here and reaches the awaiting caller.
    co_return answer.typeId() == QMetaType::Bool &&answer.toBool()
        ? MicrophonePermissionStatus::granted
        : MicrophonePermissionStatus::denied;
}

QCoro::Task<void> LiveKitAudioDeviceBackend::openMicrophoneSettings() {
    co_await m_permissions->invokeMethod(QStringLiteral("openMicrophoneSettings"));
}

QCoro::Task<void> LiveKitAudioDeviceBackend::playTest(QString deviceId, double volume) {
    QVariantMap arguments{{QStringLiteral("deviceId"), deviceId},
                          {QStringLiteral("volume"), volume}};
    co_await m_audioTest->invokeMethod(QStringLiteral("play"), arguments);
}

} // namespace velmorix
