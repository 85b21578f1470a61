import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Home

// The in-app sounds switch, kept per user by the sound settings; shown on and
// fixed while there are none (nobody signed in).
Rectangle {
    id: page
    property var soundSettings: null
    property bool hasBack: true

    signal close()

    objectName: "notifications-page"

    SoundSwitch {
        id: switcher
        settings: page.soundSettings
    }
    color: Theme.colors.background

    AppNavBar {
        id: bar
        width: parent.width
        title: "Уведомления"
        leadingIsIcon: true
        leading: page.hasBack ? backButton : null
    }
    Component {
        id: backButton
        CircleButton {
            objectName: "notifications-back"
            tooltip: "Назад"
            iconCodePoint: 0xE048
            onPressedAction: page.close()
        }
    }
    FlatSurface {
        anchors.top: bar.bottom
        anchors.topMargin: 16
        x: 16
        width: parent.width - 32
        height: sounds.implicitHeight
        SwitchRow {
            id: sounds
            objectName: "notifications-sounds"
            x: 14
            width: parent.width - 28
            title: "Звуки в приложении"
            subtitle: "Короткий сигнал, когда сообщение отправлено и когда пришло новое"
            checked: switcher.checked
            interactive: switcher.available
            onToggled: checked => switcher.toggle(checked)
        }
    }
}
