import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// The running call as a small card over the window: tap to bring the call
// back, drag it anywhere; let go, it glides to the nearer side.
Item {
    id: overlay
    property GazeboCallController call: null
    property GazeboRecordingController recordingController: null
    property real topInset: 0
    property real bottomInset: 0
    readonly property GazeboMiniCallOverlayState overlayState: overlayState

    signal open()

    GazeboMiniCallOverlayState {
        id: overlayState
        call: overlay.call
        recordingController: overlay.recordingController
        overlayWidth: overlay.width
        overlayHeight: overlay.height
        topInset: overlay.topInset
        bottomInset: overlay.bottomInset
    }

    AppSurface {
        id: card
        objectName: "gazebo-mini-call"
        visible: overlayState.shown && width > 0 && height > 0
        x: overlayState.cardX
        y: overlayState.cardY
        width: overlayState.cardWidth
        height: overlayState.cardHeight
        radius: 22
        clipContent: true
        Behavior on x {
            enabled: !overlayState.dragging
            NumberAnimation { objectName: "gazebo-mini-call-position"; duration: 180; easing.type: Easing.OutCubic }
        }
        Behavior on y {
            enabled: !overlayState.dragging
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }

        DragHandler {
            id: drag
            target: null
            property point last
            onActiveChanged: {
                if (active) {
                    last = centroid.scenePosition;
                    overlayState.dragStarted();
                } else {
                    overlayState.dragFinished();
                }
            }
            onCentroidChanged: {
                if (!active)
                    return;
                const at = centroid.scenePosition;
                overlayState.dragBy(at.x - last.x, at.y - last.y);
                last = at;
            }
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 8
            spacing: 8
            Item {
                objectName: "gazebo-mini-call-return"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Accessible.role: Accessible.Button
                Accessible.name: "Вернуться в звонок «" + overlayState.title + "»"
                RowLayout {
                    anchors.fill: parent
                    spacing: 8
                    Item {
                        implicitWidth: 40
                        implicitHeight: 40
                        Avatar {
                            objectName: "gazebo-mini-call-speaker-" + overlayState.speakerIdentity
                            visible: overlayState.hasSpeaker
                            size: 40
                            initials: overlayState.speakerInitials
                            colour: overlayState.speakerColor
                            Accessible.name: overlayState.speakerName + " говорит"
                        }
                        Rectangle {
                            objectName: "gazebo-mini-call-gazebo-avatar"
                            visible: !overlayState.hasSpeaker
                            anchors.fill: parent
                            radius: 20
                            color: Theme.tokens.glassFill
                            Accessible.name: "Сейчас никто не говорит"
                            LucideIcon {
                                anchors.centerIn: parent
                                codePoint: 0xE55A
                                size: 20
                                color: Theme.colors.textSecondary
                            }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "gazebo-mini-call-title"
                            Layout.fillWidth: true
                            text: overlayState.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.colors.textPrimary
                            font.pixelSize: 14
                            font.weight: 600
                        }
                        // One line: the phase keeps its whole width while the
                        // line has room and gives way only when it has not;
                        // the elapsed time always shows whole. Placed by hand:
                        // a layout shared the line's spare room between the
                        // phase and a spacer and cut the phase short.
                        Item {
                            id: statusLine
                            objectName: "gazebo-mini-call-status"
                            readonly property string text: overlayState.status
                            readonly property color color: overlayState.recordingStyle
                                                           ? Theme.colors.danger
                                                           : Theme.colors.textSecondary
                            readonly property int weight: overlayState.recordingStyle ? 600 : 400
                            Layout.fillWidth: true
                            implicitWidth: phaseText.implicitWidth
                                           + (timeText.visible ? timeText.implicitWidth : 0)
                            implicitHeight: Math.max(phaseText.implicitHeight,
                                                     timeText.implicitHeight)
                            Text {
                                id: phaseText
                                objectName: "gazebo-mini-call-phase"
                                width: Math.min(implicitWidth, Math.max(0, statusLine.width
                                    - (timeText.visible ? timeText.implicitWidth : 0)))
                                text: overlayState.statusPhase
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: statusLine.color
                                font.pixelSize: 12
                                font.weight: statusLine.weight
                            }
                            Text {
                                id: timeText
                                objectName: "gazebo-mini-call-time"
                                visible: overlayState.statusTime !== ""
                                x: phaseText.width
                                text: (overlayState.statusPhase !== "" ? " · " : "")
                                      + overlayState.statusTime
                                maximumLineCount: 1
                                color: statusLine.color
                                font.pixelSize: 12
                                font.weight: statusLine.weight
                            }
                        }
                    }
                }
                TapHandler { onTapped: overlay.open() }
            }
            Item {
                implicitWidth: 40
                implicitHeight: 40
                CircleButton {
                    objectName: "gazebo-mini-call-mute"
                    anchors.fill: parent
                    tooltip: overlayState.microphoneOn ? "Выключить микрофон" : "Включить микрофон"
                    iconCodePoint: overlayState.microphoneOn ? 0xE118 : 0xE119
                    iconColor: overlayState.microphoneOn ? Theme.colors.accent : Theme.colors.danger
                    hasOnPressed: overlayState.microphoneEnabled
                    onPressedAction: overlayState.toggleMicrophone()
                }
                ProgressRing {
                    visible: overlayState.microphoneBusy
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.margins: 5
                    width: 11
                    height: 11
                    strokeWidth: 1.5
                    color: Theme.colors.accent
                }
            }
            CircleButton {
                objectName: "gazebo-mini-call-leave"
                tooltip: "Покинуть беседку"
                iconCodePoint: 0xE138
                fillColor: Theme.colors.danger
                iconColor: "white"
                onPressedAction: overlayState.leave()
            }
        }
    }
}
