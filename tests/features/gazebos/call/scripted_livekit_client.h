#pragma once

#include "features/gazebos/call/livekit_client.h"

#include <QStringList>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace velmorix::test {

// Parks coroutines until the test opens it.
class ScriptedGate {
public:
    ~ScriptedGate() { open(); }
    struct Awaiter {
        ScriptedGate *gate;
        bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> h) { gate->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }
    void close() { m_open = false; }
    void open() {
        m_open = true;
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto h : waiters)
            h.resume();
    }
    [[nodiscard]] int waiting() const { return int(m_waiters.size()); }

private:
    bool m_open = true;
    std::vector<std::coroutine_handle<>> m_waiters;
};

class ScriptedTrack final : public LiveKitLocalTrack {
public:
    ScriptedTrack(LiveKitTrackKind kind, LiveKitTrackSource source, QStringList *log)
        : m_kind(kind)
        , m_source(source)
        , m_log(log) {}
    LiveKitTrackKind kind() const override { return m_kind; }
    LiveKitTrackSource source() const override { return m_source; }
    bool capturing() const override { return m_capturing; }
    QCoro::Task<void> stop() override {
        m_capturing = false;
        // As the real capture: the desktop's cast ends with it.
        cast.reset();
        m_log->append(QStringLiteral("stop"));
        if (stopFailure)
            std::rethrow_exception(stopFailure);
        co_return;
    }
    QCoro::Task<std::optional<double>> audioLevel() override {
        ++levelRequests;
        co_await levelGate;
        co_return level;
    }
    std::shared_ptr<GazeboVideoTrack> video() const override { return nullptr; }

    std::optional<double> level = 0.0;
    int levelRequests = 0;
    ScriptedGate levelGate;
    std::exception_ptr stopFailure;
    std::shared_ptr<ScreenCastStream> cast;

private:
    LiveKitTrackKind m_kind;
    LiveKitTrackSource m_source;
    QStringList *m_log;
    bool m_capturing = true;
};

class ScriptedVideo final : public GazeboVideoTrack {
public:
    void attach(QVideoSink *) override {}
    void detach(QVideoSink *) override {}
    bool mirrored() const override { return false; }
};

// A client whose state the test sets and whose slow steps it holds at gates.
class ScriptedLiveKitClient final : public LiveKitClient {
public:
    QCoro::Task<void> prepareConnection(QString, QString) override {
        log.append(QStringLiteral("prepare"));
        co_return;
    }
    QCoro::Task<void> connect(QString, QString) override {
        log.append(QStringLiteral("connect"));
        co_await connectGate;
        if (connectFailure)
            std::rethrow_exception(connectFailure);
        if (!local)
            local = LiveKitParticipant{QStringLiteral("me"), QString(), false, {}};
    }
    QCoro::Task<void> disconnect() override {
        log.append(QStringLiteral("disconnect"));
        co_return;
    }
    QCoro::Task<void> dispose() override {
        log.append(QStringLiteral("dispose"));
        co_return;
    }
    std::optional<LiveKitParticipant> localParticipant() const override { return local; }
    std::vector<LiveKitParticipant> remoteParticipants() const override { return remotes; }

    QCoro::Task<std::shared_ptr<LiveKitLocalTrack>>
    createAudioTrack(LiveKitAudioCaptureOptions options) override {
        log.append(QStringLiteral("create audio ") + options.deviceId.value_or(QString()));
        co_await createGate;
        auto track = std::make_shared<ScriptedTrack>(LiveKitTrackKind::audio,
                                                     LiveKitTrackSource::microphone, &log);
        created.push_back(track);
        co_return track;
    }
    QCoro::Task<std::shared_ptr<LiveKitLocalTrack>>
    createScreenShareTrack(LiveKitScreenShareCaptureOptions options) override {
        log.append(QStringLiteral("create screen ") + options.sourceId.value_or(QString()));
        co_await createGate;
        auto track = std::make_shared<ScriptedTrack>(LiveKitTrackKind::video,
                                                     LiveKitTrackSource::screenShare, &log);
        if (options.screenCast)
            log.append(QStringLiteral("cast node %1").arg(options.screenCast->nodeId()));
        track->cast = std::move(options.screenCast);
        created.push_back(track);
        co_return track;
    }
    QCoro::Task<void> publishTrack(std::shared_ptr<LiveKitLocalTrack> track) override {
        log.append(QStringLiteral("publish"));
        co_await publishGate;
        if (publishFailure)
            std::rethrow_exception(publishFailure);
        LiveKitTrackPublication publication;
        publication.sid = QStringLiteral("TR_%1").arg(++m_sids);
        publication.kind = track->kind();
        publication.source = track->source();
        publication.localTrack = track;
        if (track->kind() == LiveKitTrackKind::video)
            publication.videoTrack = std::make_shared<ScriptedVideo>();
        local->publications.push_back(publication);
    }
    QCoro::Task<void> unpublishTrack(QString sid) override {
        log.append(QStringLiteral("unpublish"));
        std::erase_if(local->publications, [&](const auto &p) { return p.sid == sid; });
        co_return;
    }
    QCoro::Task<void> disableMicrophone() override {
        log.append(QStringLiteral("disable microphone"));
        if (local)
            for (auto &p : local->publications)
                if (p.source == LiveKitTrackSource::microphone)
                    p.muted = true;
        co_return;
    }
    QCoro::Task<void> disableScreenShare() override {
        log.append(QStringLiteral("disable screen"));
        if (local)
            std::erase_if(local->publications, [](const auto &p) {
                return p.source == LiveKitTrackSource::screenShare;
            });
        co_return;
    }
    QCoro::Task<std::vector<LiveKitMediaDevice>> enumerateDevices() override {
        co_return std::vector<LiveKitMediaDevice>(devices);
    }
    LiveKitAudioCaptureOptions defaultAudioCaptureOptions() const override { return options; }
    std::optional<QString> defaultAudioOutputDeviceId() const override { return outputId; }
    std::optional<QString> lastSelectedInputId() const override { return std::nullopt; }
    std::optional<QString> lastSelectedOutputId() const override { return std::nullopt; }
    QCoro::Task<void> switchActiveDevice(QString kind, QString deviceId) override {
        log.append(QStringLiteral("switch ") + kind + u' ' + deviceId);
        if (kind == QLatin1String("audioinput"))
            options.deviceId = deviceId;
        else
            outputId = deviceId;
        co_return;
    }
    bool canPlaybackAudio() const override { return true; }
    QCoro::Task<void> startAudio() override { co_return; }

    // Capturing microphone tracks.
    [[nodiscard]] int capturingMicrophones() const {
        int n = 0;
        for (const auto &track : created)
            if (track->kind() == LiveKitTrackKind::audio && track->capturing())
                ++n;
        return n;
    }

    QStringList log;
    std::optional<LiveKitParticipant> local;
    std::vector<LiveKitParticipant> remotes;
    std::vector<std::shared_ptr<ScriptedTrack>> created;
    std::vector<LiveKitMediaDevice> devices{
        {QStringLiteral("mic-1"), QStringLiteral("Микрофон"), QStringLiteral("audioinput")},
        {QStringLiteral("out-1"), QStringLiteral("Динамики"), QStringLiteral("audiooutput")}};
    LiveKitAudioCaptureOptions options;
    std::optional<QString> outputId;
    ScriptedGate connectGate, createGate, publishGate;
    std::exception_ptr connectFailure, publishFailure;

private:
    int m_sids = 0;
};

} // namespace velmorix::test
