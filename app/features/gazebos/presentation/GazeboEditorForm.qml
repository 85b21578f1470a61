import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// The gazebo editor's fields over its state; validation shows on submit.
ColumnLayout {
    id: form
    property alias store: editorState.store
    property alias gazeboId: editorState.gazeboId
    readonly property GazeboEditorState editor: editorState

    signal finished()

    spacing: 14

    GazeboEditorState {
        id: editorState
        onFinished: form.finished()
    }

    // Keeps a field and the state's (limited) value the same.
    function take(field, value) {
        if (field.text !== value)
            field.text = value;
    }

    TextFormFieldControl {
        id: title
        fieldKey: "gazebo-title"
        Layout.fillWidth: true
        label: "Название"
        autofocus: true
        text: editorState.title
        validationError: editorState.titleError
        onEdited: value => { editorState.title = value; form.take(title, editorState.title); }
    }
    TextFormFieldControl {
        id: description
        fieldKey: "gazebo-description"
        Layout.fillWidth: true
        label: "Описание (необязательно)"
        maximumLines: 3
        text: editorState.description
        onEdited: value => {
            editorState.description = value;
            form.take(description, editorState.description);
        }
    }
    TextFormFieldControl {
        fieldKey: "gazebo-position"
        Layout.fillWidth: true
        label: "Позиция"
        input.inputMethodHints: Qt.ImhDigitsOnly
        text: editorState.position
        validationError: editorState.positionError
        onEdited: value => editorState.position = value
    }
    TextFormFieldControl {
        fieldKey: "gazebo-max"
        Layout.fillWidth: true
        label: "Максимум участников"
        input.inputMethodHints: Qt.ImhDigitsOnly
        text: editorState.maximum
        validationError: editorState.maximumError
        onEdited: value => editorState.maximum = value
    }
    SwitchRow {
        objectName: "gazebo-screen-sharing-enabled"
        Layout.fillWidth: true
        title: "Демонстрация экрана"
        subtitle: "Разрешить участникам показывать экран или окно"
        checked: editorState.screenSharingEnabled
        interactive: !editorState.saving
        onToggled: value => editorState.screenSharingEnabled = value
    }
    Text {
        objectName: "gazebo-error"
        visible: editorState.error.length > 0
        Layout.fillWidth: true
        text: editorState.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: Theme.colors.danger
    }
}
