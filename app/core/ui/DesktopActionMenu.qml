import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui

// A compact popup of icon-and-label entries. `items`: [{iconCodePoint,
// label, destructive, onChosen}]; `leading` items (ready-made entries) come
// first. `finished()` follows the chosen entry's callback, or a close
// without a choice.
Popup {
    id: menu
    property var items: []
    default property list<Item> leading
    property var pending: null

    signal finished()

    readonly property real leadingHeight: {
        let h = 0
        for (let i = 0; i < leading.length; ++i)
            h += leading[i].height
        return h
    }

    // `position` in the overlay's coordinates; with `above`, the menu ends
    // 8 pixels above it. Nothing opens without entries.
    function showAt(position, above) {
        if (items.length === 0 && leading.length === 0) {
            finished()
            return false
        }
        const anchor = MenuGeometry.desktopActionAnchor(position, items.length, leadingHeight,
                                                        above === true)
        pending = null
        x = anchor.x
        y = anchor.y
        open()
        return true
    }

    parent: T.Overlay.overlay
    padding: 8
    enter: null
    exit: null
    onClosed: {
        const entry = pending
        pending = null
        if (entry && entry.onChosen)
            entry.onChosen()
        finished()
    }

    // A layout, so that every entry takes the width of the widest one and
    // its hover fill spans the whole menu.
    contentItem: RepeaterColumnLayout {
        spacing: 0
        Column {
            Layout.fillWidth: true
            children: menu.leading
        }
        Repeater {
            model: menu.items
            Rectangle {
                id: entry
                required property var modelData
                objectName: "desktop-action-item"
                readonly property color iconColour: modelData.destructive
                    ? Theme.colors.danger : Theme.colors.textSecondary
                readonly property color labelColour: modelData.destructive
                    ? Theme.colors.danger : Theme.colors.textPrimary
                Layout.fillWidth: true
                implicitWidth: Math.max(180, row.implicitWidth + 24)
                implicitHeight: 38
                radius: 10
                color: hover.hovered ? Theme.tokens.listHover : "transparent"
                Row {
                    id: row
                    anchors.verticalCenter: parent.verticalCenter
                    x: 12
                    spacing: 10
                    LucideIcon {
                        objectName: "desktop-action-icon"
                        codePoint: entry.modelData.iconCodePoint || 0
                        size: 16
                        color: entry.iconColour
                    }
                    Text {
                        objectName: "desktop-action-label"
                        text: entry.modelData.label
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: entry.labelColour
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        width: Math.min(implicitWidth, 320)
                    }
                }
                HoverHandler { id: hover }
                TapHandler {
                    // The press is the menu's alone: a passive grab would let
                    // the row beneath the entry take the same click.
                    gesturePolicy: TapHandler.WithinBounds
                    onTapped: {
                        menu.pending = entry.modelData
                        menu.close()
                    }
                }
            }
        }
    }
    background: Item {
        ShadowBox {
            anchors.fill: parent
            radius: 16
            shadows: [{ color: "#29000000", x: 0, y: 2, blur: 6, spread: 0 }]
        }
        Rectangle {
            objectName: "desktop-action-background"
            anchors.fill: parent
            radius: 16
            color: Theme.colors.surfaceMenu
            border.width: 1
            border.color: Theme.colors.border
        }
    }
}
