import QtQuick
import QtQuick.Controls.Basic
// The Basic style does not name `Overlay` in Qt 6.4.
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui

// A popup menu at the pointer (this platform has no soft keyboard, so never
// a bottom sheet). `items`: [{label, value, icon?, danger?}]. Emits `chosen(value)`, or
// `dismissed()` when closed without a choice.
Menu {
    id: menu
    property var items: []
    property var result: undefined
    property bool hasResult: false
    // Height of every entry; 0 leaves it to the label.
    property real itemHeight: 0
    property real menuWidth: 200

    signal chosen(var value)
    signal dismissed()

    // `position` in the coordinates of the window's overlay.
    function showAt(position) {
        hasResult = false
        result = undefined
        x = position.x
        y = position.y
        open()
    }

    parent: T.Overlay.overlay
    modal: false
    padding: 6
    enter: null
    exit: null
    onClosed: hasResult ? chosen(result) : dismissed()

    Repeater {
        model: menu.items
        MenuItem {
            required property var modelData
            objectName: "context-menu-item"
            text: modelData.label
            implicitHeight: menu.itemHeight > 0 ? menu.itemHeight : implicitContentHeight + topPadding + bottomPadding
            onTriggered: {
                menu.result = modelData.value
                menu.hasResult = true
            }
            contentItem: Row {
                spacing: 10
                LucideIcon {
                    visible: (modelData.icon || 0) > 0
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: modelData.icon || 0
                    size: 16
                    color: modelData.danger ? Theme.colors.danger : Theme.colors.textPrimary
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.label
                    textFormat: Text.PlainText
                    color: modelData.danger ? Theme.colors.danger : Theme.colors.textPrimary
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }
            }
            background: Rectangle {
                radius: 10
                color: parent.highlighted ? Theme.tokens.listHover : "transparent"
            }
        }
    }
    background: Rectangle {
        objectName: "context-menu-background"
        implicitWidth: menu.menuWidth
        radius: 16
        color: Theme.colors.surfaceMenu
        border.width: 1
        border.color: Theme.colors.border
    }
}
