import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// One section of the settings overview: icon, title and a chevron on a flat
// rounded row; the whole row opens it.
Rectangle {
    id: item
    property int iconCodePoint
    property string title
    property bool selected: false

    signal chosen()

    implicitHeight: 52
    radius: 12
    color: item.selected ? Theme.colors.selectedSurface
         : hover.hovered ? Theme.tokens.listHover : Theme.colors.surfaceRaised
    Accessible.role: Accessible.Button
    Accessible.name: item.title

    LucideIcon {
        id: icon
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        codePoint: item.iconCodePoint
        size: 20
        color: Theme.colors.textSecondary
    }
    Text {
        anchors.left: icon.right
        anchors.leftMargin: 12
        anchors.right: chevron.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: item.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: Theme.colors.textPrimary
    }
    LucideIcon {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        codePoint: 0xE06F
        size: 18
        color: Theme.colors.textMuted
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: item.chosen() }
}
