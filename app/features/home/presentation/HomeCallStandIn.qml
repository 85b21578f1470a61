import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The call until the call screen arrives: the shown gazebo and the call's
// phase over the chat pattern, with a close button on the full-window page.
PatternBackground {
    id: call
    property string title
    property string phase
    property bool closable: false

    signal close()

    objectName: "gazebo-call-stand-in"

    AppNavBar {
        width: parent.width
        title: call.title
        centeredTitle: true
    }
    Column {
        anchors.centerIn: parent
        spacing: 12
        LucideIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            codePoint: 0xE55A
            size: 40
            color: Theme.colors.textSecondary
        }
        Text {
            objectName: "gazebo-call-phase"
            anchors.horizontalCenter: parent.horizontalCenter
            text: call.phase === "connected" ? "Вы в беседке"
                : call.phase === "joining" ? "Подключение…"
                : call.phase === "reconnecting" ? "Переподключение…"
                : "Беседка выбрана"
            color: Theme.colors.textPrimary
            font.pixelSize: 16
        }
    }
    CircleButton {
        objectName: "gazebo-call-close"
        visible: call.closable
        x: 8
        y: 9
        tooltip: "Назад"
        iconCodePoint: 0xE048
        onPressedAction: call.close()
    }
}
