import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The account entry of the settings section until the settings pane arrives:
// the signed-in user's name and the way out.
Item {
    id: settings
    property string userName

    signal signOut()

    objectName: "home-settings"

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 320)
        spacing: 24
        Text {
            objectName: "home-user-name"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            elide: Text.ElideRight
            text: settings.userName
            color: Theme.colors.textPrimary
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }
        FlatButton {
            objectName: "home-sign-out"
            width: parent.width
            label: "Выйти"
            onPressedAction: settings.signOut()
        }
    }
}
