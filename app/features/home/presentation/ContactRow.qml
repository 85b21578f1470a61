import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// A person of the workspace without a chat yet: avatar with presence and the
// name. Opening the direct chat arrives with the contact card.
Item {
    id: row
    // The model entry of this row (a delegate's `model`).
    property var entry: null
    readonly property string entryId: entry ? entry.entryId : ""
    readonly property string title: entry ? entry.title : ""
    readonly property string initials: entry ? entry.initials : ""
    readonly property color avatarColor: entry ? entry.avatarColor : "transparent"
    readonly property int presence: entry ? entry.presence : -1

    signal opened()

    objectName: "contact-row-" + entryId
    height: 56

    Rectangle {
        anchors.fill: parent
        color: hover.hovered ? Theme.tokens.listHover : "transparent"
    }
    Avatar {
        id: avatar
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        size: 40
        initials: row.initials
        colour: row.avatarColor
        presence: row.presence
        showOffline: true
        surface: Theme.colors.background
    }
    Text {
        anchors.left: avatar.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: Theme.colors.textPrimary
        font.pixelSize: 14
        font.weight: Font.Medium
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: row.opened() }
}
