import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The header's pill: a label, or a spinner while the store creates.
Item {
    id: action
    property string label
    property bool busy: false
    property bool enabledState: true
    signal triggered()

    implicitWidth: busy ? 40 : text.implicitWidth + 28
    implicitHeight: 40
    Rectangle {
        anchors.fill: parent
        radius: 20
        color: hover.hovered && action.enabledState && !action.busy ? Theme.tokens.listHover
                                                                     : "transparent"
    }
    ProgressRing {
        visible: action.busy
        anchors.centerIn: parent
        width: 16
        height: 16
        strokeWidth: 2
        color: Theme.colors.accent
    }
    Text {
        id: text
        visible: !action.busy
        anchors.centerIn: parent
        text: action.label
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: action.enabledState ? Theme.colors.accentText : Theme.colors.textMuted
    }
    HoverHandler { id: hover }
    TapHandler {
        enabled: action.enabledState && !action.busy
        onTapped: action.triggered()
    }
}
