import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The quick buttons beside a hovered bubble: reply, thread, forward.
// `buttons`: [{key, label, iconCodePoint}].
Row {
    id: actions
    property var buttons: []
    property bool shown: false
    signal chosen(string key)

    objectName: "message-actions"
    opacity: shown ? 1 : 0
    enabled: shown
    Behavior on opacity { NumberAnimation { duration: 120 } }

    Repeater {
        model: actions.buttons
        Item {
            id: button
            required property var modelData
            objectName: modelData.key === "thread" ? "message-action-thread"
                                                   : "message-action-" + modelData.key
            width: 28 + 4
            height: 28
            Rectangle {
                x: 2
                width: 28
                height: 28
                radius: 14
                color: tap.pressed || hover.hovered ? Theme.tokens.listHover : "transparent"
                LucideIcon {
                    anchors.centerIn: parent
                    codePoint: button.modelData.iconCodePoint
                    size: 14
                    color: Theme.colors.textMuted
                }
            }
            Accessible.role: Accessible.Button
            Accessible.name: modelData.label
            HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
            TapHandler { id: tap; onTapped: actions.chosen(button.modelData.key) }
            AppTooltip { text: button.modelData.label; shown: hover.hovered }
        }
    }
}
