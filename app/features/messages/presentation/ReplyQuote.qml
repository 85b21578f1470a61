import QtQuick
import Velmorix.Theme

// The answered message at the top of a reply, as it was when the reply was
// written; a tap jumps to it when it can be found.
Item {
    id: quote
    property string author
    property string text
    property bool available: false
    property bool navigable: false
    property bool deleted: false
    property bool own: false
    property real maxWidth: 420
    signal tapped()

    objectName: "reply-quote"
    readonly property bool showsAuthor: !deleted && author !== ""
    width: Math.min(maxWidth, Math.max(showsAuthor ? authorWidth.advanceWidth : 0,
                                       naturalLine.implicitWidth) + 18)
    height: column.height + 8

    // Natural widths measured apart from the laid-out lines: a wrapped,
    // elided line's implicit width moves with the width it is given, which
    // would feed back into the quote's own width.
    TextMetrics {
        id: authorWidth
        font: authorLine.font
        text: quote.author
    }
    Text {
        id: naturalLine
        visible: false
        text: quote.text
        textFormat: Text.PlainText
        font: line.font
    }

    Rectangle {
        objectName: "reply-quote-surface"
        anchors.fill: parent
        radius: 8
        clip: true
        color: quote.own ? Theme.withOpacity("white", 0.12) : Theme.colors.border
        Rectangle {
            width: 2
            height: parent.height
            color: quote.own ? "white" : Theme.colors.accent
        }
    }
    Column {
        id: column
        x: 10
        y: 4
        width: quote.width - 18
        Text {
            id: authorLine
            objectName: "reply-quote-author"
            visible: quote.showsAuthor
            width: parent.width
            text: quote.author
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 11
            font.weight: Font.DemiBold
            lineHeight: 1.35
            color: quote.own ? "white" : Theme.colors.bubbleIncomingText
        }
        Text {
            id: line
            objectName: "reply-quote-text"
            width: parent.width
            text: quote.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            font.pixelSize: 12
            font.italic: !quote.available
            lineHeight: 1.4
            color: quote.own ? Theme.withOpacity("white", 0.75) : Theme.colors.bubbleIncomingMeta
        }
    }
    HoverHandler {
        cursorShape: quote.navigable ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    TapHandler {
        enabled: quote.navigable
        onTapped: quote.tapped()
    }
}
