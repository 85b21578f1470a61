#pragma once

#include "message_sound.h"

#include <QCoroTask>

#include <functional>

namespace velmorix {

// One loaded sound, ready to be replayed from the start.
class SoundClip {
public:
    virtual ~SoundClip() = default;
    // Seeks to the start and completes once the seek is done.
    virtual QCoro::Task<void> rewind() = 0;
    // Starts playing; completes once the command was accepted.
    virtual QCoro::Task<void> resume() = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

// Plays the message sounds.
class SoundOutput {
public:
    // Asked once the clip is ready: whether playing is still wanted.
    using Admitted = std::function<bool()>;

    virtual ~SoundOutput() = default;
    virtual QCoro::Task<void> play(MessageSound sound, Admitted admitted) = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

} // namespace velmorix
