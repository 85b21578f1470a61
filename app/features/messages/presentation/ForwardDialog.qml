import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// Forwards one message to a chat. The opener keeps the ForwardStore and the
// chat list and disposes the store afterwards:
//   forwardDialog.ask(store, chatList, sent => …)
// `sent` is true only after a successful forward; cancelling, Escape or a
// click outside answer false.
Popup {
    id: dialog
    property var onDone: null
    readonly property alias state: dialogState
    property bool answered: false

    function ask(store, chatList, done) {
        dialogState.searchText = ""
        dialogState.chatList = chatList
        dialogState.store = store
        onDone = done
        answered = false
        open()
    }
    function finish(result) {
        if (answered)
            return
        answered = true
        close()
        const done = onDone
        onDone = null
        if (done)
            done(result)
    }

    objectName: "forward-dialog"
    parent: T.Overlay.overlay
    modal: true
    anchors.centerIn: parent
    padding: 0
    width: Math.min(420, parent ? parent.width - 32 : 420)
    height: Math.min(560, parent ? parent.height - 32 : 560)
    closePolicy: dialogState.sending ? Popup.NoAutoClose
                                     : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: finish(false)
    onOpened: search.forceActiveFocus()

    ForwardDialogState {
        id: dialogState
        onSent: dialog.finish(true)
    }

    background: Rectangle {
        radius: 14
        color: Theme.colors.surfaceRaised
        border.width: 1
        border.color: Theme.colors.border
        InputShield {}
    }

    contentItem: ColumnLayout {
        spacing: 0
        Text {
            objectName: "forward-title"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 18
            Layout.bottomMargin: 10
            text: "Переслать сообщение"
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: 600
            lineHeight: 1.35
            color: Theme.colors.textPrimary
        }
        Rectangle {
            objectName: "forward-quote"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            implicitHeight: quoteText.implicitHeight + 16
            radius: 8
            color: Theme.colors.surfaceMenu
            clip: true
            Rectangle {
                width: 3
                height: parent.height
                color: Theme.colors.accent
            }
            Text {
                id: quoteText
                x: 12
                y: 8
                width: parent.width - 24
                text: dialogState.quote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: 12
                lineHeight: 1.4
                color: Theme.colors.textSecondary
            }
        }
        TextField {
            id: search
            objectName: "forward-search"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            placeholderText: "Поиск чата"
            placeholderTextColor: Theme.colors.textMuted
            color: Theme.colors.textPrimary
            font.pixelSize: 13
            leftPadding: 12
            rightPadding: 12
            topPadding: 10
            bottomPadding: 10
            selectByMouse: true
            text: dialogState.searchText
            onTextEdited: dialogState.searchText = text
            background: Rectangle {
                radius: 8
                color: Theme.colors.surfaceRaised
                border.width: 1
                border.color: search.activeFocus ? Theme.colors.accent : Theme.colors.border
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Text {
                objectName: "forward-nothing-found"
                visible: chats.count === 0
                x: 20
                y: 24
                width: parent.width - 40
                text: "Ничего не найдено"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Theme.colors.textMuted
            }
            ListView {
                id: chats
                objectName: "forward-chat-list"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: dialogState.rows
                delegate: Rectangle {
                    id: chatRow
                    required property var modelData
                    objectName: "forward-chat-" + modelData.id
                    width: ListView.view.width
                    height: 46
                    radius: 8
                    color: modelData.chosen ? Theme.tokens.listSelected
                         : rowHover.hovered ? Theme.tokens.listHover : "transparent"
                    HoverHandler { id: rowHover }
                    TapHandler { onTapped: dialogState.choose(chatRow.modelData.id) }
                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 10
                        Avatar {
                            size: 30
                            initials: chatRow.modelData.initials
                            colour: chatRow.modelData.color
                        }
                        Text {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            verticalAlignment: Text.AlignVCenter
                            text: chatRow.modelData.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 13
                            color: Theme.colors.textPrimary
                        }
                        LucideIcon {
                            visible: chatRow.modelData.chosen
                            codePoint: 0xE06C
                            size: 15
                            color: Theme.colors.accent
                        }
                    }
                }
                ScrollBar.vertical: AppScrollbar {}
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.colors.border
        }
        RepeaterColumnLayout {
            objectName: "forward-modes"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.bottomMargin: 4
            spacing: 0
            Repeater {
                model: dialogState.modes
                delegate: Rectangle {
                    id: modeRow
                    required property var modelData
                    objectName: "forward-mode-" + modelData.mode
                    Layout.fillWidth: true
                    implicitHeight: modeLine.implicitHeight + 8
                    radius: 6
                    color: modeHover.hovered ? Theme.tokens.listHover : "transparent"
                    HoverHandler { id: modeHover }
                    TapHandler { onTapped: dialogState.chooseMode(modeRow.modelData.mode) }
                    RowLayout {
                        id: modeLine
                        y: 4
                        width: parent.width
                        spacing: 0
                        LucideIcon {
                            codePoint: modeRow.modelData.chosen ? 0xE226 : 0xE076
                            size: 15
                            color: modeRow.modelData.chosen ? Theme.colors.accent
                                                            : Theme.colors.textMuted
                        }
                        Text {
                            Layout.leftMargin: 8
                            Layout.fillHeight: true
                            verticalAlignment: Text.AlignVCenter
                            text: modeRow.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: Theme.colors.textPrimary
                        }
                        Text {
                            Layout.leftMargin: 6
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            verticalAlignment: Text.AlignVCenter
                            text: modeRow.modelData.hint
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 11
                            color: Theme.colors.textMuted
                        }
                    }
                }
            }
        }
        Text {
            objectName: "forward-error"
            visible: dialogState.error !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 4
            text: dialogState.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            lineHeight: 1.35
            color: Theme.colors.danger
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.bottomMargin: 16
            spacing: 8
            Item { Layout.fillWidth: true }
            Text {
                objectName: "forward-cancel"
                readonly property bool usable: !dialogState.sending
                text: "Отмена"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: usable ? Theme.colors.textSecondary : Theme.colors.iconDisabled
                leftPadding: 8
                rightPadding: 8
                topPadding: 10
                bottomPadding: 10
                Accessible.role: Accessible.Button
                Accessible.name: text
                TapHandler {
                    enabled: parent.usable
                    onTapped: dialog.finish(false)
                }
            }
            Rectangle {
                objectName: "forward-send"
                readonly property bool usable: dialogState.canSend
                implicitWidth: sendLabel.implicitWidth + 36
                implicitHeight: sendLabel.implicitHeight + 20
                radius: 8
                color: usable || dialogState.sending ? Theme.colors.accent : Theme.colors.border
                Accessible.role: Accessible.Button
                Accessible.name: "Переслать"
                Text {
                    id: sendLabel
                    anchors.centerIn: parent
                    opacity: dialogState.sending ? 0 : 1
                    text: "Переслать"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: 600
                    color: "white"
                }
                ProgressRing {
                    objectName: "forward-sending"
                    anchors.centerIn: parent
                    visible: dialogState.sending
                    width: 14
                    height: 14
                    strokeWidth: 2
                    color: "white"
                }
                TapHandler {
                    enabled: parent.usable
                    onTapped: dialogState.send()
                }
            }
        }
    }
}
