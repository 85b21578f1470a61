import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// The confirmation before a chat is left or deleted: "Отмена" closes it with
// nothing done; only the confirm button runs the action.
AppModal {
    id: dialog
    property string message
    property string confirmLabel
    property var action: null

    objectName: "chat-action-confirm"
    maxWidth: 400

    function ask(heading, message, confirmLabel, action) {
        dialog.heading = heading;
        dialog.message = message;
        dialog.confirmLabel = confirmLabel;
        dialog.action = action;
        open();
    }

    onClosed: action = null

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 20
        Text {
            objectName: "chat-action-confirm-text"
            Layout.fillWidth: true
            text: dialog.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.colors.textMuted
            font.pixelSize: 14
            lineHeight: 1.35
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            FlatButton {
                objectName: "chat-action-cancel"
                label: "Отмена"
                implicitHeight: 40
                backgroundColor: Theme.colors.controlFill
                foregroundColor: Theme.colors.textPrimary
                onPressedAction: dialog.close()
            }
            FlatButton {
                objectName: "chat-action-confirm-button"
                label: dialog.confirmLabel
                implicitHeight: 40
                backgroundColor: Theme.colors.controlFill
                foregroundColor: Theme.colors.danger
                onPressedAction: {
                    const run = dialog.action;
                    dialog.close();
                    if (run)
                        run();
                }
            }
        }
    }
}
