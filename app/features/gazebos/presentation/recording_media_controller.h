#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velmorix {

// The machine has nothing to play sound on: the player would stand still.
class RecordingSoundUnavailable : public std::runtime_error {
public:
    RecordingSoundUnavailable()
        : std::runtime_error("no audio output device") {}
};

// What the recording player needs of a media player for one network
// source: loaded by `initialise`, seeks confirmed by the position.
// `changed()` follows every change of position, playing or error.
class RecordingMediaController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<void> initialise() = 0;
    [[nodiscard]] virtual std::chrono::milliseconds position() const = 0;
    [[nodiscard]] virtual bool playing() const = 0;
    [[nodiscard]] virtual std::optional<QString> errorDescription() const = 0;
    virtual QCoro::Task<void> seekTo(std::chrono::milliseconds position) = 0;
    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> pause() = 0;

Q_SIGNALS:
    void changed();
};

using RecordingMediaFactory = std::function<std::unique_ptr<RecordingMediaController>(QUrl)>;

} // namespace velmorix
