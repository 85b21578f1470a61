import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// A centred icon, title, text and an optional button.
ColumnLayout {
    id: message
    property int iconCodePoint: 0
    property string title
    property string text
    property string buttonLabel
    property string buttonKey
    signal buttonPressed()

    spacing: 8
    LucideIcon {
        Layout.alignment: Qt.AlignHCenter
        codePoint: message.iconCodePoint
        size: 36
        color: Theme.colors.textMuted
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        text: message.title
        font.pixelSize: 16
        font.weight: 600
        color: Theme.colors.textPrimary
    }
    Text {
        Layout.fillWidth: true
        Layout.maximumWidth: 320
        Layout.alignment: Qt.AlignHCenter
        horizontalAlignment: Text.AlignHCenter
        text: message.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: Theme.colors.textHint
    }
    FlatButton {
        objectName: message.buttonKey
        visible: message.buttonLabel.length > 0
        Layout.alignment: Qt.AlignHCenter
        Layout.fillWidth: false
        Layout.topMargin: 8
        implicitHeight: 40
        implicitWidth: 180
        leadingMark: Component {
            LucideIcon { codePoint: 0xE145; size: 16; color: Theme.tokens.controlOnPrimary }
        }
        label: message.buttonLabel
        onPressedAction: message.buttonPressed()
    }
}
