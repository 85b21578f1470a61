import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// One message in the middle of its history, read-only, for a message that
// the open timeline cannot show. The screen owns its context store: either
// made here from `chatId` and `messageId`, or handed to `state` from C++.
Item {
    id: screen
    property string chatId
    property string messageId
    property string selfId
    property var directory: null
    property bool showsSenders: true
    readonly property alias state: screenState
    signal closeRequested()

    objectName: "message-context-screen"

    MessageContextScreenState {
        id: screenState
        chatId: screen.chatId
        messageId: screen.messageId
        selfId: screen.selfId
        directory: screen.directory
        showsSenders: screen.showsSenders
    }
    Component.onDestruction: screenState.dispose()

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.chatBackground
    }
    PatternBackground {
        anchors.fill: parent
    }

    Item {
        objectName: "message-context-loading"
        anchors.fill: parent
        visible: screenState.phase === "loading"
        ProgressRing {
            anchors.centerIn: parent
            width: 20
            height: 20
            strokeWidth: 2
            color: Theme.colors.accent
        }
    }
    Text {
        objectName: "message-context-unavailable"
        anchors.centerIn: parent
        visible: screenState.phase === "unavailable"
        text: "Сообщение недоступно"
        textFormat: Text.PlainText
        font.pixelSize: 12
        lineHeight: 1.4
        color: Theme.colors.textMuted
    }
    Column {
        objectName: "message-context-failed"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 48)
        visible: screenState.phase === "failed"
        spacing: 12
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, screen.width - 48)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: screenState.errorText
            textFormat: Text.PlainText
            font.pixelSize: 12
            lineHeight: 1.4
            color: Theme.colors.textMuted
        }
        Text {
            objectName: "message-context-retry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Повторить"
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Theme.colors.accentText
            Accessible.role: Accessible.Button
            Accessible.name: text
            TapHandler { onTapped: screenState.load() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }

    Flickable {
        id: list
        objectName: "message-context-list"
        anchors.fill: parent
        visible: screenState.phase === "ready"
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // The anchor opens at the top of the body, just under the bar; older
        // pages grow the content above it without moving what is in view.
        property bool placed: false
        property real olderHeight: olderPart.height
        onOlderHeightChanged: {
            if (placed)
                contentY += olderHeight - lastOlderHeight
            lastOlderHeight = olderHeight
        }
        property real lastOlderHeight: 0
        function place() {
            if (placed || !visible || newerMessages.count === 0)
                return
            // Above the anchor: the bar's box and the older part.
            // Short content cannot scroll that far: clamp once laid out.
            contentY = olderHeight
            Qt.callLater(() => {
                if (contentY > contentHeight - height)
                    contentY = Math.max(0, contentHeight - height)
            })
            lastOlderHeight = olderHeight
            placed = true
            report()
        }
        function report() {
            if (!visible)
                return
            screenState.onScroll(contentY, Math.max(0, contentHeight - contentY - height))
        }
        onVisibleChanged: place()
        Connections {
            target: newerMessages
            function onCountChanged() { list.place() }
        }
        onContentHeightChanged: { place(); if (placed) report() }
        onContentYChanged: if (placed) report()

        ScrollBar.vertical: AppScrollbar {
            topPadding: nav.extent
        }

        Column {
            id: content
            width: list.width
            Item {
                width: 1
                height: nav.extent
            }
            Column {
                id: olderPart
                x: 20
                width: parent.width - 40
                topPadding: 16
                Item {
                    objectName: "message-context-older-edge"
                    visible: screenState.hasOlder
                    width: parent.width
                    height: screenState.loadingOlder ? 40 : 8
                    ProgressRing {
                        anchors.centerIn: parent
                        visible: screenState.loadingOlder
                        width: 16
                        height: 16
                        strokeWidth: 2
                        color: Theme.colors.accent
                    }
                }
                Repeater {
                    model: screenState.older
                    delegate: MessageBubble {
                        objectName: "context-message-" + model.messageId
                        messageId: model.messageId
                        text: model.text
                        body: model.body
                        own: model.own
                        senderName: model.senderName
                        time: model.time
                        edited: model.edited
                        forwardLine: model.forwardLine
                        frame: model.frame
                        content: model.content
                        quote: model.quote
                        width: olderPart.width
                        availableWidth: olderPart.width
                        receiptShown: false
                        shownReactions: model.reactions
                    }
                }
            }
            Item {
                id: anchorTop
                objectName: "message-context-anchor"
                width: 1
                height: 0
            }
            Column {
                id: newerPart
                x: 20
                width: parent.width - 40
                bottomPadding: 16
                Repeater {
                    id: newerMessages
                    model: screenState.newer
                    delegate: MessageBubble {
                        objectName: "context-message-" + model.messageId
                        messageId: model.messageId
                        text: model.text
                        body: model.body
                        own: model.own
                        senderName: model.senderName
                        time: model.time
                        edited: model.edited
                        forwardLine: model.forwardLine
                        frame: model.frame
                        content: model.content
                        quote: model.quote
                        width: newerPart.width
                        availableWidth: newerPart.width
                        receiptShown: false
                        shownReactions: model.reactions
                    }
                }
                Item {
                    objectName: "message-context-newer-edge"
                    visible: screenState.hasNewer
                    width: parent.width
                    height: screenState.loadingNewer ? 40 : 8
                    ProgressRing {
                        anchors.centerIn: parent
                        visible: screenState.loadingNewer
                        width: 16
                        height: 16
                        strokeWidth: 2
                        color: Theme.colors.accent
                    }
                }
            }
        }
    }

    AppNavBar {
        id: nav
        objectName: "message-context-nav"
        width: parent.width
        title: "Контекст сообщения"
        backdrop: list
        leading: Component {
            AppIconAction {
                objectName: "message-context-back"
                iconCodePoint: 0xE048
                iconSize: 18
                iconColor: Theme.colors.textSecondary
                tooltip: "Назад к переписке"
                onPressedAction: screen.closeRequested()
            }
        }
    }
}
