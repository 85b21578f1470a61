import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme
import Velmorix.Ui

// What can be done with an own message that did not go out.
Popup {
    id: sheet
    property var details: ({})
    property string messageId
    signal retry(string messageId)
    signal discard(string messageId)

    objectName: "failure-sheet"
    modal: true
    dim: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? Math.min(parent.width, 520) : 520
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0

    function openFor(id, info) {
        messageId = id
        details = info
        open()
    }

    background: Rectangle {
        color: Theme.colors.surfaceDialog
        radius: 16
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 16
            color: parent.color
        }
        InputShield {}
    }
    height: sheetBody.implicitHeight
    contentItem: Column {
        id: sheetBody
        leftPadding: 24
        rightPadding: 24
        topPadding: 4
        bottomPadding: 20
        spacing: 0

        Rectangle {
            // The drag handle.
            anchors.horizontalCenter: parent.horizontalCenter
            width: 36; height: 4; radius: 2
            color: Theme.colors.borderStrong
        }
        Item { width: 1; height: 12 }
        Text {
            objectName: "failure-sheet-title"
            width: sheet.width - 48
            text: sheet.details.title ?? ""
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: Theme.colors.textPrimary
        }
        Item { width: 1; height: 8 }
        Text {
            objectName: "failure-sheet-text"
            width: sheet.width - 48
            text: sheet.details.text ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            lineHeight: 1.35
            color: Theme.colors.textSecondary
        }
        Item { width: 1; height: 16 }
        Repeater {
            model: [
                { key: "retry", label: "Повторить", icon: 0xE149, shown: sheet.details.canRetry === true },
                { key: "discard", label: "Убрать", icon: 0xE18E, shown: sheet.details.canDiscard === true }
            ]
            delegate: Rectangle {
                required property var modelData
                objectName: "failure-sheet-" + modelData.key
                visible: modelData.shown
                width: sheet.width - 48
                height: visible ? 48 : 0
                radius: 10
                color: rowArea.containsMouse ? Theme.tokens.listHover : "transparent"
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 8
                    spacing: 14
                    LucideIcon {
                        codePoint: modelData.icon
                        size: 20
                        color: modelData.key === "discard" ? Theme.colors.danger : Theme.colors.textPrimary
                    }
                    Text {
                        text: modelData.label
                        textFormat: Text.PlainText
                        font.pixelSize: 15
                        color: modelData.key === "discard" ? Theme.colors.danger : Theme.colors.textPrimary
                    }
                }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        const id = sheet.messageId
                        sheet.close()
                        if (modelData.key === "retry")
                            sheet.retry(id)
                        else
                            sheet.discard(id)
                    }
                }
            }
        }
    }
}
