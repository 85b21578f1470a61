import QtQuick
import QtQuick.Controls.Basic
// The Basic style does not name `Overlay` in Qt 6.4.
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// The input row at the bottom of an open chat: the link-preview strip, then
// on a glass surface the attach button, the growing field, the GIF button
// and the send button. Everything it acts on comes in `inputs`.
Item {
    id: composer
    property ComposerInputs inputs: null
    readonly property alias state: composerState
    readonly property alias field: area
    readonly property alias surface: surface

    implicitHeight: column.implicitHeight + 12
    objectName: inputs ? inputs.key : "message-composer"
    // The strip between the glass surface and the composer's bottom edge.
    readonly property real gapBelow: height - column.y - column.height

    MessageComposerState {
        id: composerState
        inputs: composer.inputs
        onTextReplaced: (text, cursor) => {
            if (area.text !== text)
                area.text = text
            area.cursorPosition = cursor < 0 || cursor > area.length ? area.length : cursor
        }
        onRestoreRequested: (text, start, end) => {
            area.text = text
            area.select(Math.min(start, area.length), Math.min(end, area.length))
        }
        onPasteTextRequested: area.paste()
        onFocusRequested: area.forceActiveFocus()
        onFocusReleaseRequested: area.focus = false
    }
    Component.onDestruction: composerState.dispose()
    Component.onCompleted: {
        area.text = composerState.text
        area.cursorPosition = area.length
        area.forceActiveFocus()
    }

    // The field's cursor: it blinks for a while after the last edit, move or
    // focus, then stays lit, so an idle chat draws no frames at all.
    Component {
        id: composerCaret
        Rectangle {
            id: caret
            objectName: "composer-caret"
            readonly property int halfPeriod: Qt.styleHints.cursorFlashTime / 2
            property bool lit: true
            width: 1
            color: area.color
            visible: area.activeFocus && !area.readOnly
            opacity: lit ? 1 : 0

            function wake() {
                lit = true;
                calm.restart();
                if (blink.running)
                    blink.restart();
            }

            Timer {
                id: calm
                objectName: "composer-caret-calm"
                interval: 10000
                running: true
            }
            Timer {
                id: blink
                interval: Math.max(100, caret.halfPeriod)
                repeat: true
                running: caret.visible && caret.halfPeriod > 0 && calm.running
                onTriggered: caret.lit = !caret.lit
                onRunningChanged: caret.lit = true
            }
            Connections {
                target: area
                function onCursorPositionChanged() { caret.wake() }
                function onTextChanged() { caret.wake() }
                function onActiveFocusChanged() { caret.wake() }
            }
        }
    }

    Column {
        id: column
        x: 8
        y: 4
        width: composer.width - 16
        spacing: 0

        // The draft's link preview; the editing composer has none.
        ComposerLinkPreview {
            width: parent.width
            draft: composer.inputs ? composer.inputs.linkPreview : null
        }

        GlassSurface {
            id: surface
            objectName: "message-composer-surface"
            width: parent.width
            implicitWidth: 0
            implicitHeight: Math.max(40, row.implicitHeight + 8)
            height: implicitHeight
            padding: 4
            radius: 12

            // Inside the surface's own 4 px padding.
            Row {
                id: row
                width: surface.width - 8
                height: surface.height - 8
                spacing: 0

                AttachButton {
                    visible: composer.inputs !== null && composer.inputs.hasAttach
                    anchors.bottom: parent.bottom
                    active: composer.inputs !== null && composer.inputs.enabled
                    onTapped: {
                        const corner = surface.mapToGlobal(0, 0)
                        composerState.attach(Qt.point(corner.x, corner.y))
                    }
                }
                Item {
                    visible: composer.inputs !== null && composer.inputs.hasAttach
                    width: 6
                    height: 1
                }

                Flickable {
                    id: flick
                    objectName: "composer-field-scroll"
                    width: row.width - trailing.width
                           - (composer.inputs && composer.inputs.hasAttach ? 38 : 0)
                    // One to six lines, then it scrolls.
                    readonly property real lineHeight: Math.ceil(fieldMetrics.lineSpacing)
                    height: Math.max(32, Math.min(area.implicitHeight, 6 * lineHeight + 8))
                    anchors.bottom: parent.bottom
                    contentWidth: width
                    contentHeight: area.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: contentHeight > height
                    ScrollBar.vertical: ScrollBar { policy: flick.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

                    TextArea.flickable: TextArea {
                        id: area
                        objectName: "composer-field"
                        width: flick.width
                        placeholderText: "Сообщение"
                        placeholderTextColor: Theme.colors.textMuted
                        color: Theme.colors.textPrimary
                        selectionColor: Theme.colors.accent
                        selectedTextColor: Theme.colors.onAccent
                        font.pixelSize: 14
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        topPadding: 4
                        bottomPadding: 4
                        leftPadding: 4
                        rightPadding: 4
                        readOnly: composer.inputs === null || !composer.inputs.enabled
                        background: null
                        persistentSelection: true
                        Accessible.name: "Сообщение"
                        // The composer's caret draws the cursor. The field's
                        // own blinking, which runs as long as it has the
                        // focus, redraws the field every half second; turning
                        // its cursor off once the focus has settled stops it.
                        cursorDelegate: composerCaret
                        onCursorVisibleChanged: {
                            if (cursorVisible)
                                Qt.callLater(area.quietCursor)
                        }
                        function quietCursor() {
                            if (cursorVisible && activeFocus)
                                cursorVisible = false
                        }

                        onTextChanged: composerState.edited(text, selectionStart, selectionEnd)
                        onCursorPositionChanged: composerState.selectionMoved(selectionStart, selectionEnd)
                        onSelectionStartChanged: composerState.selectionMoved(selectionStart, selectionEnd)
                        onSelectionEndChanged: composerState.selectionMoved(selectionStart, selectionEnd)

                        Keys.onPressed: event => {
                            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                                if (composerState.enterPressed(event.modifiers, event.isAutoRepeat,
                                                               area.inputMethodComposing)) {
                                    event.accepted = true
                                    return
                                }
                            }
                            if (event.matches(StandardKey.Paste)
                                    || (event.key === Qt.Key_Insert
                                        && (event.modifiers & Qt.ShiftModifier))) {
                                event.accepted = true
                                if (!area.readOnly)
                                    composerState.paste()
                                return
                            }
                            if (composerState.keyPressed(event.key, event.modifiers, event.isAutoRepeat))
                                event.accepted = true
                        }

                        // Qt Quick fields have no menu of their own.
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: (eventPoint) => {
                                area.forceActiveFocus()
                                const at = area.mapToItem(T.Overlay.overlay, eventPoint.position.x,
                                                          eventPoint.position.y)
                                fieldMenu.items = [
                                    { label: "Вырезать", value: "cut" },
                                    { label: "Копировать", value: "copy" },
                                    { label: "Вставить", value: "paste" },
                                    { label: "Выделить всё", value: "selectAll" }
                                ]
                                fieldMenu.showAt(at)
                            }
                        }
                    }
                }

                Row {
                    id: trailing
                    anchors.bottom: parent.bottom
                    spacing: 0
                    Item {
                        width: 4
                        height: 1
                    }
                    GifButton {
                        visible: composer.inputs !== null && composer.inputs.hasGif
                        anchors.bottom: parent.bottom
                        active: composer.inputs !== null && composer.inputs.enabled
                        onTapped: composerState.pickGif(composer)
                    }
                    Item {
                        visible: composer.inputs !== null && composer.inputs.hasGif
                        width: 8
                        height: 1
                    }
                    SendButton {
                        anchors.bottom: parent.bottom
                        codePoint: composer.inputs ? composer.inputs.sendIcon : 0xE152
                        tooltip: composer.inputs ? composer.inputs.sendTooltip : "Отправить"
                        active: composerState.sendActive
                        onTapped: composerState.send()
                    }
                }
            }
        }
    }

    FontMetrics {
        id: fieldMetrics
        font: area.font
    }

    ContextMenu {
        id: fieldMenu
        menuWidth: 180
        onChosen: value => {
            if (value === "cut")
                area.cut()
            else if (value === "copy")
                area.copy()
            else if (value === "paste" && !area.readOnly)
                composerState.paste()
            else if (value === "selectAll")
                area.selectAll()
        }
    }

    component SendButton: Rectangle {
        id: sendButton
        property int codePoint: 0xE152
        property string tooltip
        property bool active: false
        signal tapped()
        objectName: "composer-send"
        width: 32
        height: 32
        radius: 9
        color: active ? Theme.colors.accent : Theme.tokens.glassOnSurface
        Accessible.role: Accessible.Button
        Accessible.name: tooltip
        LucideIcon {
            anchors.centerIn: parent
            codePoint: sendButton.codePoint
            size: 14
            color: sendButton.active ? Theme.colors.onAccent : Theme.colors.iconDisabled
        }
        MouseArea {
            id: sendHover
            anchors.fill: parent
            hoverEnabled: true
            readonly property bool hovered: containsMouse
            cursorShape: sendButton.active ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: if (sendButton.active) sendButton.tapped()
        }
        AppTooltip {
            text: sendButton.tooltip
            shown: sendHover.hovered
        }
    }

    component AttachButton: Rectangle {
        id: attachButton
        property bool active: true
        signal tapped()
        objectName: "composer-attach"
        width: 32
        height: 32
        radius: 16
        color: active && attachHover.hovered ? Theme.tokens.glassInteractiveFill : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: "Прикрепить"
        LucideIcon {
            anchors.centerIn: parent
            codePoint: 0xE13D
            size: 15
            color: attachButton.active ? Theme.colors.textSecondary : Theme.colors.textMuted
        }
        MouseArea {
            id: attachHover
            anchors.fill: parent
            hoverEnabled: true
            readonly property bool hovered: containsMouse
            cursorShape: attachButton.active ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: if (attachButton.active) attachButton.tapped()
        }
        AppTooltip {
            text: "Прикрепить"
            shown: attachHover.hovered
        }
    }

    component GifButton: Item {
        id: gifSeat
        property bool active: true
        signal tapped()
        objectName: "composer-gif-seat"
        width: 30
        height: 32
        readonly property color tone: active ? Theme.colors.textSecondary : Theme.colors.textMuted
        Rectangle {
            objectName: "composer-gif"
            anchors.centerIn: parent
            width: 30
            height: 21
            radius: 6
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(gifSeat.tone.r, gifSeat.tone.g, gifSeat.tone.b, 0.55)
            Accessible.role: Accessible.Button
            Accessible.name: "GIF"
            Text {
                anchors.centerIn: parent
                text: "GIF"
                font.pixelSize: 8
                font.weight: 700
                lineHeight: 1
                color: gifSeat.tone
            }
            MouseArea {
                id: gifHover
                anchors.fill: parent
                hoverEnabled: true
                readonly property bool hovered: containsMouse
                cursorShape: gifSeat.active ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: if (gifSeat.active) gifSeat.tapped()
            }
            AppTooltip {
                text: "GIF"
                shown: gifHover.hovered
            }
        }
    }
}
