import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments
import Velmorix.Chats

// One category of a chat's attachment catalogue: pictures and videos as a
// grid, files as a list, paged as the user scrolls.
Item {
    id: pane
    property ChatAttachmentStore store
    property string category: "media"
    // Called with a message id; only the files pane gets it.
    property var showInChatAction: null
    property real topInset: 0
    readonly property alias paneState: paneState

    ChatAttachmentPaneState {
        id: paneState
        store: pane.store
        category: pane.category
    }

    ProgressRing {
        visible: paneState.body === "loading"
        x: (pane.width - width) / 2
        y: pane.topInset + (pane.height - pane.topInset - height) / 2
        width: 22
        height: 22
        strokeWidth: 2
        color: Theme.colors.textMuted
    }

    // An error without items, or an empty tab.
    ColumnLayout {
        objectName: paneState.body === "error" ? "attachments-error" : "attachments-empty"
        visible: paneState.body === "error" || paneState.body === "empty"
        x: 32
        width: pane.width - 64
        y: pane.topInset + Math.max(32, (pane.height - pane.topInset - height) / 2)
        spacing: 0
        LucideIcon {
            Layout.alignment: Qt.AlignHCenter
            codePoint: paneState.body === "error" ? 0xE077 : 0xE12D
            size: 28
            color: Theme.colors.textMuted
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 12
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: paneState.body === "error" ? paneState.errorText : paneState.emptyText
            font.pixelSize: 13
            color: Theme.colors.textSecondary
        }
        Item {
            objectName: "attachments-retry"
            visible: paneState.body === "error"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            implicitWidth: retryLabel.implicitWidth + 16
            implicitHeight: 32
            Text {
                id: retryLabel
                anchors.centerIn: parent
                text: "Повторить"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.colors.accentText
            }
            TapHandler { onTapped: paneState.retry() }
        }
    }

    ColumnLayout {
        visible: paneState.body === "list"
        anchors.fill: parent
        spacing: 0

        GridView {
            id: grid
            objectName: "attachments-media-grid"
            visible: pane.category === "media"
            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property int columns: paneState.columnsFor(pane.width)
            clip: true
            leftMargin: 8
            rightMargin: 8
            topMargin: pane.topInset + 8
            bottomMargin: 8
            cellWidth: (width - 16 + 6) / columns
            cellHeight: cellWidth
            model: pane.category === "media" ? paneState.entries : null
            ScrollBar.vertical: AppScrollbar {}
            onContentYChanged: paneState.scrolled(contentHeight - height - (contentY + topMargin))
            delegate: Item {
                id: tile
                required property string attachmentId
                required property bool isVideo
                required property string duration
                objectName: "attachments-tile-" + attachmentId
                width: grid.cellWidth
                height: grid.cellHeight
                PaneMediaTileState {
                    id: tileState
                    pane: paneState
                    attachmentId: tile.attachmentId
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.rightMargin: 6
                    anchors.bottomMargin: 6
                    radius: 8
                    color: Theme.colors.surfaceRaised
                    clip: true
                    CoverImage {
                        anchors.fill: parent
                        radius: 8
                        image: tileState.image
                    }
                    Rectangle {
                        visible: tile.isVideo
                        x: 6
                        y: parent.height - height - 6
                        radius: 6
                        color: Qt.rgba(0, 0, 0, 0.45)
                        width: badge.implicitWidth + 8
                        height: badge.implicitHeight + 4
                        Row {
                            id: badge
                            anchors.centerIn: parent
                            spacing: 4
                            LucideIcon { codePoint: 0xE13C; size: 12; color: "white" }
                            Text {
                                visible: tile.duration !== ""
                                text: tile.duration
                                font.pixelSize: 11
                                lineHeight: 1.1
                                color: "white"
                            }
                        }
                    }
                    TapHandler { onTapped: paneState.open(tile.attachmentId) }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }

        ListView {
            id: files
            objectName: "attachments-file-list"
            visible: pane.category === "files"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            topMargin: pane.topInset + 4
            bottomMargin: 4
            model: pane.category === "files" ? paneState.entries : null
            ScrollBar.vertical: AppScrollbar {}
            onContentYChanged: paneState.scrolled(contentHeight - height - (contentY + topMargin))
            delegate: Item {
                id: fileRow
                required property string attachmentId
                required property string messageId
                required property string fileName
                required property string subtitle
                objectName: "attachments-file-" + attachmentId
                width: files.width
                height: 56
                PaneFileRowState {
                    id: rowState
                    pane: paneState
                    attachmentId: fileRow.attachmentId
                }
                Rectangle {
                    anchors.fill: parent
                    color: rowHover.hovered && rowState.canSave ? Theme.tokens.listHover : "transparent"
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 16
                    Item {
                        implicitWidth: 24
                        implicitHeight: 24
                        ProgressRing {
                            visible: rowState.saving
                            anchors.centerIn: parent
                            width: 16
                            height: 16
                            strokeWidth: 2
                            color: Theme.colors.accent
                        }
                        LucideIcon {
                            visible: !rowState.saving
                            anchors.centerIn: parent
                            codePoint: rowState.canSave ? 0xE0B2 : 0xE0C0
                            size: 20
                            color: Theme.colors.textMuted
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            textFormat: Text.PlainText
                            text: fileRow.fileName
                            font.pixelSize: 14
                            color: Theme.colors.textPrimary
                        }
                        Text {
                            objectName: "attachments-file-subtitle-" + fileRow.attachmentId
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            textFormat: Text.PlainText
                            text: rowState.error !== "" ? rowState.error : fileRow.subtitle
                            font.pixelSize: 12
                            color: rowState.error !== "" ? Theme.colors.danger : Theme.colors.textMuted
                        }
                    }
                    AppIconAction {
                        visible: pane.showInChatAction !== null
                        size: 36
                        iconCodePoint: 0xE116
                        iconSize: 16
                        tooltip: "Показать в чате"
                        onPressedAction: pane.showInChatAction(fileRow.messageId)
                    }
                }
                HoverHandler { id: rowHover }
                TapHandler {
                    enabled: rowState.canSave && !rowState.saving
                    onTapped: {
                        const origin = fileRow.mapToGlobal(0, 0);
                        rowState.save(origin.x, origin.y, fileRow.width, fileRow.height);
                    }
                }
            }
        }

        // The foot: a later page's error with "Повторить", or its spinner.
        Item {
            objectName: "attachments-footer"
            visible: paneState.footer !== ""
            Layout.fillWidth: true
            implicitHeight: 20 + Math.max(18, footRow.implicitHeight)
            ProgressRing {
                visible: paneState.footer === "loading"
                anchors.centerIn: parent
                width: 18
                height: 18
                strokeWidth: 2
                color: Theme.colors.textMuted
            }
            Row {
                id: footRow
                visible: paneState.footer === "error"
                anchors.centerIn: parent
                spacing: 8
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: paneState.errorText
                    font.pixelSize: 12
                    color: Theme.colors.textMuted
                }
                Text {
                    objectName: "attachments-footer-retry"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Повторить"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.colors.accentText
                    TapHandler { onTapped: paneState.retry() }
                }
            }
        }
    }
}
