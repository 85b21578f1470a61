import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// One workspace of the switcher: badge, name, role or pending-deletion line,
// and what the row offers right now.
Item {
    id: rowItem
    required property var row
    signal chosen()
    signal deleteRequested()
    signal restoreRequested()

    objectName: "workspace-choice-" + row.id
    implicitHeight: 64

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: hover.hovered && rowItem.row.canChoose && !rowItem.row.current
               ? Theme.tokens.listHover : Theme.colors.surfaceRaised
        border.color: rowItem.row.current ? Theme.colors.accentSoftBorder : Theme.colors.border
    }
    HoverHandler { id: hover }
    TapHandler {
        enabled: rowItem.row.canChoose && !rowItem.row.current
        onTapped: rowItem.chosen()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12
        Rectangle {
            implicitWidth: 32
            implicitHeight: 32
            radius: 9
            color: rowItem.row.current ? Theme.colors.accent : Theme.colors.placeholderFill
            Text {
                objectName: "workspace-initial"
                anchors.centerIn: parent
                text: rowItem.row.initial
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.bold: true
                color: rowItem.row.current ? "white" : Theme.colors.textSecondary
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "workspace-title"
                Layout.fillWidth: true
                text: rowItem.row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.colors.textPrimary
            }
            Text {
                objectName: rowItem.row.pending ? "workspace-going-label" : "workspace-role"
                Layout.fillWidth: true
                text: rowItem.row.line
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: rowItem.row.pending ? Theme.colors.danger : Theme.colors.textSecondary
            }
        }
        ProgressRing {
            visible: rowItem.row.busy
            implicitWidth: 18
            implicitHeight: 18
            color: Theme.colors.accent
        }
        Text {
            objectName: "workspace-restore-" + rowItem.row.id
            visible: !rowItem.row.busy && rowItem.row.canRestore
            text: "Восстановить"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.colors.accentText
            TapHandler { onTapped: rowItem.restoreRequested() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
        Item {
            objectName: "workspace-delete-" + rowItem.row.id
            visible: !rowItem.row.busy && rowItem.row.canDelete
            implicitWidth: 32
            implicitHeight: 32
            Accessible.role: Accessible.Button
            Accessible.name: "Удалить пространство"
            LucideIcon {
                anchors.centerIn: parent
                codePoint: 0xE18E
                size: 18
                color: deleteHover.hovered ? Theme.colors.danger : Theme.colors.textMuted
            }
            HoverHandler { id: deleteHover; cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: rowItem.deleteRequested() }
            AppTooltip { text: "Удалить пространство"; shown: deleteHover.hovered }
        }
        LucideIcon {
            objectName: "workspace-choice-active"
            visible: !rowItem.row.busy && rowItem.row.current
            codePoint: 0xE06C
            size: 20
            color: Theme.colors.accent
        }
    }
}
