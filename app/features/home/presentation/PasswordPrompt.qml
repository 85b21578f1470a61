import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The password again before the account is deleted: hidden input, Enter
// continues; the text goes as typed.
AppModal {
    id: prompt
    signal answered(string password, bool given)
    property bool settled: false

    objectName: "password-prompt"
    heading: "Подтвердите вход"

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
        const text = field.text;
        field.text = "";
        close();
        answered(given ? text : "", given);
    }
    onClosed: finish(false)

    Column {
        width: parent.width
        spacing: 16
        TextFormFieldControl {
            id: field
            objectName: "password-prompt-field"
            width: parent.width
            label: "Пароль"
            obscured: true
            autofocus: true
            onSubmitted: prompt.finish(true)
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            FlatButton {
                objectName: "password-prompt-cancel"
                label: "Отмена"
                foregroundColor: Theme.colors.textPrimary
                backgroundColor: Theme.colors.controlFill
                onPressedAction: prompt.finish(false)
            }
            FlatButton {
                objectName: "password-prompt-continue"
                label: "Продолжить"
                onPressedAction: prompt.finish(true)
            }
        }
    }
}
