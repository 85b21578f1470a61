import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// A bot's key, shown once to be copied; it is forgotten when the dialog
// closes.
AppModal {
    id: dialog
    signal done()
    property string key

    objectName: "bot-key-dialog"

    function show(title, newKey) {
        heading = title;
        key = newKey;
        open();
    }
    onClosed: {
        key = "";
        done();
    }

    Column {
        width: parent.width
        spacing: 16
        SelectableText {
            objectName: "bot-key-text"
            width: parent.width
            wrapMode: TextEdit.Wrap
            text: "Сохраните ключ сейчас — повторно он не показывается.\n\n" + dialog.key
        }
        FlatButton {
            objectName: "bot-key-done"
            anchors.right: parent.right
            label: "Сохранил"
            onPressedAction: dialog.close()
        }
    }
}
