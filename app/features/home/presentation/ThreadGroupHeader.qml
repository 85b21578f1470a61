import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The header of one group in the grouped threads list: the group's picture
// (when known), its title and the number of its threads.
Item {
    id: header
    property var entry: null

    objectName: entry ? entry.entryKey : ""
    height: 14 + 20 + 4

    Row {
        x: 14
        y: 14
        width: parent.width - 28
        height: 20
        spacing: 0
        Avatar {
            id: picture
            visible: header.entry && header.entry.initials !== ""
            anchors.verticalCenter: parent.verticalCenter
            size: 20
            initials: header.entry ? header.entry.initials : ""
            colour: header.entry ? header.entry.avatarColor : "transparent"
        }
        Item {
            visible: picture.visible
            width: 8
            height: 1
        }
        Text {
            objectName: "thread-group-title"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width - count.implicitWidth - 6
                                           - (picture.visible ? 28 : 0))
            text: header.entry ? header.entry.title : ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.colors.textSecondary
            font.pixelSize: 13
            font.weight: Font.DemiBold
            lineHeight: 1.35
        }
        Item {
            width: 6
            height: 1
        }
        Text {
            id: count
            anchors.verticalCenter: parent.verticalCenter
            text: header.entry ? String(header.entry.threadCount) : ""
            color: Theme.colors.textMuted
            font.pixelSize: 12
        }
    }
}
