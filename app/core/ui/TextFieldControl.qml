import QtQuick
import Velmorix.Theme

// The single filled input of forms and free-standing fields. A bare text
// input with its own box and hint: the first screen's fields need nothing of
// the controls library.
TextInput {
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

    color: Theme.colors.textSecondary
    selectionColor: Theme.colors.accentSoftBorder
    selectedTextColor: Theme.colors.textPrimary
    font.pixelSize: 14
    padding: 12
    leftPadding: 16
    rightPadding: suffix !== null ? 12 + suffixWidth : 12
    echoMode: obscured ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    selectByMouse: true
    verticalAlignment: TextInput.AlignVCenter
    activeFocusOnTab: true
    // At least 46 px tall: a text input's own height is its text's and its
    // padding's, so the padding makes up the rest.
    topPadding: Math.max(12, (46 - contentHeight) / 2)
    bottomPadding: topPadding
    clip: blur > 0

    cursorDelegate: Rectangle {
        width: 1
        color: Theme.colors.textPrimary
        visible: field.activeFocus && field.cursorVisible
    }

    // Below the text.
    Item {
        z: -1
        anchors.fill: parent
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

    Text {
        id: placeholder
        x: field.leftPadding
        y: field.topPadding
        width: field.width - field.leftPadding - field.rightPadding
        height: field.height - field.topPadding - field.bottomPadding
        text: field.hint
        font: field.font
        color: Theme.colors.textHint
        verticalAlignment: field.verticalAlignment
        elide: Text.ElideRight
        renderType: field.renderType
        visible: !field.length && !field.preeditText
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
