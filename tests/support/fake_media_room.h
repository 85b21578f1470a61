#pragma once

#include "features/gazebos/call/gazebo_media_room.h"

#include <QHash>
#include <QImage>
#include <QStringList>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace velmorix::test {

// How one operation of a fake room answers.
struct FakeRoomScript {
    enum class Mode { value, failure, delay, never };
    Mode mode = Mode::value;
    std::exception_ptr failure;
    std::chrono::milliseconds delay{0};

    static FakeRoomScript ok() { return {}; }
    template<typename E> static FakeRoomScript fail(E error) {
        return {Mode::failure, std::make_exception_ptr(std::move(error)), {}};
    }
    static FakeRoomScript after(std::chrono::milliseconds delay) {
        return {Mode::delay, nullptr, delay};
    }
    static FakeRoomScript hang() { return {Mode::never, nullptr, {}}; }
};

// Operations that hang stay parked here until the test releases them, so no
// coroutine frame outlives the test.
class FakeRoomGates {
public:
    ~FakeRoomGates() { releaseAll(); }
    void park(std::coroutine_handle<> h) { m_parked.push_back(h); }
    // Resumes every hung operation; each then fails.
    void releaseAll();
    // An operation that never ends until released (then it fails).
    QCoro::Task<void> hang();
    [[nodiscard]] int parked() const { return int(m_parked.size()); }

private:
    std::vector<std::coroutine_handle<>> m_parked;
};

class FakeMediaRoomFactory;

// A scripted media room: every operation answers as its script says
// (value, failure, delay or never), the test pushes events, and every call is
// logged by name (never with the ticket).
class FakeMediaRoom : public GazeboMediaRoom {
public:
    explicit FakeMediaRoom(FakeMediaRoomFactory *factory, int index);

    QCoro::Task<void> prepareConnection(QString url, QString token) override;
    QCoro::Task<void> connect(QString url, QString token) override;
    GazeboCallParticipants participants() const override { return m_participants; }
    GazeboAudioRoute audioRoute() const override { return m_route; }
    QCoro::Task<void> setAudioRoute(GazeboAudioRoute route) override;
    QCoro::Task<void> setMicrophoneEnabled(bool enabled) override;
    QCoro::Task<void> setScreenShareEnabled(bool enabled,
                                            std::optional<QString> sourceId = {}) override;
    QCoro::Task<GazeboAudioDevices> audioDevices() override;
    QCoro::Task<void> setAudioInputDevice(GazeboAudioDevice device) override;
    QCoro::Task<void> setAudioOutputDevice(GazeboAudioDevice device) override;
    QCoro::Task<void> stopAndUnpublish() override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;

    void push(const GazeboMediaEvent &event);
    void setParticipants(GazeboCallParticipants participants) {
        m_participants = std::move(participants);
    }

    [[nodiscard]] int index() const { return m_index; }
    [[nodiscard]] bool microphonePublished() const { return m_microphone; }
    [[nodiscard]] bool sharing() const { return m_sharing; }
    void setSharing(bool sharing) { m_sharing = sharing; }
    [[nodiscard]] int disposeCount() const { return m_disposeCount; }
    [[nodiscard]] const QStringList &calls() const { return m_calls; }
    [[nodiscard]] GazeboAudioDevices devices() const { return m_devices; }
    void setDevices(GazeboAudioDevices devices) { m_devices = std::move(devices); }

protected:
    QCoro::Task<void> answer(QString operation);

    FakeMediaRoomFactory *m_factory;
    int m_index;
    GazeboCallParticipants m_participants;
    GazeboAudioRoute m_route = GazeboAudioRoute::automatic;
    GazeboAudioDevices m_devices;
    bool m_microphone = false;
    bool m_sharing = false;
    bool m_disposed = false;
    int m_disposeCount = 0;
    QStringList m_calls;
};

// A fake video track: it remembers its sinks and offers a test picture that
// the call screens' tests draw.
class FakeVideoTrack final : public GazeboVideoTrack {
public:
    void attach(QVideoSink *sink) override;
    void detach(QVideoSink *sink) override;
    bool mirrored() const override { return m_mirrored; }
    void setMirrored(bool mirrored) { m_mirrored = mirrored; }
    [[nodiscard]] static QImage testPicture();
    // Hands the test picture to every attached sink, as a decoder would.
    void pushTestFrame();
    [[nodiscard]] int sinkCount() const { return int(m_sinks.size()); }
    void setShownSize(QVideoSink *, QSize size) override { m_shownSize = size; }
    // The size a view last said it shows the track at.
    [[nodiscard]] QSize shownSize() const { return m_shownSize; }

private:
    std::vector<QVideoSink *> m_sinks;
    QSize m_shownSize;
    bool m_mirrored = false;
};

// A room with the three capabilities: screen share, its admission and audio
// playback.
class FakeCapableMediaRoom final : public FakeMediaRoom,
                                   public GazeboScreenShareMediaRoom,
                                   public GazeboScreenShareAdmissionMediaRoom,
                                   public GazeboAudioPlaybackMediaRoom {
public:
    using FakeMediaRoom::FakeMediaRoom;

    bool localScreenSharing() const override { return m_sharing; }
    std::optional<GazeboScreenShare> screenShare() const override;
    QCoro::Task<bool> requestScreenShareAdmission() override;
    bool canPlaybackAudio() const override { return m_canPlayback; }
    QCoro::Task<void> startAudioPlayback() override;
    void setCanPlaybackAudio(bool can) { m_canPlayback = can; }
    void setAdmission(bool granted) { m_admission = granted; }
    // Another participant's share, shown while the room shares nothing itself.
    void setRemoteShare(std::optional<QString> ownerName) { m_remoteOwner = std::move(ownerName); }
    [[nodiscard]] const std::shared_ptr<FakeVideoTrack> &track() const { return m_track; }

private:
    std::optional<QString> m_remoteOwner;
    std::shared_ptr<FakeVideoTrack> m_track = std::make_shared<FakeVideoTrack>();
    bool m_canPlayback = true;
    bool m_admission = true;
};

class FakeMediaRoomFactory final : public GazeboMediaRoomFactory {
public:
    std::shared_ptr<GazeboMediaRoom> create() override;

    // Scripts by operation name ("connect", "setMicrophoneEnabled", …); an
    // operation without one answers at once. Applies to every room, also
    // those made earlier.
    void script(const QString &operation, FakeRoomScript script) {
        m_scripts.insert(operation, std::move(script));
    }
    [[nodiscard]] FakeRoomScript scriptFor(const QString &operation) const {
        return m_scripts.value(operation);
    }
    void setCapabilities(bool capable) { m_capable = capable; }
    void setInitialParticipants(GazeboCallParticipants participants) {
        m_initialParticipants = std::move(participants);
    }

    [[nodiscard]] int created() const { return int(m_rooms.size()); }
    // The rooms made so far; null once the last owner let go.
    [[nodiscard]] FakeMediaRoom *room(int index) const;
    [[nodiscard]] FakeMediaRoom *last() const { return room(created() - 1); }
    FakeRoomGates &gates() { return m_gates; }

private:
    QHash<QString, FakeRoomScript> m_scripts;
    std::vector<std::weak_ptr<GazeboMediaRoom>> m_rooms;
    GazeboCallParticipants m_initialParticipants;
    bool m_capable = true;
    FakeRoomGates m_gates;
};

} // namespace velmorix::test
