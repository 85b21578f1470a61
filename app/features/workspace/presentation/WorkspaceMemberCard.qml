import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// One member: avatar, name with its badge, the second line, a spinner while
// a command runs; a right click or a long press opens the menu.
Item {
    id: card
    required property string userId
    required property string title
    required property string subtitle
    required property string initials
    required property int presence
    required property bool inactive
    required property string badge
    required property bool badgeDanger
    required property bool busy
    signal menuRequested(string userId, point position)

    objectName: "workspace-member-" + userId
    implicitHeight: 68

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: hover.hovered ? Theme.tokens.listHover : Theme.colors.surfaceRaised
        border.color: Theme.colors.border
    }
    HoverHandler { id: hover }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => card.menuRequested(card.userId, card.mapToItem(null, point.position))
    }
    TapHandler {
        onLongPressed: card.menuRequested(card.userId, card.mapToItem(null, point.position))
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12
        Avatar {
            size: 44
            identityId: card.userId
            initials: card.initials
            presence: card.inactive ? Presence.None : card.presence
            surface: Theme.colors.surfaceRaised
            opacity: card.inactive ? 0.55 : 1
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "member-title"
                    Layout.fillWidth: implicitWidth > parent.width - badgePill.implicitWidth - 8
                    text: card.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: card.inactive ? Theme.colors.textSecondary : Theme.colors.textPrimary
                }
                Rectangle {
                    id: badgePill
                    objectName: "member-badge"
                    visible: card.badge !== ""
                    implicitWidth: badgeText.implicitWidth + 14
                    implicitHeight: 20
                    radius: 10
                    readonly property color tone: card.badgeDanger ? Theme.colors.danger
                                                                   : Theme.colors.accent
                    color: Qt.rgba(tone.r, tone.g, tone.b, 0.14)
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: card.badge
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: badgePill.tone
                    }
                }
                Item { Layout.fillWidth: true }
            }
            Text {
                objectName: "member-subtitle"
                Layout.fillWidth: true
                text: card.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                color: card.inactive ? Theme.colors.danger : Theme.colors.textMuted
            }
        }
        ProgressRing {
            visible: card.busy
            implicitWidth: 18
            implicitHeight: 18
            color: Theme.colors.accent
        }
    }
}
