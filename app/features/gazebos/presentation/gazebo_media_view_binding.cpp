/*
 * Keeps the controller's shared-screen video track attached to the view's sink. follow picks the
 * track after a controller change, and every attachment goes through attach, which detaches the
 * old pair first and passes the shown size on to the new one.
 */
#include "gazebo_media_view_binding.h"

namespace velmorix {

GazeboMediaViewBinding::GazeboMediaViewBinding(QObject *parent)
    : QObject(parent) {
}

GazeboMediaViewBinding::~GazeboMediaViewBinding() {
    attach(nullptr);
}

void GazeboMediaViewBinding::setController(GazeboCallController *controller) {
    if (!m_controller.rebind(controller, [this](GazeboCallController *next) {
            return connect(next, &GazeboCallStatus::changed, this, &GazeboMediaViewBinding::follow);
        }))
        return;
    follow();
}

void GazeboMediaViewBinding::setVideoSink(QVideoSink *sink) {
    if (m_sink == sink)
        return;
    // The copy keeps the track alive while attach(nullptr) releases it from the old sink.
    auto track = m_track;
    attach(nullptr);
    m_sink = sink;
    attach(std::move(track));
}

void GazeboMediaViewBinding::setShownSize(QSizeF size) {
    if (m_shownSize == size)
        return;
    m_shownSize = size;
    // With nothing attached the size is only stored; attach hands it over later.
    if (m_track && m_attachedSink)
        m_track->setShownSize(m_attachedSink, m_shownSize.toSize());
    Q_EMIT shownSizeChanged();
}

void GazeboMediaViewBinding::follow() {
    auto share = m_controller ? m_controller->screenShare() : std::nullopt;
    auto track = share ? share->track : nullptr;
    if (track != m_track)
        attach(std::move(track));
}

void GazeboMediaViewBinding::attach(std::shared_ptr<GazeboVideoTrack> track) {
    if (m_track && m_attachedSink)
        m_track->detach(m_attachedSink);
    // Stays null unless both a track and a sink are present, so it names the sink the track was
    // really given.
    m_attachedSink = nullptr;
    const bool changedTrack = track != m_track;
    m_track = std::move(track);
    if (m_track && m_sink) {
        m_attachedSink = m_sink;
        m_track->attach(m_attachedSink);
        m_track->setShownSize(m_attachedSink, m_shownSize.toSize());
    }
    if (changedTrack)
        Q_EMIT changed();
}

} // namespace velmorix
