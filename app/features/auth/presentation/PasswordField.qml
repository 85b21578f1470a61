import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// A labelled password input with its own show/hide flag and a refusal line.
ColumnLayout {
    id: field
    property alias text: input.text
    property alias input: input
    property string label
    property string hint
    property string refusal
    property bool shown: false
    signal edited(string text)
    signal submitted()

    spacing: 0
    Layout.fillWidth: true

    Text {
        text: field.label
        font.pixelSize: 13
        font.weight: Font.DemiBold
        lineHeight: 1.35
        color: Theme.colors.textSecondary
    }
    TextFieldControl {
        id: input
        objectName: field.objectName + "-input"
        Layout.topMargin: 8
        Layout.fillWidth: true
        hint: field.hint
        obscured: !field.shown
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        suffix: Component {
            AppIconAction {
                iconCodePoint: field.shown ? 0xE0BB : 0xE0BA
                tooltip: field.shown ? "Скрыть" : "Показать"
                onPressedAction: field.shown = !field.shown
            }
        }
        onEdited: (value) => field.edited(value)
        onSubmitted: field.submitted()
    }
    Text {
        objectName: field.objectName + "-refusal"
        visible: field.refusal !== ""
        Layout.topMargin: 4
        Layout.fillWidth: true
        text: field.refusal
        wrapMode: Text.Wrap
        font.pixelSize: 12
        lineHeight: 1.35
        color: Theme.colors.danger
    }
}
