import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Messages
import Velmorix.Theme
import Velmorix.Ui

// The code-snippet composer as a 520 px dialog: a title, a language tag with
// quick chips, and the code. Opened by showSnippetComposer; answers the
// snippet on send, nothing on cancel.
Item {
    id: composer
    property RootPageRoute route
    readonly property alias form: form

    function cancel() {
        if (composer.route)
            composer.route.close(undefined)
    }
    function send() {
        if (form.canSend && composer.route)
            composer.route.close(form.result())
    }

    SnippetComposerState {
        id: form
        title: titleField.text
        language: languageField.text
        code: codeArea.text
    }

    Keys.onEscapePressed: composer.cancel()

    Rectangle {
        id: card
        objectName: "snippet-composer"
        anchors.centerIn: parent
        width: Math.min(520, composer.width - 32)
        height: Math.min(composer.height - 32, column.implicitHeight)
        radius: 16
        color: Theme.colors.surfaceMenu
        // Taps on the card stay on it.
        MouseArea { anchors.fill: parent }

        ColumnLayout {
            id: column
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.topMargin: 16
                Layout.rightMargin: 12
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: "Сниппет"
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: 600
                    color: Theme.colors.textPrimary
                }
                Item {
                    objectName: "snippet-composer-close"
                    implicitWidth: 32
                    implicitHeight: 32
                    Accessible.role: Accessible.Button
                    Accessible.name: "Отмена"
                    Accessible.onPressAction: composer.cancel()
                    LucideIcon {
                        anchors.centerIn: parent
                        codePoint: 0xE1B2
                        size: 15
                        color: Theme.colors.textMuted
                    }
                    HoverHandler { id: closeHover }
                    TapHandler { onTapped: composer.cancel() }
                    AppTooltip { text: "Отмена"; shown: closeHover.hovered }
                }
            }

            Flickable {
                id: scroller
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 12
                implicitHeight: fields.implicitHeight
                contentHeight: fields.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: AppScrollbar {}

                ColumnLayout {
                    id: fields
                    x: 20
                    width: scroller.width - 40
                    spacing: 0

                    TextFormFieldControl {
                        id: titleField
                        Layout.fillWidth: true
                        fieldKey: "snippet-composer-title"
                        errorKey: "snippet-composer-title-error"
                        hint: "Название, например main.dart"
                        autofocus: true
                        errorText: form.titleError
                        input.color: Theme.colors.textPrimary
                    }
                    TextFormFieldControl {
                        id: languageField
                        Layout.fillWidth: true
                        Layout.topMargin: 14
                        fieldKey: "snippet-composer-language"
                        errorKey: "snippet-composer-language-error"
                        hint: "Язык, по умолчанию text"
                        maximumLength: 32
                        errorText: form.languageError
                        input.color: Theme.colors.textPrimary
                        input.inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    }
                    Flow {
                        objectName: "snippet-composer-chips"
                        Layout.fillWidth: true
                        Layout.topMargin: 10
                        spacing: 6
                        Repeater {
                            model: form.chips
                            delegate: Rectangle {
                                id: chip
                                required property string modelData
                                readonly property bool selected: form.tag === modelData
                                objectName: "snippet-chip-" + modelData
                                implicitWidth: chipLabel.implicitWidth + 22
                                implicitHeight: chipLabel.implicitHeight + 12
                                radius: height / 2
                                color: selected ? Theme.colors.accent
                                     : chipHover.hovered ? Theme.tokens.listSelected
                                     : Theme.colors.surfaceRaised
                                Accessible.role: Accessible.Button
                                Accessible.name: modelData
                                Accessible.selected: selected
                                Text {
                                    id: chipLabel
                                    anchors.centerIn: parent
                                    text: chip.modelData
                                    textFormat: Text.PlainText
                                    font.pixelSize: 12
                                    lineHeight: 1.2
                                    color: chip.selected ? "white" : Theme.colors.textSecondary
                                }
                                HoverHandler { id: chipHover }
                                TapHandler {
                                    onTapped: {
                                        languageField.text = chip.modelData
                                        languageField.input.cursorPosition = chip.modelData.length
                                    }
                                }
                            }
                        }
                    }
                    Rectangle {
                        objectName: "snippet-composer-code-panel"
                        Layout.fillWidth: true
                        Layout.topMargin: 14
                        implicitHeight: codeScroller.implicitHeight + 8
                        radius: 12
                        color: Theme.colors.surfaceSunken
                        border.width: 1
                        border.color: Theme.colors.border

                        Flickable {
                            id: codeScroller
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            anchors.topMargin: 4
                            anchors.bottomMargin: 4
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            // From 8 to 14 lines; the field scrolls beyond.
                            implicitHeight: Math.max(8 * codeArea.lineStep,
                                                     Math.min(14 * codeArea.lineStep,
                                                              codeArea.implicitHeight))
                            ScrollBar.vertical: AppScrollbar {}

                            TextArea.flickable: TextArea {
                                id: codeArea
                                objectName: "snippet-composer-code"
                                readonly property real lineStep: 12.5 * 1.45
                                padding: 0
                                placeholderText: "Вставьте код"
                                placeholderTextColor: Theme.colors.textHint
                                color: Theme.colors.textPrimary
                                selectionColor: Theme.colors.accentSoftBorder
                                font.family: form.codeFontFamily
                                font.pixelSize: 13 // pixel sizes are whole: 12.5 rounded
                                wrapMode: TextEdit.NoWrap
                                selectByMouse: true
                                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                                background: null
                                cursorDelegate: Rectangle {
                                    width: 1
                                    color: Theme.colors.textPrimary
                                    visible: codeArea.activeFocus && codeArea.cursorVisible
                                }
                            }
                        }
                    }
                    Text {
                        objectName: "snippet-composer-weight"
                        visible: text.length > 0
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        text: form.weightLine
                        textFormat: Text.PlainText
                        font.pixelSize: 12 // 11.5 rounded
                        lineHeight: 1.3
                        color: form.tooLarge ? Theme.colors.danger : Theme.colors.textSecondary
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 16
                Layout.bottomMargin: 16
                spacing: 8
                Item { Layout.fillWidth: true }
                Item {
                    objectName: "snippet-composer-cancel"
                    implicitWidth: cancelLabel.implicitWidth + 24
                    implicitHeight: 40
                    Accessible.role: Accessible.Button
                    Accessible.name: "Отмена"
                    Accessible.onPressAction: composer.cancel()
                    Text {
                        id: cancelLabel
                        anchors.centerIn: parent
                        text: "Отмена"
                        font.pixelSize: 14
                        font.weight: 600
                        color: Theme.colors.accent
                    }
                    TapHandler { onTapped: composer.cancel() }
                }
                FlatButton {
                    objectName: "snippet-composer-send"
                    Layout.fillWidth: false
                    implicitWidth: 140
                    implicitHeight: 40
                    label: "Отправить"
                    hasOnPressed: form.canSend
                    onPressedAction: composer.send()
                }
            }
        }
    }
}
