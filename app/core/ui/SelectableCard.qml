import QtQuick
import QtQuick.Layouts
import Velmorix.Theme

// A card that works like one option of a radio group.
Item {
    id: card
    property int iconCodePoint: 0
    property string title
    property string subtitle
    property bool selected: false
    property bool hasOnTap: true

    signal tapped()

    implicitWidth: 280
    implicitHeight: row.implicitHeight + 24
    Accessible.role: Accessible.RadioButton
    Accessible.name: title
    Accessible.checked: selected

    Rectangle {
        objectName: "selectable-card-fill"
        anchors.fill: parent
        radius: 12
        clip: true
        color: card.selected ? Theme.tokens.selectedSurface : Theme.colors.surfaceRaised
        Behavior on color {
            enabled: !Theme.reducedMotion
            ColorAnimation { duration: 200 }
        }
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.colors.textPrimary
            opacity: !card.hasOnTap ? 0 : tap.pressed ? 0.10 : hover.hovered ? 0.04 : 0
        }
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Text {
                text: card.title
                Layout.fillWidth: true
                elide: Text.ElideRight
                font.pixelSize: 14
                font.weight: 600
                lineHeight: 1.4
                color: Theme.colors.textPrimary
            }
            Text {
                objectName: "selectable-card-subtitle"
                text: card.subtitle
                Layout.fillWidth: true
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pixelSize: 12
                lineHeight: 1.4
                color: Theme.colors.textSecondary
            }
        }
        LucideIcon {
            objectName: "selectable-card-icon"
            codePoint: card.iconCodePoint
            size: 16
            color: card.selected ? Theme.colors.textPrimary : Theme.colors.textSecondary
        }
    }
    HoverHandler { id: hover }
    TapHandler {
        id: tap
        enabled: card.hasOnTap
        onTapped: card.tapped()
    }
}
