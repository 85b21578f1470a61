import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Auth

// Replaces the account password; the server signs the other devices out.
Rectangle {
    id: screen
    objectName: "change-password-screen"
    property AuthRepository auth
    // Inside the desktop detail pane there is no page to close.
    property bool inDetailPane: false
    readonly property alias formState: form
    signal closeRequested()

    color: Theme.colors.background

    ChangePasswordScreenState {
        id: form
        auth: screen.auth
        onSucceeded: screen.closeRequested()
    }

    AppNavBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Пароль"
        leadingIsIcon: true
        leading: screen.inDetailPane ? null : backButton
    }
    Component {
        id: backButton
        CircleButton {
            objectName: "password-back"
            size: 40
            tooltip: "Назад"
            iconCodePoint: 0xE048
            onPressedAction: screen.closeRequested()
        }
    }

    Flickable {
        id: scroller
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: column.implicitHeight + 20 + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: AppScrollbar { visible: scroller.contentHeight > scroller.height }

        ColumnLayout {
            id: column
            width: Math.min(720, scroller.width) - 32
            x: (scroller.width - width) / 2
            y: 20
            spacing: 0

            PasswordField {
                id: current
                objectName: "password-current"
                label: "Текущий пароль"
                hint: "Тот, с которым вы вошли"
                refusal: form.currentRefusal
                text: form.currentPassword
                onEdited: (value) => form.currentPassword = value
                onSubmitted: next.input.forceActiveFocus()
                Component.onCompleted: input.forceActiveFocus()
            }
            PasswordField {
                id: next
                objectName: "password-new"
                Layout.topMargin: 16
                label: "Новый пароль"
                hint: "Придумайте новый"
                refusal: form.nextRefusal
                text: form.newPassword
                onEdited: (value) => form.newPassword = value
                onSubmitted: repeat.input.forceActiveFocus()
            }
            PasswordField {
                id: repeat
                objectName: "password-repeat"
                Layout.topMargin: 16
                label: "Ещё раз"
                hint: "Повторите новый пароль"
                refusal: form.repeatRefusal
                text: form.repeatPassword
                onEdited: (value) => form.repeatPassword = value
                onSubmitted: form.submit()
            }
            Rectangle {
                objectName: "password-error"
                visible: form.errorMessage !== ""
                Layout.topMargin: 16
                Layout.fillWidth: true
                implicitHeight: errorText.implicitHeight + 24
                radius: 12
                color: Qt.rgba(Theme.colors.danger.r, Theme.colors.danger.g, Theme.colors.danger.b, 0.12)
                Text {
                    id: errorText
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: form.errorMessage
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    lineHeight: 1.4
                    color: Theme.colors.danger
                }
            }
            RowLayout {
                Layout.topMargin: 20
                Layout.fillWidth: true
                spacing: 8
                LucideIcon {
                    Layout.alignment: Qt.AlignTop
                    codePoint: 0xE0F9
                    size: 16
                    color: Theme.colors.textMuted
                }
                Text {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    text: "После смены остальные ваши устройства выйдут из аккаунта. Это устройство останется в нём."
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    lineHeight: 1.45
                    color: Theme.colors.textMuted
                }
            }
            FlatButton {
                objectName: "password-submit"
                Layout.topMargin: 24
                label: form.busy ? "Меняем…" : "Сменить пароль"
                hasOnPressed: form.ready
                onPressedAction: form.submit()
            }
        }
    }
}
