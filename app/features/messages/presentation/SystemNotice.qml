import QtQuick
import Velmorix.Theme

// A notice of the system ("Анна добавил(а) Бориса") centred in the transcript.
Item {
    id: notice
    property string text
    property real availableWidth: 400
    objectName: "system-notice"
    implicitHeight: label.implicitHeight + 12

    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, notice.availableWidth - 48)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: notice.text
        textFormat: Text.PlainText
        font.pixelSize: 12
        lineHeight: 1.35
        color: Theme.colors.noticeText
    }
}
