import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// A centred message of an invitation or member list: icon, title, text and
// an optional outlined action.
ColumnLayout {
    id: message
    property int codePoint: 0xE102
    property string title
    property string text
    property string actionLabel
    property int actionIcon: 0xE13D
    property bool actionEnabled: true
    property string actionKey: "message-action"
    signal action()

    width: Math.min(360, parent ? parent.width - 32 : 360)
    spacing: 10
    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 64
        implicitHeight: 64
        radius: 32
        color: Theme.colors.surfaceRaised
        LucideIcon {
            anchors.centerIn: parent
            codePoint: message.codePoint
            size: 26
            color: Theme.colors.accent
        }
    }
    Text {
        objectName: "message-title"
        Layout.fillWidth: true
        Layout.topMargin: 6
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: message.title
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: Theme.colors.textPrimary
    }
    Text {
        objectName: "message-text"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: message.text
        font.pixelSize: 13
        color: Theme.colors.textMuted
    }
    Item {
        objectName: message.actionKey
        visible: message.actionLabel !== ""
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 6
        implicitWidth: actionRow.implicitWidth + 32
        implicitHeight: 40
        opacity: message.actionEnabled ? 1 : 0.5
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.color: Theme.colors.borderStrong
        }
        Row {
            id: actionRow
            anchors.centerIn: parent
            spacing: 8
            LucideIcon {
                anchors.verticalCenter: parent.verticalCenter
                codePoint: message.actionIcon
                size: 16
                color: Theme.colors.textPrimary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: message.actionLabel
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.colors.textPrimary
            }
        }
        TapHandler {
            enabled: message.actionEnabled
            onTapped: message.action()
        }
    }
}
