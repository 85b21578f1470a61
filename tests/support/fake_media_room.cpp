/*
 * Plays a media room whose operations succeed, fail, wait or hang as scripted. Operations go
 * through answer(), which logs the name and applies the factory's script for it; stopping a share
 * and repeated disposal bypass the script. State changes follow a successful answer, so a failed
 * or released call leaves the route, microphone and devices as they were. Hung calls park their
 * coroutine in the factory's gates, so rooms need their factory alive while they are used.
 */
#include "support/fake_media_room.h"

#include "core/bounded_wait.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velmorix::test {

namespace {
// Always suspends, leaving the handle with the gates as the only way to resume the coroutine.
struct Park {
    FakeRoomGates *gates;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { gates->park(h); }
    void await_resume() const noexcept {}
};
} // namespace

void FakeRoomGates::releaseAll() {
    // The list is emptied before anything resumes, so a coroutine that parks again lands in the
    // fresh list and does not disturb this loop.
    const auto parked = std::exchange(m_parked, {});
    for (auto h : parked)
        h.resume();
}

QCoro::Task<void> FakeRoomGates::hang() {
    Park park{this};
    co_await park;
    throw std::runtime_error("hung operation released");
}

FakeMediaRoom::FakeMediaRoom(FakeMediaRoomFactory *factory, int index)
    : m_factory(factory)
    , m_index(index) {
}

QCoro::Task<void> FakeMediaRoom::answer(QString operation) {
    m_calls.append(operation);
    // Taken as a copy once the call is logged: rescripting the operation during a delay does not
    // alter a call already under way.
    const FakeRoomScript script = m_factory->scriptFor(operation);
    switch (script.mode) {
    case FakeRoomScript::Mode::value:
        co_return;
    case FakeRoomScript::Mode::failure:
        std::rethrow_exception(script.failure);
    case FakeRoomScript::Mode::delay:
        co_await delayFor(script.delay);
        co_return;
    case FakeRoomScript::Mode::never:
        co_await m_factory->gates().hang();
    }
}

QCoro::Task<void> FakeMediaRoom::prepareConnection(QString, QString) {
    return answer(QStringLiteral("prepareConnection"));
}

QCoro::Task<void> FakeMediaRoom::connect(QString, QString) {
    return answer(QStringLiteral("connect"));
}

QCoro::Task<void> FakeMediaRoom::setAudioRoute(GazeboAudioRoute route) {
    co_await answer(QStringLiteral("setAudioRoute"));
    m_route = route;
}

QCoro::Task<void> FakeMediaRoom::setMicrophoneEnabled(bool enabled) {
    // The argument is part of the name, so switching on and switching off can be scripted
    // separately.
    co_await answer(enabled ? QStringLiteral("setMicrophoneEnabled(true)")
                            : QStringLiteral("setMicrophoneEnabled(false)"));
    m_microphone = enabled;
}

QCoro::Task<void> FakeMediaRoom::setScreenShareEnabled(bool enabled, std::optional<QString>) {
    if (!enabled) {
        // A stop always completes, whatever the script says for starts.
        m_calls.append(QStringLiteral("setScreenShareEnabled(false)"));
        m_sharing = false;
        co_return;
    }
    co_await answer(QStringLiteral("setScreenShareEnabled(true)"));
    m_sharing = true;
}

QCoro::Task<GazeboAudioDevices> FakeMediaRoom::audioDevices() {
    co_await answer(QStringLiteral("audioDevices"));
    co_return m_devices;
}

QCoro::Task<void> FakeMediaRoom::setAudioInputDevice(GazeboAudioDevice device) {
    co_await answer(QStringLiteral("setAudioInputDevice"));
    m_devices.selectedInputId = device.deviceId;
}

QCoro::Task<void> FakeMediaRoom::setAudioOutputDevice(GazeboAudioDevice device) {
    co_await answer(QStringLiteral("setAudioOutputDevice"));
    m_devices.selectedOutputId = device.deviceId;
}

QCoro::Task<void> FakeMediaRoom::stopAndUnpublish() {
    co_await answer(QStringLiteral("stopAndUnpublish"));
    m_microphone = false;
    m_sharing = false;
}

QCoro::Task<void> FakeMediaRoom::disconnect() {
    return answer(QStringLiteral("disconnect"));
}

QCoro::Task<void> FakeMediaRoom::dispose() {
    ++m_disposeCount;
    if (m_disposed)
        co_return;
    // Set before the await, so a second call during a slow first one returns at once: two calls
    // give a count of 2 but one logged "dispose". From here push() emits nothing, even if the
    // scripted answer fails.
    m_disposed = true;
    co_await answer(QStringLiteral("dispose"));
}

void FakeMediaRoom::push(const GazeboMediaEvent &event) {
    if (!m_disposed)
        Q_EMIT events(event);
}

// Attaching a sink twice keeps one entry, so it gets each frame once. The pointers are not owned:
// a sink must be detached before it is destroyed.
void FakeVideoTrack::attach(QVideoSink *sink) {
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(sink);
}

void FakeVideoTrack::detach(QVideoSink *sink) {
    m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
}

void FakeVideoTrack::pushTestFrame() {
    const QImage picture = testPicture().convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(QVideoFrameFormat(picture.size(), QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return;
    // Copied row by row because the frame may pad its lines: a 320 pixel row holds 1280 bytes,
    // while bytesPerLine can be larger.
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), picture.constScanLine(y),
                    std::size_t(picture.width()) * 4);
    frame.unmap();
    for (QVideoSink *sink : m_sinks)
        sink->setVideoFrame(frame);
}

QImage FakeVideoTrack::testPicture() {
    QImage image(320, 180, QImage::Format_ARGB32);
    image.fill(QColor(0x20, 0x40, 0x80));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 160, 90), QColor(0xe0, 0x60, 0x20));
    painter.fillRect(QRect(160, 90, 160, 90), QColor(0x30, 0xc0, 0x60));
    return image;
}

std::optional<GazeboScreenShare> FakeCapableMediaRoom::screenShare() const {
    // The room's own share wins over a remote one; both carry the same track.
    if (m_sharing)
        return GazeboScreenShare{m_track, QStringLiteral("Вы"), true};
    if (m_remoteOwner)
        return GazeboScreenShare{m_track, *m_remoteOwner, false};
    return std::nullopt;
}

QCoro::Task<bool> FakeCapableMediaRoom::requestScreenShareAdmission() {
    co_await answer(QStringLiteral("requestScreenShareAdmission"));
    co_return m_admission;
}

QCoro::Task<void> FakeCapableMediaRoom::startAudioPlayback() {
    co_await answer(QStringLiteral("startAudioPlayback"));
    m_canPlayback = true;
}

std::shared_ptr<GazeboMediaRoom> FakeMediaRoomFactory::create() {
    // The index is the count before adding, so the first room gets 0. Entries are never removed,
    // so indexes stay stable after a room is gone.
    const int index = int(m_rooms.size());
    std::shared_ptr<FakeMediaRoom> room = m_capable
                                              ? std::make_shared<FakeCapableMediaRoom>(this, index)
                                              : std::make_shared<FakeMediaRoom>(this, index);
    room->setParticipants(m_initialParticipants);
    m_rooms.push_back(room);
    return room;
}

FakeMediaRoom *FakeMediaRoomFactory::room(int index) const {
    if (index < 0 || index >= int(m_rooms.size()))
        return nullptr;
    // The lock ends with this statement, so the pointer stays valid only while someone else owns
    // the room.
    return static_cast<FakeMediaRoom *>(m_rooms[std::size_t(index)].lock().get());
}

} // namespace velmorix::test
