import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// Why the user is not heard or cannot hear, with the action that helps.
Rectangle {
    id: notice
    property int iconCodePoint: 0xE193
    property string text
    default property alias actions: actionRow.data

    implicitHeight: column.implicitHeight + 24
    radius: 8
    color: Theme.colors.controlFill

    LucideIcon {
        x: 12
        y: 14
        codePoint: notice.iconCodePoint
        size: 16
        color: Theme.colors.caution
    }
    ColumnLayout {
        id: column
        x: 36
        y: 12
        width: notice.width - 48
        spacing: 4
        Text {
            Layout.fillWidth: true
            text: notice.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.colors.textPrimary
            font.pixelSize: 13
            lineHeight: 1.4
        }
        Flow {
            id: actionRow
            Layout.fillWidth: true
            visible: children.length > 0
            spacing: 4
            layoutDirection: Qt.RightToLeft
        }
    }
}
