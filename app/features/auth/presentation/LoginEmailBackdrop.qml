import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// A still picture of the e-mail page, lying beneath a step page while it
// slides. Nothing in it answers input.
Item {
    id: backdrop
    enabled: false
    Accessible.ignored: true

    ColumnLayout {
        width: 360 - 48
        x: Math.round((backdrop.width - width) / 2)
        y: Math.round(Math.max(32, (backdrop.height - implicitHeight) / 2))
        spacing: 0

        LogoTile {
            size: 72
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            Layout.topMargin: 12
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Velmorix"
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: Theme.colors.textPrimary
        }
        FadingDivider {
            antialiasing: true
            Layout.topMargin: 32
            Layout.fillWidth: true
        }
        Rectangle {
            Layout.topMargin: 16
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            radius: 12
            color: Theme.colors.surfaceRaised
            border.width: 1
            border.color: Theme.colors.border
            Text {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "Почта"
                font.pixelSize: 14
                color: Theme.colors.textSecondary
            }
        }
        FlatButton {
            Layout.topMargin: 16
            label: "Продолжить"
            hasOnPressed: false
        }
    }
}
