import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats

// "Архив": the archived chats, page by page, each with "Вернуть". The owner
// holds the store and the action that returns a chat to the list.
Rectangle {
    id: screen
    objectName: "archive-screen"
    property ArchivedChatsStore store
    property var closeAction: null
    // Called with a chat id; answers nothing, an error text, or a promise.
    property var unarchiveAction: null
    readonly property alias archiveState: archive

    color: Theme.colors.background

    ArchiveScreenState {
        id: archive
        store: screen.store
        unarchiveAction: screen.unarchiveAction
    }

    ListView {
        id: list
        objectName: "archive-list"
        visible: archive.body === "list"
        anchors.fill: parent
        topMargin: bar.extent + 8
        leftMargin: 12
        rightMargin: 12
        bottomMargin: 16
        clip: true
        model: archive.rows
        ScrollBar.vertical: AppScrollbar {}
        onContentYChanged: archive.scrolled(contentHeight - height - (contentY + topMargin))
        delegate: Item {
            id: row
            required property string chatId
            required property string title
            required property string initials
            required property color colour
            required property string pictureUrl
            required property string hostName
            required property bool external
            required property string timeLabel
            required property string preview
            required property bool returning
            objectName: "archived-row-" + chatId
            width: list.width - 24
            height: 62
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: rowHover.hovered ? Theme.tokens.listHover : "transparent"
            }
            RowLayout {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 12
                Item {
                    implicitWidth: 40
                    implicitHeight: 40
                    Avatar {
                        anchors.centerIn: parent
                        visible: row.pictureUrl === ""
                        size: 38
                        identityId: row.chatId
                        initials: row.initials
                        colour: row.colour
                    }
                    AuthenticatedAvatar {
                        anchors.centerIn: parent
                        visible: row.pictureUrl !== ""
                        size: 40
                        address: row.pictureUrl
                        displayName: row.title
                        fallbackColour: "#FF4F7BD9"
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        ChatTitleWithMark {
                            Layout.fillWidth: true
                            external: row.external
                            workspaceName: row.hostName
                            markKey: "archived-external-" + row.chatId
                            title: Text {
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                textFormat: Text.PlainText
                                text: row.title
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                color: Theme.colors.textPrimary
                            }
                        }
                        Text {
                            text: row.timeLabel
                            font.pixelSize: 11
                            color: Theme.colors.textMuted
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        textFormat: Text.PlainText
                        text: row.preview
                        font.pixelSize: 12
                        color: Theme.colors.textMuted
                    }
                }
                Item {
                    implicitWidth: Math.max(16, returnLabel.implicitWidth + 16)
                    implicitHeight: 32
                    ProgressRing {
                        objectName: "archived-returning-" + row.chatId
                        visible: row.returning
                        anchors.centerIn: parent
                        width: 16
                        height: 16
                        strokeWidth: 2
                        color: Theme.colors.accent
                    }
                    Text {
                        id: returnLabel
                        objectName: "archived-return-" + row.chatId
                        visible: !row.returning
                        anchors.centerIn: parent
                        text: "Вернуть"
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: Theme.colors.accentText
                    }
                }
            }
            HoverHandler { id: rowHover; cursorShape: row.returning ? Qt.ArrowCursor : Qt.PointingHandCursor }
            TapHandler {
                enabled: !row.returning
                onTapped: archive.unarchive(row.chatId)
            }
        }
    }

    ProgressRing {
        objectName: "archive-loading"
        visible: archive.body === "loading"
        x: (parent.width - width) / 2
        y: bar.extent + (parent.height - bar.extent - height) / 2
        width: 22
        height: 22
        strokeWidth: 2
        color: Theme.colors.textMuted
    }

    ColumnLayout {
        objectName: archive.body === "failed" ? "archive-failed" : "archive-empty"
        visible: archive.body === "failed" || archive.body === "empty"
        x: 24
        width: parent.width - 48
        y: bar.extent + (parent.height - bar.extent - height) / 2
        spacing: 8
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: archive.body === "failed" ? archive.failureText : "В архиве пока пусто"
            font.pixelSize: 13
            color: Theme.colors.textSecondary
        }
        Item {
            objectName: "archive-retry"
            visible: archive.body === "failed"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: retryText.implicitWidth + 16
            implicitHeight: 32
            Text {
                id: retryText
                anchors.centerIn: parent
                text: "Повторить"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.colors.accentText
            }
            TapHandler { onTapped: archive.refresh() }
        }
    }

    AppNavBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Архив"
        leadingIsIcon: true
        leading: closeButton
        Component {
            id: closeButton
            CircleButton {
                objectName: "archive-close"
                size: 40
                tooltip: "Закрыть"
                iconCodePoint: 0xE1B2
                onPressedAction: if (screen.closeAction) screen.closeAction()
            }
        }
    }
}
