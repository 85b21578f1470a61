import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// "Редактировать группу": title and description. Sends nothing itself;
// "Сохранить" answers the trimmed texts through `saved`, every other way
// out answers nothing.
AppModal {
    id: dialog
    objectName: "edit-channel-dialog"
    property string currentTitle
    property string currentDescription
    signal saved(string title, string description)

    readonly property bool canSave: titleField.text.trim().length > 0

    function showWith(title, description) {
        currentTitle = title;
        currentDescription = description;
        titleField.text = title;
        descriptionField.text = description;
        open();
        titleField.forceActiveFocus();
    }

    heading: "Редактировать группу"
    maxWidth: 460

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 12
        Text {
            text: "Название группы"
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.colors.textSecondary
        }
        TextFieldControl {
            id: titleField
            objectName: "edit-channel-title"
            Layout.fillWidth: true
            hint: "Название группы"
            formatters: [ CodePointLimit { maximum: 100 } ]
        }
        Text {
            text: "Описание"
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.colors.textSecondary
        }
        TextFieldControl {
            id: descriptionField
            objectName: "edit-channel-description"
            Layout.fillWidth: true
            hint: "Расскажите, о чём эта группа"
            formatters: [ CodePointLimit { maximum: 500 } ]
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            FlatButton {
                objectName: "edit-channel-cancel"
                Layout.fillWidth: true
                label: "Отмена"
                backgroundColor: Theme.colors.controlFill
                foregroundColor: Theme.colors.textPrimary
                onPressedAction: dialog.close()
            }
            FlatButton {
                objectName: "edit-channel-save"
                Layout.fillWidth: true
                label: "Сохранить"
                hasOnPressed: dialog.canSave
                backgroundColor: Theme.colors.accent
                foregroundColor: Theme.colors.onAccent
                onPressedAction: {
                    const title = titleField.text.trim();
                    const description = descriptionField.text.trim();
                    dialog.close();
                    dialog.saved(title, description);
                }
            }
        }
    }
}
