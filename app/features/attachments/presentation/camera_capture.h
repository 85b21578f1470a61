#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QVideoSink;

namespace velmorix {

enum class CameraFacing { front, back };
// Why no camera shows, in this order of checking.
enum class CameraRefusal { denied, missing, failed };

// One opened camera: its picture goes to a video sink, it takes single
// photographs, and it is stopped once.
class CameraStream {
public:
    virtual ~CameraStream() = default;
    // Null detaches the picture.
    virtual void setVideoSink(QVideoSink *sink) = 0;
    // One frame, encoded as PNG; raises std::runtime_error on failure.
    virtual QCoro::Task<QByteArray> capture() = 0;
    // Releases the device; later calls do nothing.
    virtual QCoro::Task<void> stop() = 0;
};

// The answer of an open: a stream, or why there is none.
struct CameraSession {
    std::shared_ptr<CameraStream> stream;
    std::optional<CameraRefusal> refusal;
    // More than one camera; false whenever nothing was opened.
    bool hasAnother = false;
};

// The role the camera page uses to reach a camera; never raises.
class CameraCapture {
public:
    virtual ~CameraCapture() = default;
    virtual QCoro::Task<CameraSession> open(CameraFacing facing = CameraFacing::front) = 0;
};

// A refusal from a failure's text: permission words first, then missing
// devices, else a plain failure.
[[nodiscard]] CameraRefusal cameraRefusalOf(const QString &failure);

// The machine's cameras through Qt Multimedia: front is the default input
// (or one that says it faces the user), back another input.
class DeviceCameraCapture final : public CameraCapture {
public:
    QCoro::Task<CameraSession> open(CameraFacing facing = CameraFacing::front) override;
};

} // namespace velmorix
