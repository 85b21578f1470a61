#pragma once

#include "core/ui/store_binding.h"
#include "features/gazebos/call/gazebo_call_controller.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVideoSink>

#include <memory>

Q_MOC_INCLUDE("features/gazebos/call/gazebo_call_controller.h")

namespace velmorix {

// Feeds the call's current screen share into a video output's sink, and
// follows the share as it changes hands. The track writes frames straight
// into the sink: nothing is copied on the way.
class GazeboMediaViewBinding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboCallController *controller READ controller WRITE setController NOTIFY
                   changed)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY changed)
    // The size the view is shown at; empty while hidden. The track adapts to it.
    Q_PROPERTY(QSizeF shownSize READ shownSize WRITE setShownSize NOTIFY shownSizeChanged)
    Q_PROPERTY(bool mirrored READ mirrored NOTIFY changed)
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY changed)
public:
    explicit GazeboMediaViewBinding(QObject *parent = nullptr);
    ~GazeboMediaViewBinding() override;

    [[nodiscard]] GazeboCallController *controller() const { return m_controller; }
    void setController(GazeboCallController *controller);
    [[nodiscard]] QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);
    [[nodiscard]] bool mirrored() const { return m_track && m_track->mirrored(); }
    [[nodiscard]] bool hasTrack() const { return bool(m_track); }
    [[nodiscard]] QSizeF shownSize() const { return m_shownSize; }
    void setShownSize(QSizeF size);

Q_SIGNALS:
    void changed();
    void shownSizeChanged();

private:
    void follow();
    void attach(std::shared_ptr<GazeboVideoTrack> track);

    StoreBinding<GazeboCallController> m_controller;
    QPointer<QVideoSink> m_sink;
    QSizeF m_shownSize;
    std::shared_ptr<GazeboVideoTrack> m_track;
    // The sink the track feeds: kept to detach exactly that one.
    QVideoSink *m_attachedSink = nullptr;
};

} // namespace velmorix
