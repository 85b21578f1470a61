import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme

// The single filled input of forms and free-standing fields.
TextField {
    id: field
    property string hint
    property bool obscured: false
    // Input formatters applied in order to every edit, e.g. CodePointLimit.
    property list<QtObject> formatters
    property Component suffix: null
    property real suffixWidth: 36
    property real suffixHeight: 36
    property color fill: Theme.tokens.controlDisabled
    property real blur: 0
    property Item backdrop: null

    signal edited(string text)
    signal submitted(string text)

    placeholderText: hint
    placeholderTextColor: Theme.colors.textHint
    color: Theme.colors.textSecondary
    selectionColor: Theme.colors.accentSoftBorder
    selectedTextColor: Theme.colors.textPrimary
    font.pixelSize: 14
    padding: 12
    rightPadding: suffix !== null ? 12 + suffixWidth : 12
    echoMode: obscured ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    selectByMouse: true
    implicitHeight: Math.max(contentHeight + topPadding + bottomPadding, 46)
    clip: blur > 0

    cursorDelegate: Rectangle {
        width: 1
        color: Theme.colors.textPrimary
        visible: field.activeFocus && field.cursorVisible
    }

    background: Item {
        Item {
            anchors.fill: parent
            visible: field.blur > 0
            BackdropBlur {
                anchors.fill: parent
                backdrop: field.backdrop
                sigma: field.blur
                radius: 12
            }
        }
        Rectangle {
            objectName: "text-field-box"
            anchors.fill: parent
            radius: 12
            color: field.fill
            border.width: 1
            border.color: field.activeFocus ? Theme.tokens.selectedBorder : Theme.tokens.fieldBorder
        }
    }

    Loader {
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: field.suffixWidth
        height: field.suffixHeight
        active: field.suffix !== null
        sourceComponent: field.suffix
    }

    onTextEdited: {
        let value = { text: text, selectionStart: cursorPosition, selectionEnd: cursorPosition };
        for (let i = 0; i < formatters.length; ++i)
            value = formatters[i].format(value.text, value.selectionStart, value.selectionEnd);
        if (value.text !== text) {
            text = value.text;
            cursorPosition = value.selectionEnd;
        }
        edited(text);
    }
    onAccepted: submitted(text)
}
