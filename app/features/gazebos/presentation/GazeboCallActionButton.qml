import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// Join or hang up: a wide green pill that narrows into a red circle. Without
// an action it is disabled, and announced so.
AccessibleItem {
    id: button
    // "join" or "hangup".
    property string mode: "join"
    property bool hasAction: true
    readonly property bool joinMode: mode === "join"
    readonly property string label: joinMode ? "Подключиться" : "Покинуть беседку"
    readonly property bool pressed: hasAction && tap.pressed

    signal action()

    objectName: "gazebo-call-action"
    enabled: hasAction
    implicitWidth: joinMode ? 148 : 44
    width: implicitWidth
    height: 44
    implicitHeight: 44
    scale: pressed ? 1.06 : 1.0
    Behavior on scale {
        NumberAnimation {
            duration: button.pressed ? 120 : 180
            easing.type: Easing.OutBack
        }
    }
    Behavior on implicitWidth {
        NumberAnimation {
            objectName: "gazebo-call-action-size"
            duration: 220
            easing.type: Easing.InOutCubic
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (hasAction) action()

    GlassSurface {
        anchors.fill: parent
        implicitWidth: 0
        implicitHeight: 0
        radius: 999
        fillColor: button.joinMode ? Theme.colors.success : Theme.colors.danger
        borderColor: Qt.rgba(1, 1, 1, 0.16)
        borderGradient: [{ position: 0, color: Qt.rgba(1, 1, 1, 0.34) },
                         { position: 0.58, color: Qt.rgba(1, 1, 1, 0.08) },
                         { position: 1, color: Qt.rgba(1, 1, 1, 0.18) },
                         { position: 1, color: Qt.rgba(1, 1, 1, 0.18) }]
        opacity: button.hasAction ? 1 : 0.5
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Theme.tokens.glassInteractiveFill
            visible: button.hasAction && (hover.hovered || tap.pressed)
        }
        // The content cross-fades: what comes eases out, what goes eases in,
        // whichever way the mode turns.
        Text {
            objectName: "gazebo-call-action-join-label"
            anchors.centerIn: parent
            text: "Подключиться"
            color: "white"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            lineHeight: 1.4
            opacity: button.joinMode ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                id: labelFade
                NumberAnimation {
                    duration: 220
                    easing.type: labelFade.targetValue > 0 ? Easing.OutCubic : Easing.InCubic
                }
            }
        }
        LucideIcon {
            objectName: "gazebo-call-action-hangup-icon"
            anchors.centerIn: parent
            codePoint: 0xE138
            size: 21
            color: "white"
            opacity: button.joinMode ? 0 : 1
            visible: opacity > 0
            Behavior on opacity {
                id: iconFade
                NumberAnimation {
                    duration: 220
                    easing.type: iconFade.targetValue > 0 ? Easing.OutCubic : Easing.InCubic
                }
            }
        }
    }
    HoverHandler {
        id: hover
        cursorShape: button.hasAction ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        id: tap
        enabled: button.hasAction
        onTapped: button.action()
    }
    AppTooltip {
        text: button.label
        shown: hover.hovered
    }
}
