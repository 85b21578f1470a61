import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The name of a new bot; "Создать" answers it trimmed.
AppModal {
    id: dialog
    signal answered(string name, bool given)
    property bool settled: false

    objectName: "new-bot-dialog"
    heading: "Новый бот"

    function ask() {
        field.text = "";
        settled = false;
        open();
        field.input.forceActiveFocus();
    }
    function finish(given) {
        if (settled)
            return;
        settled = true;
        const name = field.text.trim();
        close();
        answered(given ? name : "", given);
    }
    onClosed: finish(false)

    Column {
        width: parent.width
        spacing: 16
        TextFormFieldControl {
            id: field
            objectName: "new-bot-name"
            width: parent.width
            label: "Название"
            autofocus: true
            maximumLength: 100
            onSubmitted: dialog.finish(true)
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            FlatButton {
                objectName: "new-bot-cancel"
                label: "Отмена"
                foregroundColor: Theme.colors.textPrimary
                backgroundColor: Theme.colors.controlFill
                onPressedAction: dialog.finish(false)
            }
            FlatButton {
                objectName: "new-bot-create"
                label: "Создать"
                onPressedAction: dialog.finish(true)
            }
        }
    }
}
