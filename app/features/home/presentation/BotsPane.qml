import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Home

// The workspace's bots: the list, a new bot whose key is shown once, a new
// key, a deletion.
Rectangle {
    id: pane
    required property HomeScreenState screen

    readonly property alias state: bots

    objectName: "bots-pane"
    color: Theme.colors.background

    BotsPaneState {
        id: bots
        home: pane.screen
        onNameAsked: nameDialog.ask()
        onDeleteAsked: title => confirm.ask({
            title: title,
            text: "Бот потеряет доступ навсегда.",
            confirmLabel: "Удалить",
            cancelLabel: "Отмена",
            dialogKey: "bot-delete-confirm"
        }, yes => bots.answerDelete(yes))
        onKeyShown: (title, key) => keyDialog.show(title, key)
        onToastRequested: (text, tone) => Toasts.show(text, { tone: tone })
    }
    Component.onCompleted: bots.start()
    Component.onDestruction: bots.dispose()

    Item {
        id: header
        width: parent.width
        height: 84
        Column {
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 48 - addButton.width
            spacing: 4
            Text {
                text: "Боты"
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.weight: Font.DemiBold
                color: Theme.colors.textPrimary
            }
            Text {
                objectName: "bots-header-line"
                width: parent.width
                text: bots.headerLine
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                color: Theme.colors.textSecondary
            }
        }
        FlatButton {
            id: addButton
            objectName: "bots-add"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            label: "Добавить"
            enabled: !bots.busy
            leadingMark: Component {
                LucideIcon { codePoint: 0xE13D; size: 16; color: Theme.colors.accentText }
            }
            onPressedAction: bots.create()
        }
    }

    Item {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        ProgressRing {
            objectName: "bots-loading"
            anchors.centerIn: parent
            visible: bots.body === "loading"
            width: 20
            height: 20
            strokeWidth: 2
            color: Theme.colors.accent
        }
        BotsMessage {
            objectName: "bots-error"
            visible: bots.body === "error"
            anchors.centerIn: parent
            title: "Не удалось загрузить ботов"
            text: bots.error
            actionLabel: "Попробовать снова"
            onAction: bots.load()
        }
        BotsMessage {
            objectName: "bots-empty"
            visible: bots.body === "empty"
            anchors.centerIn: parent
            title: "Здесь появятся ваши боты"
            text: "Создайте первого бота, чтобы подключить интеграцию к Velmorix."
            actionLabel: "Создать бота"
            actionEnabled: !bots.busy
            onAction: bots.create()
        }
        ListView {
            objectName: "bots-list"
            visible: bots.body === "list"
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            spacing: 12
            clip: true
            model: bots.cards
            delegate: BotCard {
                required property var modelData
                width: ListView.view.width
                botId: modelData.id
                name: modelData.name
                detail: modelData.detail
                busy: bots.busy
                onMenuRequested: position => {
                    cardMenu.botId = modelData.id;
                    cardMenu.showAt(position, false);
                }
            }
        }
    }

    DesktopActionMenu {
        id: cardMenu
        property string botId
        objectName: "bot-menu"
        items: [
            { iconCodePoint: 0xE4A3, label: "Обновить ключ", destructive: false,
              onChosen: () => bots.rotate(cardMenu.botId) },
            { iconCodePoint: 0xE18E, label: "Удалить", destructive: true,
              onChosen: () => bots.revoke(cardMenu.botId) }
        ]
    }
    DangerConfirm {
        id: confirm
        context: pane
    }
    NewBotDialog {
        id: nameDialog
        onAnswered: (name, given) => bots.answerName(name, given)
    }
    BotKeyDialog {
        id: keyDialog
        onDone: bots.keyDialogClosed()
    }
}
