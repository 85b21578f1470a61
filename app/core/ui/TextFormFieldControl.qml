import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme

// A form input with a label row above and an error line below.
ColumnLayout {
    id: form
    property alias text: input.text
    property alias input: input
    property string fieldKey
    property string label
    property string hint
    property bool autofocus: false
    property bool obscured: false
    property int maximumLength: -1
    property int maximumLines: 1
    property string trailingNote
    property bool required: false
    property string errorText
    property string errorKey
    // function(text) -> error text or "" ; shown by validate().
    property var validator: null
    property string validationError

    readonly property bool hasLabel: label.trim().length > 0

    signal edited(string text)
    signal submitted(string text)

    spacing: 0

    function validate() {
        validationError = validator ? (validator(input.text) || "") : "";
        return validationError.length === 0;
    }

    RowLayout {
        objectName: "text-form-label-row"
        visible: form.hasLabel
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        spacing: 0
        Text {
            text: form.label.trim()
            font.pixelSize: 13
            font.weight: 600
            lineHeight: 1.4
            color: Theme.colors.textSecondary
        }
        Text {
            visible: form.required
            text: " *"
            font.pixelSize: 13
            lineHeight: 1.4
            color: Theme.colors.danger
        }
        Item { Layout.fillWidth: true }
        Text {
            visible: form.trailingNote.length > 0
            text: form.trailingNote
            font.pixelSize: 12
            font.weight: 600
            lineHeight: 1.35
            color: Theme.colors.textMuted
        }
    }

    TextArea {
        id: input
        objectName: form.fieldKey
        Layout.fillWidth: true
        focus: form.autofocus
        placeholderText: form.hint
        placeholderTextColor: Theme.colors.textHint
        color: Theme.colors.textSecondary
        selectionColor: Theme.colors.accentSoftBorder
        font.pixelSize: 14
        leftPadding: 16
        rightPadding: 16
        topPadding: 12
        bottomPadding: 12
        wrapMode: form.maximumLines > 1 ? TextEdit.Wrap : TextEdit.NoWrap
        selectByMouse: true
        // One line per line of `maximumLines`, at most.
        implicitHeight: Math.min(contentHeight, font.pixelSize * 1.45 * form.maximumLines)
                        + topPadding + bottomPadding
        cursorDelegate: Rectangle {
            width: 1
            color: Theme.colors.textPrimary
            visible: input.activeFocus && input.cursorVisible
        }
        background: Rectangle {
            radius: 12
            color: Theme.tokens.controlDisabled
            border.width: 1
            border.color: form.validationError.length > 0 ? Theme.colors.danger
                        : input.activeFocus ? Theme.tokens.selectedBorder : Theme.tokens.fieldBorder
        }
        Keys.onReturnPressed: event => {
            if (form.maximumLines > 1 && !(event.modifiers & Qt.ControlModifier)) {
                event.accepted = false;
                return;
            }
            form.submitted(input.text);
        }
        onTextChanged: {
            if (form.maximumLines === 1 && text.indexOf("\n") >= 0)
                text = text.replace(/\n/g, " ");
            if (form.maximumLength >= 0 && text.length > form.maximumLength)
                text = text.substring(0, form.maximumLength);
            form.edited(text);
        }
    }

    Text {
        visible: form.validationError.length > 0
        Layout.topMargin: 4
        text: form.validationError
        font.pixelSize: 12
        font.weight: 600
        lineHeight: 1.35
        color: Theme.colors.danger
    }
    Text {
        objectName: form.errorKey
        visible: form.errorText.length > 0
        Layout.fillWidth: true
        Layout.topMargin: 4
        text: form.errorText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        font.weight: 600
        lineHeight: 1.35
        color: Theme.colors.danger
    }
}
