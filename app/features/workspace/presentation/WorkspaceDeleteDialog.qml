import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Workspace

// The confirmation before a workspace is deleted: the delete button wakes
// only once the name is typed. Answers true or false exactly once.
AppModal {
    id: dialog
    property string name
    property real memberCount: -1
    property int graceDays: 30
    property var answer: null
    readonly property bool confirmed: WorkspaceDeleteRules.matches(field.text, name)

    objectName: "workspace-delete-confirm"
    heading: "Удалить «" + name + "»?"
    maxWidth: 420

    function ask(memberCount, name, onAnswer) {
        dialog.memberCount = memberCount;
        dialog.name = name;
        dialog.answer = onAnswer;
        field.text = "";
        open();
        field.forceActiveFocus();
    }
    function finish(yes) {
        const run = answer;
        answer = null;
        close();
        if (run)
            run(yes);
    }
    // Escape, the close mark and a tap outside answer false.
    onClosed: if (answer) finish(false)

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 12
        Text {
            objectName: "workspace-delete-audience"
            Layout.fillWidth: true
            text: WorkspaceDeleteRules.audienceFor(dialog.memberCount)
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Theme.colors.textSecondary
        }
        Text {
            objectName: "workspace-delete-grace"
            Layout.fillWidth: true
            text: WorkspaceDeleteRules.graceFor(dialog.graceDays)
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Theme.colors.textSecondary
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: 4
            text: "Введите название, чтобы подтвердить"
            font.pixelSize: 13
            color: Theme.colors.textMuted
        }
        TextFieldControl {
            id: field
            objectName: "workspace-delete-name"
            Layout.fillWidth: true
            hint: dialog.name
            onSubmitted: if (dialog.confirmed) dialog.finish(true)
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            FlatButton {
                objectName: "workspace-delete-cancel"
                label: "Отмена"
                implicitHeight: 40
                backgroundColor: Theme.colors.controlFill
                foregroundColor: Theme.colors.textPrimary
                onPressedAction: dialog.finish(false)
            }
            FlatButton {
                objectName: "workspace-delete-submit"
                label: "Удалить"
                implicitHeight: 40
                hasOnPressed: dialog.confirmed
                backgroundColor: dialog.confirmed ? Theme.colors.danger : Theme.colors.controlFill
                foregroundColor: dialog.confirmed ? "white" : Theme.colors.textMuted
                onPressedAction: dialog.finish(true)
            }
        }
    }
}
