import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// One list of the audio devices dialog: a header, one row per device with a
// check mark on the one in use, and a footer.
RepeaterColumnLayout {
    id: section
    property int iconCodePoint: 0
    property string title
    property string emptyText
    property string emptyKey
    property var devices: []
    property string selectedId
    property bool sectionEnabled: true
    property Component footer: null

    signal picked(string deviceId)

    spacing: 8
    RowLayout {
        Layout.topMargin: 8
        spacing: 8
        LucideIcon {
            codePoint: section.iconCodePoint
            size: 20
            color: Theme.colors.accentText
        }
        Text {
            text: section.title
            color: Theme.colors.textPrimary
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
    Text {
        objectName: section.emptyKey
        visible: section.devices.length === 0
        Layout.topMargin: 12
        Layout.bottomMargin: 12
        text: section.emptyText
        color: Theme.colors.textMuted
        font.pixelSize: 13
    }
    Repeater {
        model: section.devices
        Rectangle {
            id: row
            required property var modelData
            readonly property bool selected: modelData.id === section.selectedId
            objectName: "audio-device-" + modelData.id
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            implicitHeight: 36
            radius: 8
            color: selected ? Theme.colors.controlFill : "transparent"
            opacity: section.sectionEnabled ? 1 : 0.5
            Accessible.role: Accessible.Button
            Accessible.name: modelData.label
            Accessible.checkable: true
            Accessible.checked: selected
            Text {
                x: 8
                width: parent.width - 40
                anchors.verticalCenter: parent.verticalCenter
                text: row.modelData.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.colors.textPrimary
                font.pixelSize: 14
            }
            LucideIcon {
                visible: row.selected
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                codePoint: 0xE06C
                size: 16
                color: Theme.colors.accentText
            }
            TapHandler {
                enabled: section.sectionEnabled
                onTapped: section.picked(row.modelData.id)
            }
        }
    }
    Loader {
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        sourceComponent: section.footer
    }
}
