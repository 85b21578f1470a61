import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Users
import Velmorix.Chats

// "Новый чат": a group's title and access type; a private group collects
// its invitees on the member page first. Reports through `createdAction`
// (with the new chat's id) and `closeAction`.
Rectangle {
    id: screen
    objectName: "new-chat-screen"
    property var store: null
    property UserDirectoryStore directory
    property string selfId
    property var createdAction: null
    property var closeAction: null
    readonly property alias newChatState: newChat

    color: Theme.colors.background

    NewChatScreenState {
        id: newChat
        store: screen.store
        directory: screen.directory
        selfId: screen.selfId
        onCreated: (chatId) => { if (screen.createdAction) screen.createdAction(chatId); }
    }

    Item {
        id: bodyArea
        anchors.fill: parent
        anchors.topMargin: bar.extent
        readonly property bool card: newChat.cardLayout(width)

        Rectangle {
            objectName: "new-chat-form"
            x: bodyArea.card ? Math.max(32, (bodyArea.width - width) / 2) : 0
            y: bodyArea.card ? 24 : 0
            width: bodyArea.card ? Math.min(560, bodyArea.width - 64) : bodyArea.width
            height: bodyArea.card ? form.implicitHeight + 32 : bodyArea.height
            radius: bodyArea.card ? 16 : 0
            border.width: bodyArea.card ? 1 : 0
            border.color: Theme.colors.border
            color: bodyArea.card ? Theme.colors.surfaceRaised : Theme.colors.background
            ColumnLayout {
                id: form
                x: bodyArea.card ? 16 : 12
                y: bodyArea.card ? 16 : 12
                width: parent.width - 2 * x
                spacing: 10
                Text {
                    text: "Название"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Theme.colors.textSecondary
                }
                TextFieldControl {
                    objectName: "new-chat-title"
                    Layout.fillWidth: true
                    hint: newChat.titleHint
                    formatters: [ CodePointLimit { maximum: 100 } ]
                    onEdited: (text) => newChat.title = text
                    Component.onCompleted: forceActiveFocus()
                }
                Text {
                    Layout.topMargin: 6
                    text: "Тип"
                    font.pixelSize: 13
                    color: Theme.colors.textSecondary
                }
                SelectableCard {
                    objectName: "new-chat-public"
                    Layout.fillWidth: true
                    iconCodePoint: 0xE0E8
                    title: "Публичный"
                    subtitle: "Видят все сотрудники"
                    selected: newChat.accessType === "public"
                    onTapped: newChat.accessType = "public"
                }
                SelectableCard {
                    objectName: "new-chat-private"
                    Layout.fillWidth: true
                    iconCodePoint: 0xE10B
                    title: "Приватный"
                    subtitle: "Только приглашённые"
                    selected: newChat.accessType === "private"
                    onTapped: newChat.accessType = "private"
                }
                Text {
                    objectName: "new-chat-error"
                    visible: newChat.createError !== ""
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: newChat.createError
                    font.pixelSize: 12
                    color: Theme.colors.danger
                }
            }
        }
    }

    AppNavBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Новый чат"
        centeredTitle: true
        leadingIsIcon: true
        leading: Component {
            CircleButton {
                objectName: "new-chat-back"
                size: 40
                tooltip: "Назад"
                iconCodePoint: 0xE048
                onPressedAction: if (screen.closeAction) screen.closeAction()
            }
        }
        trailing: Component {
            NewChatHeaderAction {
                objectName: "new-chat-submit"
                label: newChat.submitLabel
                busy: newChat.creating
                enabledState: newChat.canContinue
                onTriggered: newChat.primaryAction()
            }
        }
    }
}
