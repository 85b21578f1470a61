import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Messages
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Users

// The people matching the "@" word being typed, above the composer's field.
// Built by the conversation view while a query is open; holds no state.
Item {
    id: panel
    objectName: "mention-panel"
    property MentionCandidatesStore candidates
    property string query
    property int highlighted: 0
    property UserDirectoryStore directory
    signal picked(string userId, string displayName)

    // Rebuilt whenever the store notifies or the query changes.
    readonly property var rows: {
        if (!candidates)
            return []
        candidates.count
        candidates.loading
        return candidates.rowsFor(query, directory)
    }

    visible: rows.length > 0
    implicitHeight: visible ? frame.height + 4 : 0

    // Fewer than five matches: the next page, after this build.
    function askForMore() {
        if (candidates)
            Qt.callLater(candidates.wantMoreFor, query)
    }
    onRowsChanged: askForMore()
    Component.onCompleted: askForMore()

    Rectangle {
        id: frame
        objectName: "mention-panel-frame"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        height: Math.min(220, list.contentHeight + 2)
        radius: 12
        clip: true
        color: Theme.colors.surfaceRaised
        border.width: 1
        border.color: Theme.colors.borderStrong
        Accessible.role: Accessible.Grouping
        Accessible.name: "Подсказки упоминаний"

        ListView {
            id: list
            anchors.fill: parent
            anchors.margins: 1
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: panel.rows
            currentIndex: panel.highlighted
            highlightFollowsCurrentItem: false
            onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)
            ScrollBar.vertical: AppScrollbar {}

            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                readonly property bool current: index === panel.highlighted
                objectName: "mention-row-" + modelData.id
                width: ListView.view.width
                height: 44
                color: current ? Theme.tokens.listSelected : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: "Упомянуть " + modelData.displayName
                Accessible.selected: current
                Accessible.onPressAction: panel.picked(modelData.id, modelData.displayName)

                Avatar {
                    id: avatar
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    identityId: row.modelData.id
                    initials: row.modelData.initials
                    size: 26
                    statusSize: 8
                    showOffline: true
                    presence: row.modelData.presence
                    surface: Theme.colors.surfaceRaised
                    picture: row.modelData.avatarUrl.length > 0 ? pictureItem : null
                    AuthenticatedAvatar {
                        id: pictureItem
                        visible: avatar.picture === pictureItem
                        address: row.modelData.avatarUrl
                        displayName: row.modelData.displayName
                        fallbackColour: avatar.colour
                        size: 26
                    }
                }
                Text {
                    anchors.left: avatar.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData.displayName
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: Theme.colors.textSecondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                TapHandler {
                    onTapped: panel.picked(row.modelData.id, row.modelData.displayName)
                }
            }
        }
    }
}
