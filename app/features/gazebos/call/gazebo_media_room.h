#pragma once

#include "core/audio/audio_devices.h"
#include "features/gazebos/data/gazebo_api_records.h"

#include <QCoroTask>
#include <QObject>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QVideoSink;

namespace velmorix {

enum class GazeboAudioRoute { automatic, phone, speaker };

enum class GazeboMediaEventKind {
    reconnecting,
    reconnected,
    changed,
    disconnected,
    audioLevel,
    audioPlaybackChanged
};

struct GazeboCallParticipant {
    QString identity;
    QString name;
    bool speaking = false;
    bool isLocal = false;
    bool muted = true;
    bool connected = true;

    friend bool operator==(const GazeboCallParticipant &, const GazeboCallParticipant &) = default;
};

using GazeboCallParticipants = std::vector<GazeboCallParticipant>;

struct GazeboMediaEvent {
    GazeboMediaEventKind kind = GazeboMediaEventKind::changed;
    std::optional<double> level;
    std::optional<GazeboCallParticipants> participants;
    std::optional<QString> reason;
    std::optional<bool> playing;
};

// A video track the call screens draw: it feeds every attached sink.
class GazeboVideoTrack {
public:
    virtual ~GazeboVideoTrack() = default;
    virtual void attach(QVideoSink *sink) = 0;
    virtual void detach(QVideoSink *sink) = 0;
    [[nodiscard]] virtual bool mirrored() const = 0;
    // The size an attached sink's view is shown at (empty: hidden), for
    // adaptive streaming. Tracks that cannot adapt ignore it.
    virtual void setShownSize(QVideoSink *sink, QSize size) {
        Q_UNUSED(sink);
        Q_UNUSED(size);
    }
};

struct GazeboScreenShare {
    std::shared_ptr<GazeboVideoTrack> track;
    QString ownerName;
    bool isLocal = false;
};

// The media server refused the ticket as expired.
class GazeboExpiredTicketAdmission final : public std::runtime_error {
public:
    GazeboExpiredTicketAdmission()
        : std::runtime_error("GazeboExpiredTicketAdmission") {}
};

// There is no usable audio input.
class GazeboMicrophoneUnavailable final : public std::runtime_error {
public:
    GazeboMicrophoneUnavailable()
        : std::runtime_error("GazeboMicrophoneUnavailable") {}
};

// One join attempt's connection to the media server. Made unconnected by a
// factory, never reused after teardown; `events` arrive in order on the
// application's event loop, and none after `dispose`.
class GazeboMediaRoom : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<void> prepareConnection(QString url, QString token) = 0;
    virtual QCoro::Task<void> connect(QString url, QString token) = 0;
    [[nodiscard]] virtual GazeboCallParticipants participants() const = 0;
    [[nodiscard]] virtual GazeboAudioRoute audioRoute() const = 0;
    virtual QCoro::Task<void> setAudioRoute(GazeboAudioRoute route) = 0;
    virtual QCoro::Task<void> setMicrophoneEnabled(bool enabled) = 0;
    // A stop must complete also when nothing is shared or the connection is gone.
    virtual QCoro::Task<void> setScreenShareEnabled(bool enabled,
                                                    std::optional<QString> sourceId = {}) = 0;
    virtual QCoro::Task<GazeboAudioDevices> audioDevices() = 0;
    virtual QCoro::Task<void> setAudioInputDevice(GazeboAudioDevice device) = 0;
    virtual QCoro::Task<void> setAudioOutputDevice(GazeboAudioDevice device) = 0;
    virtual QCoro::Task<void> stopAndUnpublish() = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    // A second call does nothing.
    virtual QCoro::Task<void> dispose() = 0;

Q_SIGNALS:
    void events(const velmorix::GazeboMediaEvent &event);
};

// Capabilities a room may have besides the contract, found at run time.
class GazeboScreenShareMediaRoom {
public:
    virtual ~GazeboScreenShareMediaRoom() = default;
    [[nodiscard]] virtual bool localScreenSharing() const = 0;
    [[nodiscard]] virtual std::optional<GazeboScreenShare> screenShare() const = 0;
};

class GazeboScreenShareAdmissionMediaRoom {
public:
    virtual ~GazeboScreenShareAdmissionMediaRoom() = default;
    virtual QCoro::Task<bool> requestScreenShareAdmission() = 0;
};

class GazeboAudioPlaybackMediaRoom {
public:
    virtual ~GazeboAudioPlaybackMediaRoom() = default;
    [[nodiscard]] virtual bool canPlaybackAudio() const = 0;
    virtual QCoro::Task<void> startAudioPlayback() = 0;
};

class GazeboMediaRoomFactory {
public:
    virtual ~GazeboMediaRoomFactory() = default;
    // A new, unconnected room. Shared: a teardown keeps it alive until done.
    [[nodiscard]] virtual std::shared_ptr<GazeboMediaRoom> create() = 0;
};

} // namespace velmorix

Q_DECLARE_METATYPE(velmorix::GazeboMediaEvent)
