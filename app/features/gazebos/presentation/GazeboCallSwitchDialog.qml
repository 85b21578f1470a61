import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// Asks before one call replaces another; anything but the confirm button
// answers no.
AppModal {
    id: dialog
    property string message
    property string cancelLabel
    property string confirmLabel
    property bool answered: false

    signal answer(bool confirmed)

    objectName: "gazebo-invitation-switch"
    maxWidth: 440

    function ask(heading, message, cancelLabel, confirmLabel) {
        dialog.heading = heading;
        dialog.message = message;
        dialog.cancelLabel = cancelLabel;
        dialog.confirmLabel = confirmLabel;
        dialog.answered = false;
        open();
    }
    function reply(confirmed) {
        if (dialog.answered)
            return;
        dialog.answered = true;
        dialog.answer(confirmed);
    }

    onClosed: reply(false)

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 20
        Text {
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
                objectName: "gazebo-invitation-switch-cancel"
                Layout.fillWidth: false
                Layout.preferredWidth: 120
                label: dialog.cancelLabel
                implicitHeight: 40
                backgroundColor: Theme.colors.controlFill
                foregroundColor: Theme.colors.textPrimary
                onPressedAction: dialog.close()
            }
            FlatButton {
                objectName: "gazebo-invitation-switch-confirm"
                label: dialog.confirmLabel
                implicitHeight: 40
                onPressedAction: {
                    dialog.reply(true);
                    dialog.close();
                }
            }
        }
    }
}
