import QtQuick
import Velmorix.Theme
import Velmorix.Messages

// The metadata over media: white on a dark rounded pill.
Rectangle {
    id: pill
    property string time
    property bool edited: false
    property bool own: false
    property string delivery: "stored"
    property string receipt: "none"
    property bool receiptShown: true
    signal failureActions()

    objectName: "message-meta-pill"
    width: meta.implicitWidth + 12
    height: meta.implicitHeight + 6
    radius: height / 2
    color: Qt.rgba(0, 0, 0, 0.44)

    MessageMeta {
        id: meta
        x: 6
        y: 3
        time: pill.time
        edited: pill.edited
        own: pill.own
        delivery: pill.delivery
        receipt: pill.receipt
        receiptShown: pill.receiptShown
        colorOverride: Theme.withOpacity("white", 0.9)
        onFailureActions: pill.failureActions()
    }
}
