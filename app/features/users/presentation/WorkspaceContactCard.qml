import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Users

// One person of the workspace as a list row: avatar with presence, name and
// presence line; the row and the avatar are separate tap targets. The
// compact variant is one line for dense pickers.
Item {
    id: row
    // A UserRowView.
    required property var user
    property bool tappable: true
    property real avatarSize: 40
    property bool flat: false
    property bool compact: false
    property bool busy: false
    property bool selected: false
    property Component trailing: null
    property bool avatarTappable: false
    signal tapped()
    signal avatarTapped()

    readonly property bool rowTappable: tappable && !busy
    readonly property real diameter: compact ? 28 : avatarSize
    readonly property bool hovered: hover.hovered

    objectName: "contact-" + user.id
    implicitHeight: compact ? 40 : content.implicitHeight + (flat ? 16 : 8) + (flat || compact ? 0 : 4)

    Rectangle {
        id: fill
        anchors.fill: parent
        anchors.bottomMargin: row.flat || row.compact ? 0 : 4
        radius: row.flat ? 0 : 12
        color: row.selected && !row.compact ? Theme.tokens.listSelected
             : row.hovered ? Theme.tokens.listHover : "transparent"
    }
    HoverHandler {
        id: hover
        cursorShape: row.rowTappable ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        enabled: row.rowTappable
        onTapped: row.tapped()
    }

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: fill.verticalCenter
        anchors.leftMargin: 12
        anchors.rightMargin: row.compact ? 24 : 12
        spacing: 12

        Item {
            objectName: "contact-avatar-" + row.user.id
            implicitWidth: row.diameter
            implicitHeight: row.diameter
            Avatar {
                anchors.fill: parent
                size: row.diameter
                identityId: row.user.id
                initials: row.user.initials
                colour: row.user.avatarColor
                presence: row.compact ? Presence.None : row.user.presence
                online: !row.compact && row.user.presence === Presence.Online
                showOffline: !row.compact
                statusSize: 10
                surface: Theme.colors.background
                picture: row.user.avatarUrl !== "" ? picture : null
            }
            AuthenticatedAvatar {
                id: picture
                visible: row.user.avatarUrl !== ""
                size: row.diameter
                address: row.user.avatarUrl
                displayName: row.user.title
                fallbackColour: row.user.avatarColor
            }
            TapHandler {
                enabled: row.avatarTappable
                onTapped: row.avatarTapped()
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: row.compact ? 0 : (row.flat ? 8 : 4)
            Layout.bottomMargin: row.compact ? 0 : (row.flat ? 8 : 4)
            spacing: 2
            Text {
                objectName: "contact-title"
                Layout.fillWidth: true
                text: row.user.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 14
                font.weight: Font.Medium
                color: !row.compact || row.selected ? Theme.colors.textPrimary
                                                    : Theme.colors.textMuted
            }
            Text {
                objectName: "contact-presence"
                visible: !row.compact
                Layout.fillWidth: true
                text: row.user.presenceSubtitle(false)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                color: Theme.colors.textSecondary
            }
        }
        Loader {
            active: row.trailing !== null
            visible: active
            sourceComponent: row.trailing
        }
    }
    // The hairline under the row, from after the avatar.
    Rectangle {
        visible: !row.compact && !row.selected
        x: row.diameter + 24
        width: row.width - x
        height: 0.5
        anchors.bottom: fill.bottom
        color: Theme.colors.border
    }
}
