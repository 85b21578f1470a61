import QtQuick
import QtQuick.Layouts
import Velmorix.Theme

// The pill-shaped search input. `query` is the parent's value; edits come
// back through `queryEdited`.
Rectangle {
    id: search
    property string query
    property string placeholder
    property real contentOpacity: 1
    property bool autofocus: false
    readonly property alias input: input

    signal queryEdited(string text)

    implicitWidth: 280
    implicitHeight: 40
    height: 40
    radius: height / 2
    color: Theme.colors.searchFill

    onQueryChanged: {
        if (query !== input.text) {
            input.text = query;
            input.cursorPosition = input.text.length;
        }
    }
    Component.onCompleted: input.text = query

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        spacing: 0
        opacity: search.contentOpacity
        LucideIcon {
            objectName: "search-field-glyph"
            codePoint: 0xE151
            size: 15
            color: Theme.colors.textHint
        }
        Item { implicitWidth: 8 }
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            TextInput {
                id: input
                objectName: "search-field-input"
                anchors.fill: parent
                verticalAlignment: TextInput.AlignVCenter
                font.pixelSize: 15
                color: Theme.colors.textSecondary
                selectionColor: Theme.colors.accentSoftBorder
                selectByMouse: true
                clip: true
                focus: search.autofocus
                cursorDelegate: Rectangle {
                    width: 1
                    color: Theme.colors.textPrimary
                    visible: input.activeFocus && input.cursorVisible
                }
                onTextEdited: search.queryEdited(text)
            }
            Text {
                objectName: "search-field-placeholder"
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: input.text.length === 0
                text: search.placeholder
                elide: Text.ElideRight
                font.pixelSize: 15
                color: Theme.colors.textHint
            }
        }
        AppIconAction {
            objectName: "search-field-clear"
            visible: input.text.length > 0
            size: 32
            iconCodePoint: 0xE1B2
            iconSize: 14
            tooltip: "Очистить поиск"
            onPressedAction: {
                input.clear();
                search.queryEdited("");
            }
        }
    }
}
