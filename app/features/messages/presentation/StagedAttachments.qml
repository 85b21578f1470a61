import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// The files given to the chat that the next send takes with it, above the
// composer's field: each with its name, its size and a button that takes it
// back. A file the person cannot see must never go out with a message.
Item {
    id: strip
    // ComposerWiring.staged: maps with id, name, size and failed.
    property var files: []
    signal removeRequested(string uploadId)

    objectName: "composer-staged"
    visible: files.length > 0
    implicitHeight: visible ? flow.implicitHeight + 8 : 0

    Flow {
        id: flow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 4
        spacing: 6

        Repeater {
            model: strip.files
            Rectangle {
                id: chip
                required property var modelData
                objectName: "composer-staged-file"
                width: Math.min(flow.width, chipRow.implicitWidth + 16)
                height: 40
                radius: 10
                color: Theme.colors.surfaceRaised
                border.width: 1
                border.color: chip.modelData.failed ? Theme.colors.danger : Theme.colors.border
                Accessible.role: Accessible.StaticText
                Accessible.name: chip.modelData.name + ", " + chip.modelData.size

                RowLayout {
                    id: chipRow
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 4
                    spacing: 8
                    LucideIcon {
                        codePoint: 0xE0C0
                        size: 16
                        color: Theme.colors.textSecondary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.maximumWidth: 220
                        spacing: 0
                        Text {
                            objectName: "composer-staged-name"
                            Layout.fillWidth: true
                            text: chip.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            font.pixelSize: 13
                            color: Theme.colors.textPrimary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: chip.modelData.size
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            font.pixelSize: 11
                            color: Theme.colors.textMuted
                        }
                    }
                    AppIconAction {
                        objectName: "composer-staged-remove"
                        size: 32
                        iconCodePoint: 0xE1B2
                        iconSize: 15
                        iconColor: Theme.colors.textSecondary
                        tooltip: "Убрать файл"
                        onPressedAction: strip.removeRequested(chip.modelData.id)
                    }
                }
            }
        }
    }
}
