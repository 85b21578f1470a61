import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme

// The popup of an AppTooltip, made when the tooltip is first wanted.
ToolTip {
    id: popup
    required property Item tip
    parent: tip.parent
    text: tip.text
    visible: tip.wanted
    delay: tip.delay
    timeout: -1
    y: -implicitHeight - 12
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    enter: null
    exit: null
    contentItem: Text {
        text: popup.text
        font.pixelSize: 10
        font.weight: 600
        lineHeight: 1.2
        color: Theme.colors.textPrimary
    }
    background: Item {
        ShadowBox {
            anchors.fill: parent
            radius: 8
            shadows: [{ color: "#66000000", x: 0, y: 4, blur: 12, spread: 0 }]
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: Theme.colors.surfaceDialog
            border.width: 1
            border.color: Theme.colors.borderStrong
        }
    }
}
