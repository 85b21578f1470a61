/*
 * Presents the card of a running call to QML as read-only properties derived from a call
 * controller, a recording controller and four layout numbers. QML writes those six inputs; the
 * inline getters then ask speaker(), position() and geometry() again on each read, as no finished
 * card rectangle is stored here. Bindings therefore refresh only when the matching signal fires:
 * inputsChanged for the inputs, changed for the content and geometryChanged for the card.
 */
#pragma once

#include "core/ui/store_binding.h"
#include "features/gazebos/call/gazebo_call_controller.h"
#include "features/gazebos/data/gazebo_recording_controller.h"
#include "gazebo_call_rules.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

#include <optional>

// The code moc generates needs the complete controller types to register the two pointer
// properties.
Q_MOC_INCLUDE("features/gazebos/call/gazebo_call_controller.h")
Q_MOC_INCLUDE("features/gazebos/data/gazebo_recording_controller.h")

namespace velmorix {

// The small card of the running call: who speaks, the state with the time,
// the recording mark, where the card sits and where a drag leaves it.
class GazeboMiniCallOverlayState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmorix::GazeboCallController *call READ call WRITE setCall NOTIFY inputsChanged)
    Q_PROPERTY(velmorix::GazeboRecordingController *recordingController READ recordingController
                   WRITE setRecordingController NOTIFY inputsChanged)
    Q_PROPERTY(double overlayWidth MEMBER m_width WRITE setOverlayWidth NOTIFY inputsChanged)
    Q_PROPERTY(double overlayHeight MEMBER m_height WRITE setOverlayHeight NOTIFY inputsChanged)
    Q_PROPERTY(double topInset MEMBER m_topInset WRITE setTopInset NOTIFY inputsChanged)
    Q_PROPERTY(double bottomInset MEMBER m_bottomInset WRITE setBottomInset NOTIFY inputsChanged)

    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // The status line in two parts: the card may shorten the phase, never
    // the elapsed time.
    Q_PROPERTY(QString statusPhase READ statusPhase NOTIFY changed)
    Q_PROPERTY(QString statusTime READ statusTime NOTIFY changed)
    Q_PROPERTY(bool recordingStyle READ recordingStyle NOTIFY changed)
    Q_PROPERTY(bool hasSpeaker READ hasSpeaker NOTIFY changed)
    Q_PROPERTY(QString speakerIdentity READ speakerIdentity NOTIFY changed)
    Q_PROPERTY(QString speakerName READ speakerName NOTIFY changed)
    Q_PROPERTY(QString speakerInitials READ speakerInitials NOTIFY changed)
    Q_PROPERTY(QColor speakerColor READ speakerColor NOTIFY changed)
    Q_PROPERTY(bool microphoneOn READ microphoneOn NOTIFY changed)
    Q_PROPERTY(bool microphoneBusy READ microphoneBusy NOTIFY changed)
    Q_PROPERTY(bool microphoneEnabled READ microphoneEnabled NOTIFY changed)
    Q_PROPERTY(double cardX READ cardX NOTIFY geometryChanged)
    Q_PROPERTY(double cardY READ cardY NOTIFY geometryChanged)
    Q_PROPERTY(double cardWidth READ cardWidth NOTIFY geometryChanged)
    Q_PROPERTY(double cardHeight READ cardHeight NOTIFY geometryChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY geometryChanged)
public:
    explicit GazeboMiniCallOverlayState(QObject *parent = nullptr);
    ~GazeboMiniCallOverlayState() override;

    // The binding converts to a plain pointer here, so callers deal with the controller and not
    // with the StoreBinding around it.
    [[nodiscard]] GazeboCallController *call() const { return m_call; }
    void setCall(GazeboCallController *call);
    [[nodiscard]] GazeboRecordingController *recordingController() const { return m_recording; }
    void setRecordingController(GazeboRecordingController *controller);
    void setOverlayWidth(double width);
    void setOverlayHeight(double height);
    void setTopInset(double inset);
    void setBottomInset(double inset);

    [[nodiscard]] bool shown() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString status() const;
    [[nodiscard]] QString statusPhase() const;
    [[nodiscard]] QString statusTime() const;
    [[nodiscard]] bool recordingStyle() const;
    // An empty optional means there is no speaker. QML cannot look into a std::optional, so it
    // gets this flag and the plain speaker properties.
    [[nodiscard]] bool hasSpeaker() const { return speaker().has_value(); }
    [[nodiscard]] QString speakerIdentity() const;
    [[nodiscard]] QString speakerName() const;
    [[nodiscard]] QString speakerInitials() const;
    [[nodiscard]] QColor speakerColor() const;
    [[nodiscard]] bool microphoneOn() const;
    [[nodiscard]] bool microphoneBusy() const;
    [[nodiscard]] bool microphoneEnabled() const;
    // Both coordinates come from position(), while width and height come from geometry(). A change
    // behind either source has to raise geometryChanged, or QML keeps the values it read last.
    [[nodiscard]] double cardX() const { return position().x(); }
    [[nodiscard]] double cardY() const { return position().y(); }
    [[nodiscard]] double cardWidth() const { return geometry().card.width(); }
    [[nodiscard]] double cardHeight() const { return geometry().card.height(); }
    [[nodiscard]] bool dragging() const { return m_dragging; }
    // Not a property, so QML cannot bind to it; it is a C++ query on whether the timer is running.
    [[nodiscard]] bool ticking() const { return m_ticker.isActive(); }

    Q_INVOKABLE void dragStarted();
    Q_INVOKABLE void dragBy(double dx, double dy);
    Q_INVOKABLE void dragFinished();
    Q_INVOKABLE void toggleMicrophone();
    Q_INVOKABLE void leave();

Q_SIGNALS:
    void inputsChanged();
    // Kept apart from geometryChanged, so new text such as the elapsed time can refresh without
    // re-evaluating the bindings on the card's place and size.
    void changed();
    void geometryChanged();

private:
    [[nodiscard]] GazeboMiniCallGeometry geometry() const;
    [[nodiscard]] QPointF position() const;
    [[nodiscard]] std::optional<GazeboCallParticipant> speaker() const;
    void callChanged();
    // Takes the field by reference, so one body can serve all four layout numbers.
    void setInput(double &field, double value);

    StoreBinding<GazeboCallController> m_call;
    StoreBinding<GazeboRecordingController> m_recording;
    // Zero until QML writes them. The properties read these members directly through MEMBER but
    // write through the setters, so a QML write cannot bypass a setter.
    double m_width = 0;
    double m_height = 0;
    double m_topInset = 0;
    double m_bottomInset = 0;
    // Empty is distinct from a stored (0, 0), which is itself a valid point.
    std::optional<QPointF> m_position;
    bool m_dragging = false;
    GazeboActiveSpeaker m_speaker;
    // Declared last and so destroyed first: no tick can arrive while the bindings above are being
    // torn down.
    QTimer m_ticker;
};

} // namespace velmorix
