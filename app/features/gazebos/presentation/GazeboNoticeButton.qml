import QtQuick
import Velmorix.Theme

// A small text button of a notice; filled for the main action.
Rectangle {
    id: button
    property string label
    property bool filled: false
    property bool hasAction: true

    signal action()

    implicitWidth: caption.implicitWidth + 24
    implicitHeight: 30
    radius: 8
    color: filled ? Theme.colors.accent : (hover.hovered && hasAction ? Theme.colors.accentSoft
                                                                      : "transparent")
    opacity: hasAction ? 1 : 0.5
    Accessible.role: Accessible.Button
    Accessible.name: label

    Text {
        id: caption
        anchors.centerIn: parent
        text: button.label
        color: button.filled ? Theme.colors.onAccent : Theme.colors.accentText
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    HoverHandler {
        id: hover
        cursorShape: button.hasAction ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        enabled: button.hasAction
        onTapped: button.action()
    }
}
