import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// The in-chat search under the header: the field, the hit counter and the
// steps to older and newer hits, or the failure with a retry.
Rectangle {
    id: bar
    required property ConversationSearch search
    readonly property bool failed: search.failure !== ""

    objectName: "conversation-search-bar"
    implicitHeight: row.implicitHeight + 12
    color: Theme.colors.surfaceMenu

    function focusField() { field.forceActiveFocus() }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.colors.border
    }

    RowLayout {
        id: row
        x: 12
        y: 6
        width: parent.width - 18
        spacing: 0

        TextField {
            id: field
            objectName: "conversation-search-field"
            visible: !bar.failed
            Layout.fillWidth: true
            text: bar.search.text
            placeholderText: "Поиск в этом чате"
            placeholderTextColor: Theme.colors.textMuted
            color: Theme.colors.textPrimary
            selectionColor: Theme.colors.accentSoftBorder
            font.pixelSize: 13
            leftPadding: 0
            rightPadding: 0
            topPadding: 4
            bottomPadding: 4
            selectByMouse: true
            background: null
            // Steady, as in every single-line field: the style's cursor blinks
            // for as long as the field has the focus, and an open search would
            // keep drawing frames while nothing else moves.
            cursorDelegate: Rectangle {
                width: 1
                color: Theme.colors.textPrimary
                visible: field.activeFocus && field.cursorVisible
            }
            onTextEdited: bar.search.ask(text)
            onAccepted: bar.search.step(1)
            Keys.onEscapePressed: event => { bar.search.toggle(); event.accepted = true }
        }
        Text {
            objectName: "conversation-search-counter"
            visible: !bar.failed
            Layout.leftMargin: 6
            Layout.rightMargin: 6
            text: bar.search.counter
            textFormat: Text.PlainText
            font.pixelSize: 11
            lineHeight: 1.35
            color: Theme.colors.textMuted
        }
        AppIconAction {
            objectName: "conversation-search-older"
            visible: !bar.failed
            size: 32
            iconSize: 16
            iconCodePoint: 0xE070
            tooltip: "Раньше"
            hasOnPressed: bar.search.canStepOlder
            iconColor: hasOnPressed ? Theme.colors.textSecondary : Theme.colors.iconDisabled
            onPressedAction: bar.search.step(1)
        }
        AppIconAction {
            objectName: "conversation-search-newer"
            visible: !bar.failed
            size: 32
            iconSize: 16
            iconCodePoint: 0xE06D
            tooltip: "Позже"
            hasOnPressed: bar.search.canStepNewer
            iconColor: hasOnPressed ? Theme.colors.textSecondary : Theme.colors.iconDisabled
            onPressedAction: bar.search.step(-1)
        }

        Text {
            objectName: "conversation-search-failure"
            visible: bar.failed
            Layout.fillWidth: true
            Layout.preferredHeight: 32
            verticalAlignment: Text.AlignVCenter
            text: bar.search.failure
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 12
            lineHeight: 1.35
            color: Theme.colors.danger
        }
        Text {
            objectName: "conversation-search-retry"
            visible: bar.failed
            Layout.leftMargin: 8
            text: "Ещё раз"
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Theme.colors.accent
            Accessible.role: Accessible.Button
            Accessible.name: text
            TapHandler { onTapped: bar.search.retry() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
