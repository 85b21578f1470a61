#pragma once

#include "camera_capture.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QVideoSink>

#include <memory>
#include <optional>

namespace velmorix {

class RootPageRoute;

// Carries a camera to the page through its properties.
class CameraCaptureHandle : public QObject {
    Q_OBJECT
public:
    CameraCaptureHandle(std::shared_ptr<CameraCapture> capture, QObject *parent = nullptr)
        : QObject(parent)
        , m_capture(std::move(capture)) {}
    [[nodiscard]] std::shared_ptr<CameraCapture> capture() const { return m_capture; }

private:
    std::shared_ptr<CameraCapture> m_capture;
};

// The camera page: the live picture, a shutter, a switch between cameras
// and, after a shot, retake or send. Every awaited step checks that the page
// is still open and stops a stream that arrives after it closed, so no camera
// stays on once the page is gone.
class CameraSheetState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The page's video output; the live stream is shown there.
    // A CameraCaptureHandle; the machine's cameras without one.
    Q_PROPERTY(QObject *camera READ cameraHandle WRITE setCameraHandle NOTIFY cameraChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(bool opening READ opening NOTIFY changed)
    Q_PROPERTY(bool switching READ switching NOTIFY changed)
    Q_PROPERTY(bool capturing READ capturing NOTIFY changed)
    Q_PROPERTY(bool hasStream READ hasStream NOTIFY changed)
    Q_PROPERTY(bool hasPhoto READ hasPhoto NOTIFY changed)
    Q_PROPERTY(QImage photo READ photo NOTIFY changed)
    Q_PROPERTY(bool mirrored READ mirrored NOTIFY changed)
    Q_PROPERTY(View view READ view NOTIFY changed)
    Q_PROPERTY(QString refusalText READ refusalText NOTIFY changed)
    Q_PROPERTY(bool switchShown READ switchShown NOTIFY changed)
    Q_PROPERTY(QString switchTooltip READ switchTooltip NOTIFY changed)
    Q_PROPERTY(bool shutterShown READ shutterShown NOTIFY changed)
public:
    // What the viewfinder shows, first match wins.
    enum View { Shot, Spinner, Preview, Refusal };
    Q_ENUM(View)

    explicit CameraSheetState(QObject *parent = nullptr);
    ~CameraSheetState() override;

    void classBegin() override {}
    void componentComplete() override;

    // The camera to use; the machine's when none is given before loading.
    void setCamera(std::shared_ptr<CameraCapture> camera) { m_camera = std::move(camera); }
    [[nodiscard]] QObject *cameraHandle() const { return m_handle; }
    void setCameraHandle(QObject *handle);
    // For tests without QML: the first open, once.
    void load();

    [[nodiscard]] QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);
    [[nodiscard]] bool opening() const { return m_opening; }
    [[nodiscard]] bool switching() const { return m_switching; }
    [[nodiscard]] bool capturing() const { return m_capturing; }
    [[nodiscard]] bool hasStream() const { return m_stream != nullptr; }
    [[nodiscard]] bool hasPhoto() const { return m_photo.has_value(); }
    [[nodiscard]] const QImage &photo() const { return m_photoImage; }
    [[nodiscard]] bool mirrored() const { return m_facing == CameraFacing::front; }
    [[nodiscard]] CameraFacing facing() const { return m_facing; }
    [[nodiscard]] std::optional<CameraRefusal> refusal() const { return m_refusal; }
    [[nodiscard]] View view() const;
    [[nodiscard]] QString refusalText() const;
    [[nodiscard]] bool switchShown() const;
    [[nodiscard]] QString switchTooltip() const;
    [[nodiscard]] bool shutterShown() const { return m_stream && !m_photo; }

    Q_INVOKABLE void flip();
    Q_INVOKABLE void shoot();
    Q_INVOKABLE void again();
    Q_INVOKABLE void use();
    // The page goes: the preview is detached and the stream stopped.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void videoSinkChanged();
    void cameraChanged();
    void changed();
    // The page closes with the photograph's bytes, or nothing.
    void finished(const QVariant &result);

private:
    QCoro::Task<void> openFirst();
    QCoro::Task<void> switchCamera();
    QCoro::Task<void> takeShot(std::shared_ptr<CameraStream> stream);
    void showStream(std::shared_ptr<CameraStream> stream);

    std::shared_ptr<CameraCapture> m_camera;
    QPointer<QObject> m_handle;
    QPointer<QVideoSink> m_sink;
    std::shared_ptr<CameraStream> m_stream;
    std::optional<CameraRefusal> m_refusal;
    bool m_started = false;
    bool m_closed = false;
    bool m_opening = true;
    CameraFacing m_facing = CameraFacing::front;
    bool m_hasAnother = false;
    bool m_switching = false;
    std::optional<QByteArray> m_photo;
    QImage m_photoImage;
    bool m_capturing = false;
};

// Stops `stream` without waiting; failures are logged.
void releaseCameraStream(std::shared_ptr<CameraStream> stream);

// Opens the camera page over the window and answers the photograph's PNG
// bytes, or none when it closed without one.
QCoro::Task<std::optional<QByteArray>> takePhotograph(const QObject *context,
                                                      std::shared_ptr<CameraCapture> camera = {});

} // namespace velmorix
