import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// Replaces the header while messages are selected: the count, cancel, and
// copy, forward and delete of the selection. Escape leaves selection mode.
AppNavBar {
    id: bar
    required property MessageSelection selection
    required property SelectionFlows flows

    objectName: "conversation-selection-bar"
    title: bar.flows.title
    centeredTitle: false
    leadingIsIcon: false
    trailingIsIcon: false
    focus: true
    Component.onCompleted: forceActiveFocus()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape) {
            bar.selection.exit()
            event.accepted = true
        }
    }

    leading: Component {
        AppIconAction {
            objectName: "selection-cancel"
            iconCodePoint: 0xE1B2
            iconSize: 20
            iconColor: Theme.colors.textSecondary
            tooltip: "Отмена"
            onPressedAction: bar.selection.exit()
        }
    }
    trailing: Component {
        Row {
            AppIconAction {
                objectName: "selection-copy"
                visible: bar.flows.canCopy
                iconCodePoint: 0xE09E
                iconSize: 19
                iconColor: Theme.colors.textSecondary
                tooltip: "Скопировать"
                onPressedAction: bar.flows.copy()
            }
            AppIconAction {
                objectName: "selection-forward"
                visible: bar.flows.canForward
                iconCodePoint: 0xE229
                iconSize: 20
                iconColor: Theme.colors.textSecondary
                tooltip: "Переслать"
                onPressedAction: bar.flows.forward()
            }
            AppIconAction {
                objectName: "selection-delete"
                iconCodePoint: 0xE18E
                iconSize: 19
                hasOnPressed: bar.flows.canDelete
                iconColor: hasOnPressed ? Theme.colors.danger : Theme.colors.textMuted
                tooltip: hasOnPressed ? "Удалить" : "В наборе есть чужие сообщения"
                onPressedAction: bar.flows.requestDelete()
            }
        }
    }
}
