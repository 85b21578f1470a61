import QtQuick
import QtQuick.Controls.Basic
// The Basic style does not name `Overlay` in Qt 6.4.
import QtQuick.Templates as T
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// A titled modal card.
Dialog {
    id: modal
    property string heading
    property real maxWidth: 460
    property real maxHeight: 680
    default property alias body: bodySlot.data

    parent: T.Overlay.overlay
    modal: true
    anchors.centerIn: parent
    padding: 20
    width: Math.min(maxWidth, parent ? parent.width - 32 : maxWidth)
    height: Math.min(maxHeight, implicitHeight)
    header: null
    footer: null

    background: Rectangle {
        objectName: "app-modal-background"
        radius: 16
        color: Theme.colors.surfaceMenu
        InputShield {}
    }

    contentItem: ColumnLayout {
        spacing: 16
        RowLayout {
            Layout.fillWidth: true
            Text {
                objectName: "app-modal-title"
                Layout.fillWidth: true
                text: modal.heading
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: 600
                lineHeight: 1.35
                color: Theme.colors.textPrimary
                wrapMode: Text.Wrap
            }
            Item {
                objectName: "app-modal-close"
                implicitWidth: 32
                implicitHeight: 32
                Accessible.role: Accessible.Button
                Accessible.name: "Закрыть"
                LucideIcon {
                    anchors.centerIn: parent
                    codePoint: 0xE1B2
                    size: 20
                }
                HoverHandler { id: closeHover }
                TapHandler {
                    gesturePolicy: TapHandler.WithinBounds
                    onTapped: modal.close()
                }
                AppTooltip { text: "Закрыть"; shown: closeHover.hovered }
            }
        }
        Item {
            id: bodySlot
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: childrenRect.height
        }
    }
}
