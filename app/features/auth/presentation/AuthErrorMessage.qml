import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// A failure under the submit action: tinted box, alert icon and text.
Rectangle {
    id: box
    property string text
    readonly property color tint: Theme.colors.danger
    implicitHeight: Math.max(17, label.implicitHeight) + 16
    radius: 12
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.09)
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.24)

    LucideIcon {
        x: 12
        y: 8
        codePoint: 0xE077
        size: 17
        color: box.tint
    }
    Text {
        id: label
        objectName: "auth-error-text"
        x: 12 + 17 + 8
        y: 8
        width: box.width - x - 12
        text: box.text
        wrapMode: Text.Wrap
        font.pixelSize: 13
        lineHeight: 1.35
        color: Theme.colors.textPrimary
    }
}
