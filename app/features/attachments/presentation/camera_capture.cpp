/*
 * Opens one of the machine's cameras through Qt Multimedia and takes single photographs from it.
 * Opening picks a device for the requested facing, starts it and waits for it to become active, to
 * report an error or to run out of time; failures come back as a refusal derived from the error
 * text. An opened stream keeps the camera, capture object and session together until it is
 * stopped. Both waits use the same helper, in which the first of several signals or a timer ends a
 * future that the coroutine awaits.
 */
#include "camera_capture.h"

#include <QBuffer>
#include <QCamera>
#include <QCameraDevice>
#include <QCoroFuture>
#include <QFuture>
#include <QImage>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QObject>
#include <QPromise>
#include <QTimer>
#include <QVideoSink>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace velmorix {

// The order of the groups decides mixed messages: "Permission denied: no device" contains words of
// both and yields denied. Matching ignores case, and a text with none of the words, including an
// empty one, yields failed.
CameraRefusal cameraRefusalOf(const QString &failure) {
    const QString text = failure.toLower();
    for (const auto &word : {u"notallowed"_s, u"permission"_s, u"denied"_s})
        if (text.contains(word))
            return CameraRefusal::denied;
    for (const auto &word : {u"notfound"_s, u"no device"_s, u"notreadable"_s})
        if (text.contains(word))
            return CameraRefusal::missing;
    return CameraRefusal::failed;
}

namespace {

constexpr std::chrono::seconds openLimit{10};
constexpr std::chrono::seconds captureLimit{10};

// Ends when any of the connected signals fires or `limit` passes; the
// connections live as long as `context`.
class Settling {
public:
    // The timer is tied to the context, so it does not fire once the waiting coroutine's local
    // object is gone.
    Settling(QObject *context, std::chrono::milliseconds limit)
        : m_promise(std::make_shared<QPromise<void>>()) {
        m_promise->start();
        QTimer::singleShot(limit, context, settler());
    }
    [[nodiscard]] std::function<void()> settler() const {
        // The closure shares ownership of the promise, so it stays valid apart from the Settling
        // object. The finished check lets several sources call it: the first ends the wait and the
        // rest do nothing.
        return [promise = m_promise] {
            if (!promise->future().isFinished())
                promise->finish();
        };
    }
    [[nodiscard]] QFuture<void> future() const { return m_promise->future(); }

private:
    std::shared_ptr<QPromise<void>> m_promise;
};

class DeviceCameraStream final : public CameraStream {
public:
    explicit DeviceCameraStream(const QCameraDevice &device)
        : m_camera(new QCamera(device))
        , m_capture(new QImageCapture()) {
        m_session.setCamera(m_camera.get());
        m_session.setImageCapture(m_capture.get());
    }
    ~DeviceCameraStream() override { release(); }

    [[nodiscard]] QCamera *camera() const { return m_camera.get(); }

    // Ignored after release, so a late binding cannot attach a sink to a stopped session.
    void setVideoSink(QVideoSink *sink) override {
        if (!m_stopped)
            m_session.setVideoSink(sink);
    }

    QCoro::Task<QByteArray> capture() override {
        // Held weakly because the wait below can outlast the object; the destroyed connection then
        // ends it.
        QPointer<QImageCapture> capture = m_capture.get();
        if (m_stopped || !capture || !capture->isReadyForCapture())
            throw std::runtime_error("the camera is not ready to capture");
        const int id = capture->capture();
        if (id < 0)
            throw std::runtime_error(capture->errorString().toStdString());
        // Either answer ends the wait; the image wins when both come.
        QImage image;
        QString failure;
        // Declared after image and failure, so it is destroyed before them. That cuts the
        // connections while the variables their lambdas refer to still exist.
        QObject waiter;
        Settling settling(&waiter, captureLimit);
        QObject::connect(capture, &QImageCapture::imageCaptured, &waiter,
                         [&image, id, done = settling.settler()](int taken, const QImage &picture) {
                             // Skips pictures belonging to another request.
                             if (taken != id)
                                 return;
                             image = picture;
                             done();
                         });
        QObject::connect(capture, &QImageCapture::errorOccurred, &waiter,
                         [&failure, id, done = settling.settler()](int taken, QImageCapture::Error,
                                                                   const QString &text) {
                             // Negative ids were rejected above, so -1 cannot name this request;
                             // an error without a specific id is still taken as its failure.
                             if (taken != id && taken != -1)
                                 return;
                             failure = text.isEmpty() ? u"capture failed"_s : text;
                             done();
                         });
        QObject::connect(capture, &QObject::destroyed, &waiter, settling.settler());
        QFuture<void> settled = settling.future();
        co_await settled;
        // The picture is tested first, so an error reported alongside it does not discard it. The
        // fallback text covers a wait that ended with neither.
        if (image.isNull())
            throw std::runtime_error(
                (failure.isEmpty() ? u"the camera went away"_s : failure).toStdString());
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            throw std::runtime_error("the photograph could not be encoded");
        co_return png;
    }

    QCoro::Task<void> stop() override {
        release();
        co_return;
    }

private:
    // Runs from both stop and the destructor, so the flag makes the second call do nothing. The
    // sink is detached before the camera stops, and the session lets go of both objects before
    // they are destroyed.
    void release() {
        if (m_stopped)
            return;
        m_stopped = true;
        m_session.setVideoSink(nullptr);
        m_camera->stop();
        m_session.setImageCapture(nullptr);
        m_session.setCamera(nullptr);
    }

    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QImageCapture> m_capture;
    // Declared after the camera and the capture object, so it is destroyed before the objects it
    // refers to.
    QMediaCaptureSession m_session;
    bool m_stopped = false;
};

// The input for a facing, or none.
std::optional<QCameraDevice> deviceFor(CameraFacing facing, const QList<QCameraDevice> &inputs) {
    if (inputs.isEmpty())
        return std::nullopt;
    QCameraDevice front = QMediaDevices::defaultVideoInput();
    // Starts from the system default and lets an input that reports facing the user replace it;
    // with several of those, the last in the list wins.
    for (const QCameraDevice &input : inputs)
        if (input.position() == QCameraDevice::FrontFace)
            front = input;
    if (front.isNull())
        front = inputs.first();
    if (facing == CameraFacing::front)
        return front;
    // The device chosen as front is excluded, so both facings never share a camera. With two
    // webcams A (default) and B that report no position, front is A and back is B through the
    // second loop; with A alone, back has no device and open answers missing.
    for (const QCameraDevice &input : inputs)
        if (input.position() == QCameraDevice::BackFace && input != front)
            return input;
    for (const QCameraDevice &input : inputs)
        if (input != front)
            return input;
    return std::nullopt;
}

} // namespace

QCoro::Task<CameraSession> DeviceCameraCapture::open(CameraFacing facing) {
    const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
    const std::optional<QCameraDevice> device = deviceFor(facing, inputs);
    if (!device)
        co_return CameraSession{nullptr, CameraRefusal::missing, false};
    auto stream = std::make_shared<DeviceCameraStream>(*device);
    QPointer<QCamera> camera = stream->camera();
    QString failure;
    QObject waiter;
    Settling settling(&waiter, openLimit);
    QObject::connect(camera, &QCamera::errorOccurred, &waiter,
                     [&failure, done = settling.settler()](QCamera::Error, const QString &text) {
                         failure = text.isEmpty() ? u"camera failed"_s : text;
                         done();
                     });
    QObject::connect(camera, &QCamera::activeChanged, &waiter,
                     [done = settling.settler()](bool active) {
                         if (active)
                             done();
                     });
    // Started after the connections are made, since an error or activation may be signalled during
    // the call itself.
    camera->start();
    // Skips the wait if the start already settled; otherwise the outcome would be awaited without
    // need.
    if (!camera->isActive() && failure.isEmpty()) {
        QFuture<void> settled = settling.future();
        co_await settled;
    }
    // Covers a timeout without any error. This text matches no keyword, so the refusal becomes
    // failed.
    if (camera && !camera->isActive() && failure.isEmpty())
        failure = u"the camera did not start"_s;
    if (!camera || !failure.isEmpty()) {
        // The device is released before the refusal is returned, leaving it free for another
        // attempt.
        auto stopping = stream->stop();
        co_await std::move(stopping);
        co_return CameraSession{nullptr, cameraRefusalOf(failure), false};
    }
    co_return CameraSession{std::move(stream), std::nullopt, inputs.size() > 1};
}

} // namespace velmorix
