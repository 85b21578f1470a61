import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// A message text: plain text with its mentions and links formatted by range
// from C++, selectable with the mouse, links opened by a click. With
// `metaComponent` the metadata sits in the last line when it fits there,
// else on a line of its own.
Item {
    id: root
    // {text, spans}
    property var runs: ({ text: "", spans: [] })
    property bool own: false
    property real maxWidth: 400
    property real fontSize: 14
    property bool italic: false
    property color textColor: own ? "white" : Theme.colors.bubbleIncomingText
    property color spanColor: own ? "white" : Theme.colors.accent
    property Component metaComponent: null
    property string textName: "message-text"
    signal mentionTapped(string userId)

    readonly property alias textItem: bodyText
    // Where the last line ends, measured once the text item holds its new
    // text and width: positionToRectangle notifies nothing, and measured at
    // every step of a refill (emptied, narrowed, filled) it carried each
    // passing width up through the bubble and the row. A relayout of its
    // own (formats applied, a font changed) is measured as it comes.
    property real lastLineEnd: 0
    property bool refilling: false
    function measureEnd() {
        if (made && !refilling)
            lastLineEnd = bodyText.positionToRectangle(bodyText.length).x
    }
    readonly property real metaWidth: metaLoader.item ? metaLoader.item.implicitWidth : 0
    readonly property real metaHeight: metaLoader.item ? metaLoader.item.implicitHeight : 0
    readonly property real metaRoom: metaWidth + 8
    readonly property bool metaInline: !metaLoader.item || lastLineEnd + metaRoom <= maxWidth

    implicitWidth: Math.min(maxWidth, Math.max(bodyText.width,
                                               !metaLoader.item ? 0
                                               : metaInline ? lastLineEnd + metaRoom : metaWidth))
    implicitHeight: bodyText.height + (metaInline ? 0 : metaHeight)
    width: implicitWidth
    height: implicitHeight

    function spanAtPoint(point) {
        let position = bodyText.positionAt(point.x, point.y)
        // positionAt answers the nearest gap between characters: step back
        // when the point lies left of it, so the character hit counts.
        if (position > 0 && bodyText.positionToRectangle(position).x > point.x)
            position -= 1
        return formats.spanAt(position)
    }

    function activate(span) {
        if (!span || !span.kind)
            return
        if (span.kind === "link") {
            if (!formats.openLink(span.address))
                Toasts.show("Не удалось открыть ссылку", { tone: ToastTone.Failure })
        } else if (span.kind === "mention") {
            root.mentionTapped(span.userId)
        }
    }

    readonly property string shownText: runs ? runs.text ?? "" : ""
    onShownTextChanged: refill()
    onMaxWidthChanged: refill()
    // While the item is made, the text item's own bindings fill it, as the
    // list measures the row; from then on refill() alone sets both. Their
    // values are current here: the text is not fitted a second time.
    property bool made: false
    Component.onCompleted: {
        bodyText.width = bodyText.width
        bodyText.text = bodyText.text
        made = true
        measureEnd()
    }

    // The text item's width and text are set here together, the width
    // first (as narrow as the text allows without adding a line): bound
    // apart, a new text was laid out at the old width and again at its own,
    // in every row a scroll makes or a flood refills. A changed text empties
    // the item before its new width, so the old text is not laid out again.
    function refill() {
        if (!made)
            return
        const text = shownText
        const width = MessageTextFitting.fittedWidth(text, bodyText.font, maxWidth)
        if (bodyText.text === text && bodyText.width === width)
            return
        refilling = true
        if (bodyText.text !== text && bodyText.width !== width)
            bodyText.text = ""
        bodyText.width = width
        bodyText.text = text
        refilling = false
        measureEnd()
    }

    TextEdit {
        id: bodyText
        objectName: root.textName
        width: MessageTextFitting.fittedWidth(root.shownText, font, root.maxWidth)
        text: root.shownText
        onFontChanged: root.refill()
        onContentWidthChanged: root.measureEnd()
        onContentHeightChanged: root.measureEnd()
        onWidthChanged: root.measureEnd()
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        readOnly: true
        selectByMouse: true
        persistentSelection: false
        selectionColor: root.own ? Theme.withOpacity("white", 0.35) : Theme.colors.accentSoft
        selectedTextColor: root.textColor
        font.pixelSize: root.fontSize
        font.italic: root.italic
        color: root.textColor

        MessageTextFormats {
            id: formats
            document: bodyText.textDocument
            spans: root.runs ? root.runs.spans ?? [] : []
            spanColor: root.spanColor
        }

        HoverHandler {
            id: pointer
            cursorShape: {
                const span = root.spanAtPoint(pointer.point.position)
                return span.kind === "link" || span.kind === "mention" ? Qt.PointingHandCursor
                                                                        : Qt.IBeamCursor
            }
        }
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onTapped: eventPoint => root.activate(root.spanAtPoint(eventPoint.position))
        }
    }

    Loader {
        id: metaLoader
        sourceComponent: root.metaComponent
        anchors.right: parent.right
        anchors.rightMargin: root.own ? -8 : -2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.metaInline ? -2 : 0
    }
}
