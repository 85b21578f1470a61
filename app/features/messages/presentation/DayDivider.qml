import QtQuick
import Velmorix.Theme

// A day label between the messages of two days.
Item {
    id: divider
    property string label
    objectName: "day-divider"
    implicitHeight: pill.height + 16

    Rectangle {
        id: pill
        anchors.centerIn: parent
        width: labelText.implicitWidth + 20
        height: labelText.implicitHeight + 6
        radius: height / 2
        color: Theme.colors.bubblePlated
        Text {
            id: labelText
            anchors.centerIn: parent
            text: divider.label
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Theme.colors.noticeText
        }
    }
}
