/*
 * Drives the camera page from opening a camera, through preview, switching and taking a shot, to
 * handing over the accepted photograph. Its coroutines can outlive the page, so after each wait
 * they check a weak pointer, and a camera that arrives too late is released instead of shown. The
 * flags for opening, switching and capturing, together with the stream, refusal and photograph,
 * decide which view appears and which actions are accepted. use and close end the session through
 * finished, and takePhotograph awaits that answer.
 */
#include "camera_sheet_state.h"

#include "core/async.h"
#include "core/ui/root_pages.h"
#include "image_decoding.h"
#include "root_page_wait.h"

using namespace Qt::StringLiterals;

namespace velmorix {

namespace {

// Detaches the picture first, so the sink gets no frames from a camera that is being stopped. A
// null stream is accepted, which spares callers the check.
QCoro::Task<void> stopStream(std::shared_ptr<CameraStream> stream) {
    if (!stream)
        co_return;
    stream->setVideoSink(nullptr);
    auto stopping = stream->stop();
    co_await std::move(stopping);
}

CameraFacing other(CameraFacing facing) {
    return facing == CameraFacing::front ? CameraFacing::back : CameraFacing::front;
}

} // namespace

// The task owns the stream by shared pointer, so it lives until stopping is done even if the page
// has already gone.
void releaseCameraStream(std::shared_ptr<CameraStream> stream) {
    fireAndForget(stopStream(std::move(stream)), u"[camera] stop"_s);
}

CameraSheetState::CameraSheetState(QObject *parent)
    : QObject(parent) {
}

// Covers a page destroyed without use or close; after either of those the stream is already null
// and nothing is left to stop.
CameraSheetState::~CameraSheetState() {
    m_closed = true;
    releaseCameraStream(std::exchange(m_stream, nullptr));
}

void CameraSheetState::componentComplete() {
    load();
}

void CameraSheetState::load() {
    if (m_started || m_closed)
        return;
    m_started = true;
    // A capture handed in beforehand is kept; the device cameras are the default.
    if (!m_camera)
        m_camera = std::make_shared<DeviceCameraCapture>();
    fireAndForget(openFirst(), u"[camera] open"_s);
}

void CameraSheetState::setCameraHandle(QObject *handle) {
    if (m_handle == handle)
        return;
    m_handle = handle;
    // Null or an object of another type leaves the current capture in place.
    if (auto *carried = qobject_cast<CameraCaptureHandle *>(handle))
        m_camera = carried->capture();
    Q_EMIT cameraChanged();
}

void CameraSheetState::setVideoSink(QVideoSink *sink) {
    if (m_sink == sink)
        return;
    // Remembered even without a stream, because showStream attaches it when a camera opens later.
    m_sink = sink;
    if (m_stream && !m_closed)
        m_stream->setVideoSink(sink);
    Q_EMIT videoSinkChanged();
}

void CameraSheetState::showStream(std::shared_ptr<CameraStream> stream) {
    m_stream = std::move(stream);
    if (m_stream)
        m_stream->setVideoSink(m_sink);
}

QCoro::Task<void> CameraSheetState::openFirst() {
    QPointer<CameraSheetState> self(this);
    // A local share keeps the capture object alive across the wait, even if this state is
    // destroyed meanwhile.
    const std::shared_ptr<CameraCapture> camera = m_camera;
    auto opening = camera->open(CameraFacing::front);
    CameraSession session = co_await std::move(opening);
    // The weak pointer must be tested first: m_closed is a member, and reading it after
    // destruction would touch freed memory.
    if (!self || m_closed) {
        releaseCameraStream(std::move(session.stream));
        co_return;
    }
    m_opening = false;
    if (!session.stream) {
        m_refusal = session.refusal.value_or(CameraRefusal::failed);
    } else {
        m_hasAnother = session.hasAnother;
        showStream(std::move(session.stream));
    }
    Q_EMIT changed();
}

void CameraSheetState::flip() {
    // One operation at a time: no switch during another switch or a shot, while a photograph is
    // shown, or without a running camera.
    if (m_switching || m_capturing || m_photo || !m_stream || m_closed)
        return;
    fireAndForget(switchCamera(), u"[camera] switch"_s);
}

QCoro::Task<void> CameraSheetState::switchCamera() {
    QPointer<CameraSheetState> self(this);
    const std::shared_ptr<CameraCapture> camera = m_camera;
    m_switching = true;
    // The member is emptied before the signal, so the page shows the spinner, and a close during
    // the switch does not stop the same stream again.
    std::shared_ptr<CameraStream> old = std::exchange(m_stream, nullptr);
    Q_EMIT changed();
    auto stopping = stopStream(std::move(old));
    // The old camera is stopped before the next opens, so the two are not held at once.
    co_await std::move(stopping);
    if (!self)
        co_return;
    const CameraFacing current = m_facing;
    CameraFacing opened = other(current);
    auto trying = camera->open(opened);
    CameraSession session = co_await std::move(trying);
    // If the other camera fails, the previous one is reopened. From front, a failed back leads to
    // front again, and m_facing keeps its value.
    if (self && !m_closed && !session.stream) {
        opened = current;
        auto again = camera->open(current);
        session = co_await std::move(again);
    }
    if (!self || m_closed) {
        releaseCameraStream(std::move(session.stream));
        co_return;
    }
    m_switching = false;
    if (session.stream) {
        m_facing = opened;
        m_hasAnother = session.hasAnother;
        showStream(std::move(session.stream));
    } else {
        // Reached when neither camera opened; with no stream left, view answers Refusal.
        m_refusal = session.refusal.value_or(CameraRefusal::failed);
    }
    Q_EMIT changed();
}

void CameraSheetState::shoot() {
    if (!m_stream || m_capturing || m_closed || m_photo)
        return;
    m_capturing = true;
    Q_EMIT changed();
    // The task gets its own share of the stream, which keeps it alive if the page closes during
    // the capture.
    fireAndForget(takeShot(m_stream), u"[camera] shot"_s);
}

QCoro::Task<void> CameraSheetState::takeShot(std::shared_ptr<CameraStream> stream) {
    QPointer<CameraSheetState> self(this);
    std::optional<QByteArray> bytes;
    // Streams report a failed capture by throwing, which is turned here into the same path as
    // empty bytes.
    try {
        auto capturing = stream->capture();
        bytes = co_await std::move(capturing);
    } catch (const std::exception &) {
        bytes.reset();
    }
    if (!self || m_closed)
        co_return;
    m_capturing = false;
    if (!bytes || bytes->isEmpty()) {
        // The stream is still held, so view stays on Preview and the user can shoot again.
        m_refusal = CameraRefusal::failed;
        Q_EMIT changed();
        co_return;
    }
    // Setting the bytes switches the view to Shot at once; the picture follows when decoding ends.
    m_photo = *bytes;
    Q_EMIT changed();
    // Shown once decoded off the UI thread.
    decodeImage(*bytes, this, [self](QImage image) {
        // The user may have discarded the photograph during decoding, and the result is then
        // dropped.
        if (!self || !self->m_photo)
            return;
        self->m_photoImage = std::move(image);
        Q_EMIT self->changed();
    });
}

void CameraSheetState::again() {
    if (!m_photo)
        return;
    // The stream was kept running behind the photograph, so dropping it returns to the preview
    // without reopening the camera.
    m_photo.reset();
    m_photoImage = QImage();
    Q_EMIT changed();
}

void CameraSheetState::use() {
    if (!m_photo || m_closed)
        return;
    const QByteArray bytes = *m_photo;
    // Closed before finished is emitted, so a close triggered by that signal does not send a
    // second, empty answer.
    m_closed = true;
    releaseCameraStream(std::exchange(m_stream, nullptr));
    Q_EMIT changed();
    Q_EMIT finished(bytes);
}

// Allowed during opening, switching or a shot; the pending coroutine sees m_closed and gives no
// result.
void CameraSheetState::close() {
    if (m_closed)
        return;
    m_closed = true;
    releaseCameraStream(std::exchange(m_stream, nullptr));
    Q_EMIT changed();
    Q_EMIT finished(QVariant());
}

// The order sets the priority: a photograph covers everything, a running open or switch hides an
// older refusal, and a refusal shows just when no stream remains.
CameraSheetState::View CameraSheetState::view() const {
    if (m_photo)
        return Shot;
    if (m_opening || m_switching)
        return Spinner;
    if (!m_refusal || m_stream)
        return Preview;
    return Refusal;
}

QString CameraSheetState::refusalText() const {
    switch (m_refusal.value_or(CameraRefusal::failed)) {
    case CameraRefusal::denied:
        return u"Нет доступа к камере. Разрешите его в настройках телефона и попробуйте снова."_s;
    case CameraRefusal::missing:
        return u"Камеру не нашли."_s;
    case CameraRefusal::failed:
        break;
    }
    return u"Не удалось включить камеру. Попробуйте ещё раз."_s;
}

bool CameraSheetState::switchShown() const {
    // Stays visible during a switch, when the stream is briefly null, so the button does not
    // flicker away.
    return m_hasAnother && !m_photo && (m_stream || m_switching);
}

// Names the camera a switch would lead to, not the current one.
QString CameraSheetState::switchTooltip() const {
    return m_facing == CameraFacing::front ? u"Задняя камера"_s : u"Передняя камера"_s;
}

QCoro::Task<std::optional<QByteArray>> takePhotograph(const QObject *context,
                                                      std::shared_ptr<CameraCapture> camera) {
    RootPages *pages = RootPages::of(context);
    if (!pages)
        co_return std::nullopt;
    RootPageOptions options;
    options.opaque = true;
    QVariantMap properties;
    CameraCaptureHandle *handle = nullptr;
    if (camera) {
        // Belongs to the page host until the route exists, then to the route, so it lives as long
        // as the page that reads it.
        handle = new CameraCaptureHandle(std::move(camera), pages);
        properties.insert(u"camera"_s, QVariant::fromValue(static_cast<QObject *>(handle)));
    }
    QPointer<RootPageRoute> route =
        pages->push(QUrl(u"qrc:/Velmorix/Attachments/CameraSheet.qml"_s), properties, options);
    if (handle)
        handle->setParent(route);
    const std::optional<QVariant> result = co_await closingOf(route);
    // Closing without a photograph gives an invalid QVariant, which the type check turns into no
    // result.
    if (!result || result->typeId() != QMetaType::QByteArray || result->toByteArray().isEmpty())
        co_return std::nullopt;
    co_return result->toByteArray();
}

} // namespace velmorix
