import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// One recording session of a list: date, availability, a chevron.
Item {
    id: row
    required property var session
    property string keyPrefix: "recording-session-"
    signal opened()

    objectName: keyPrefix + session.id
    implicitHeight: 60
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: hover.hovered ? Theme.tokens.listHover : "transparent"
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12
        LucideIcon { codePoint: 0xE55A; size: 20; color: Theme.colors.accent }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.session.date
                font.pixelSize: 15
                font.weight: 500
                color: Theme.colors.textPrimary
            }
            Text {
                Layout.fillWidth: true
                text: row.session.availability
                font.pixelSize: 13
                color: Theme.colors.textSecondary
            }
        }
        LucideIcon { codePoint: 0xE06F; size: 18; color: Theme.colors.textMuted }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: row.opened() }
}
