#pragma once

#include "core/async.h"
#include "sound_output.h"

#include <QObject>

#include <map>
#include <memory>

namespace velmorix {

// Plays the message sounds through Qt Multimedia. Each sound's clip is loaded
// on its first play and kept; a failed load is forgotten so that the next
// play loads afresh.
class AudioSoundOutput final : public QObject, public SoundOutput {
    Q_OBJECT
public:
    using ClipFactory = std::function<QCoro::Task<std::shared_ptr<SoundClip>>(MessageSound)>;

    explicit AudioSoundOutput(ClipFactory factory = openPlayer, QObject *parent = nullptr);
    ~AudioSoundOutput() override;

    QCoro::Task<void> play(MessageSound sound, Admitted admitted) override;
    QCoro::Task<void> dispose() override;

    // The default clip factory: a media player per sound, loaded from the
    // application's resources ("qrc:/assets/" followed by the asset key).
    static QCoro::Task<std::shared_ptr<SoundClip>> openPlayer(MessageSound sound);

private:
    using Loading = SharedResult<std::shared_ptr<SoundClip>>;
    struct Entry {
        quint64 id = 0;
        Loading loading;
    };

    Entry clipFor(MessageSound sound);
    void forget(MessageSound sound, quint64 id);

    ClipFactory m_factory;
    std::map<MessageSound, Entry> m_clips;
    quint64 m_nextId = 0;
    bool m_disposed = false;
};

} // namespace velmorix
