import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Attachments

// A stored file inside a message: a tap saves it.
Column {
    id: fileRow
    required property var attachment
    property bool isMine: false
    readonly property alias state: rowState
    readonly property color ink: isMine ? "white" : Theme.colors.textPrimary
    readonly property color muted: isMine ? "white" : Theme.colors.textMuted
    spacing: 6
    width: Math.min(row.implicitWidth, 400)

    FileRowState {
        id: rowState
        attachment: fileRow.attachment
    }

    Item {
        id: row
        objectName: "attachment-file-row"
        implicitWidth: 48 + 12 + Math.max(nameText.implicitWidth, sizeText.implicitWidth)
        width: parent.width
        height: Math.max(48, texts.height)

        Rectangle {
            id: tile
            width: 48
            height: 48
            radius: 12
            anchors.verticalCenter: parent.verticalCenter
            color: fileRow.isMine ? "#33ffffff" : Theme.colors.controlFill
            LucideIcon {
                objectName: "attachment-file-glyph"
                anchors.centerIn: parent
                visible: !rowState.saving
                codePoint: rowState.glyph.charCodeAt(0)
                size: 22
                color: fileRow.isMine ? "white" : Theme.colors.accent
            }
            ProgressRing {
                objectName: "attachment-file-saving"
                anchors.centerIn: parent
                visible: rowState.saving
                width: 22
                height: 22
                color: fileRow.isMine ? "white" : Theme.colors.accent
            }
        }
        Column {
            id: texts
            anchors.left: tile.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                id: nameText
                objectName: "attachment-file-name"
                width: parent.width
                text: rowState.fileName
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                color: fileRow.ink
                font.pixelSize: 14
            }
            Text {
                id: sizeText
                objectName: "attachment-file-size"
                text: rowState.sizeText
                textFormat: Text.PlainText
                color: fileRow.muted
                font.pixelSize: 12
            }
        }
        MouseArea {
            objectName: "attachment-file-tap"
            anchors.fill: parent
            enabled: rowState.interactive
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: {
                const origin = row.mapToGlobal(0, 0);
                rowState.save(Qt.rect(origin.x, origin.y, row.width, row.height));
            }
        }
    }

    Text {
        objectName: "attachment-file-error"
        visible: rowState.errorText !== ""
        width: parent.width
        text: rowState.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.colors.danger
        font.pixelSize: 12
    }
}
