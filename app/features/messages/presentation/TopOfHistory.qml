import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The top of the transcript: a spinner while older pages load, a small gap
// while older history exists, else "Начало переписки".
Item {
    id: top
    property bool loadingOlder: false
    property bool hasOlder: false
    objectName: "top-of-history"
    implicitHeight: top.loadingOlder ? 44 : top.hasOlder ? 24 : 40

    ProgressRing {
        objectName: "older-history-spinner"
        visible: top.loadingOlder
        anchors.centerIn: parent
        width: 20
        height: 20
        strokeWidth: 2
        color: Theme.colors.accent
    }
    Text {
        objectName: "start-of-conversation"
        visible: !top.loadingOlder && !top.hasOlder
        anchors.centerIn: parent
        text: "Начало переписки"
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Theme.colors.textMuted
    }
}
