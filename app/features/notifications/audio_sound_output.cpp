#include "audio_sound_output.h"

#include "core/errors.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoroSignal>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <exception>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmorix {
namespace {

constexpr auto loadLimit = 10s;

// Owns one player. The player stays loaded after a sound ends, so the clip
// replays from the start.
class PlayerClip final : public SoundClip {
public:
    explicit PlayerClip(std::unique_ptr<QMediaPlayer> player)
        : m_player(std::move(player)) {}

    QCoro::Task<void> rewind() override {
        // A stopped or finished player starts again from the beginning; a
        // playing one is moved back at once.
        if (m_player)
            m_player->setPosition(0);
        co_return;
    }

    QCoro::Task<void> resume() override {
        if (!m_player)
            throw StateError("the sound player was disposed");
        // Nothing could hear it, and Qt 6.4's FFmpeg renderer crashes writing
        // to a missing device.
        if (QMediaDevices::defaultAudioOutput().isNull())
            co_return;
        m_player->play();
        if (m_player->error() != QMediaPlayer::NoError)
            throw std::runtime_error(m_player->errorString().toStdString());
        co_return;
    }

    QCoro::Task<void> dispose() override {
        if (m_player)
            m_player->stop();
        m_player.reset();
        co_return;
    }

private:
    std::unique_ptr<QMediaPlayer> m_player;
};

void throwIfFailed(const QMediaPlayer &player) {
    if (player.error() != QMediaPlayer::NoError)
        throw std::runtime_error(player.errorString().toStdString());
    if (player.mediaStatus() == QMediaPlayer::InvalidMedia)
        throw std::runtime_error("the sound file cannot be played");
}

} // namespace

AudioSoundOutput::AudioSoundOutput(ClipFactory factory, QObject *parent)
    : QObject(parent)
    , m_factory(std::move(factory)) {
}

AudioSoundOutput::~AudioSoundOutput() = default;

QCoro::Task<std::shared_ptr<SoundClip>> AudioSoundOutput::openPlayer(MessageSound sound) {
    // Linux has no audio-session category or usage type for notification
    // sounds, so there is no configuration to apply to the player.
    auto player = std::make_unique<QMediaPlayer>();
    player->setObjectName(playerId(sound));
    player->setAudioOutput(new QAudioOutput(player.get()));
    player->setSource(QUrl(u"qrc:/assets/"_s + assetKey(sound)));

    while (player->mediaStatus() == QMediaPlayer::LoadingMedia ||
           player->mediaStatus() == QMediaPlayer::NoMedia) {
        throwIfFailed(*player);
        const auto status = co_await qCoro(player.get(), &QMediaPlayer::mediaStatusChanged,
                                           std::chrono::milliseconds(loadLimit));
        if (!status)
            throw std::runtime_error("the sound file did not load in time");
    }
    throwIfFailed(*player);
    co_return std::make_shared<PlayerClip>(std::move(player));
}

AudioSoundOutput::Entry AudioSoundOutput::clipFor(MessageSound sound) {
    if (const auto it = m_clips.find(sound); it != m_clips.end())
        return it->second;
    Entry entry{++m_nextId, Loading::start(m_factory(sound))};
    m_clips.insert_or_assign(sound, entry);
    return entry;
}

void AudioSoundOutput::forget(MessageSound sound, quint64 id) {
    if (const auto it = m_clips.find(sound); it != m_clips.end() && it->second.id == id)
        m_clips.erase(it);
}

QCoro::Task<void> AudioSoundOutput::play(MessageSound sound, Admitted admitted) {
    if (m_disposed)
        throw StateError("the sound output was disposed");
    QPointer<AudioSoundOutput> guard(this);
    const Entry entry = clipFor(sound);

    std::shared_ptr<SoundClip> clip;
    std::exception_ptr failure;
    try {
        clip = co_await entry.loading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Forget the failed load, so that the next play loads afresh.
        if (guard)
            forget(sound, entry.id);
        std::rethrow_exception(failure);
    }

    co_await clip->rewind();
    if (admitted && admitted())
        co_await clip->resume();
}

QCoro::Task<void> AudioSoundOutput::dispose() {
    m_disposed = true;
    std::map<MessageSound, Entry> clips;
    clips.swap(m_clips);
    for (const auto &[sound, entry] : clips) {
        try {
            const std::shared_ptr<SoundClip> clip = co_await entry.loading;
            co_await clip->dispose();
        } catch (...) {
            // A clip that never loaded, or one that fails to close, has
            // nothing left to release.
        }
    }
}

} // namespace velmorix
