import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Users
import Velmorix.Gazebos

// Picks a colleague to invite into the running gazebo: `answered(userId)`,
// or undefined when dismissed. It sends nothing itself.
ModalBottomSheet {
    id: sheet
    property UserDirectoryStore directory: null
    property var excludedIds: []
    readonly property GazeboInviteSheetState sheetState: sheetState

    dragHandle: true

    GazeboInviteSheetState {
        id: sheetState
        directory: sheet.directory
        excludedIds: sheet.excludedIds
    }

    ColumnLayout {
        width: parent ? parent.width : 0
        height: 480 - sheet.topPadding - sheet.bottomPadding
        implicitHeight: height
        spacing: 12
        Text {
            text: "Пригласить в беседку"
            font.pixelSize: 18
            font.weight: 700
            color: Theme.colors.textPrimary
        }
        SearchField {
            objectName: "gazebo-invite-search"
            Layout.fillWidth: true
            placeholder: "Найти коллегу"
            onQueryEdited: text => sheetState.setQuery(text)
        }
        Text {
            objectName: "gazebo-invite-presence-stale"
            visible: sheetState.showStaleNote
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Для некоторых коллег показан последний известный статус"
            font.pixelSize: 12
            color: Theme.colors.textSecondary
        }
        RowLayout {
            objectName: "gazebo-invite-page-error"
            visible: sheetState.pageError
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "Не удалось загрузить остальных"
                font.pixelSize: 13
                color: Theme.colors.textSecondary
            }
            Text {
                objectName: "gazebo-invite-retry"
                text: "Повторить"
                font.pixelSize: 13
                font.weight: 600
                color: sheetState.retryEnabled ? Theme.colors.accent : Theme.colors.textMuted
                TapHandler {
                    enabled: sheetState.retryEnabled
                    onTapped: sheetState.retry()
                }
            }
        }
        ListView {
            id: list
            objectName: "gazebo-invite-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sheetState.candidates
            ScrollBar.vertical: AppScrollbar {}
            onContentYChanged: sheetState.scrolled(contentHeight - height - contentY)
            onHeightChanged: sheetState.scrolled(contentHeight - height - contentY)
            delegate: Item {
                id: tile
                required property var modelData
                objectName: "gazebo-invite-user-" + modelData.id
                width: list.width
                height: 56
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: tileHover.hovered ? Theme.tokens.listHover : "transparent"
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 12
                    Avatar {
                        identityId: tile.modelData.id
                        initials: tile.modelData.initials
                        size: 40
                        presence: tile.modelData.presence
                        statusOpacity: tile.modelData.stale ? 0.4 : 1
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: tile.modelData.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 15
                            font.weight: 500
                            color: Theme.colors.textPrimary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: tile.modelData.subtitle
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: Theme.colors.textSecondary
                        }
                    }
                }
                HoverHandler { id: tileHover }
                TapHandler { onTapped: sheet.closeWith(tile.modelData.id) }
            }
            Text {
                objectName: "gazebo-invite-empty"
                anchors.centerIn: parent
                visible: list.count === 0
                text: sheetState.emptyText
                font.pixelSize: 14
                color: Theme.colors.textSecondary
            }
        }
    }
    onOpened: sheetState.scrolled(-1)
}
