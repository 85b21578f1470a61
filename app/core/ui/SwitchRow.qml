import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme

// A titled setting with a subtitle and a switch at the end; the whole row
// toggles it.
Item {
    id: row
    property string title
    property string subtitle
    property bool checked: false
    property bool interactive: true

    signal toggled(bool checked)

    implicitHeight: Math.max(56, texts.implicitHeight + 16)
    Layout.fillWidth: true
    opacity: interactive ? 1 : 0.6

    Accessible.role: Accessible.CheckBox
    Accessible.name: title
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: if (interactive) toggled(!checked)

    TapHandler {
        enabled: row.interactive
        onTapped: row.toggled(!row.checked)
    }

    RowLayout {
        anchors.fill: parent
        spacing: 12
        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                wrapMode: Text.Wrap
                font.pixelSize: 15
                font.weight: 500
                color: Theme.colors.textPrimary
            }
            Text {
                Layout.fillWidth: true
                visible: row.subtitle.length > 0
                text: row.subtitle
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Theme.colors.textMuted
            }
        }
        Rectangle {
            objectName: "switch-track"
            implicitWidth: 44
            implicitHeight: 26
            radius: 13
            color: row.checked ? Theme.colors.accent : Theme.colors.controlFill
            border.width: 1
            border.color: row.checked ? Theme.colors.accent : Theme.colors.border
            Rectangle {
                width: 20
                height: 20
                radius: 10
                y: 3
                x: row.checked ? parent.width - width - 3 : 3
                color: "white"
                Behavior on x {
                    enabled: !Theme.reducedMotion
                    NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
                }
            }
        }
    }
}
