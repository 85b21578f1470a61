import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Messages

// One message search hit in the chat list: the chat (and author) with the
// hit's short date, and the snippet with its matches emphasised.
Item {
    id: row
    // The hit's creation time (UTC), its snippet text and highlight ranges
    // ([[start, end], …] in UTF-16 units).
    property date createdAt
    property string snippetText
    property var highlights: []
    // The chat's title ("Чат" when the caller cannot name it) and the
    // author, when known.
    property string title
    property string secondPart
    property bool hasTap: true
    signal tapped()

    objectName: "search-result-row"
    implicitHeight: column.implicitHeight + 16
    implicitWidth: 280

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: tap.pressed ? Theme.tokens.listSelected
             : hover.hovered && row.hasTap ? Theme.tokens.listHover : "transparent"
    }
    HoverHandler { id: hover }
    TapHandler {
        id: tap
        enabled: row.hasTap
        onTapped: row.tapped()
    }

    ColumnLayout {
        id: column
        x: 10
        y: 8
        width: parent.width - 20
        spacing: 2
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: "search-result-title"
                Layout.fillWidth: true
                text: row.secondPart !== "" ? row.title + " · " + row.secondPart : row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                font.weight: 600
                lineHeight: 1.35
                color: Theme.colors.textPrimary
            }
            Text {
                objectName: "search-result-date"
                text: SearchResultFormat.shortDate(row.createdAt)
                textFormat: Text.PlainText
                font.pixelSize: 11
                lineHeight: 1.35
                color: Theme.colors.textMuted
            }
        }
        HighlightedSnippet {
            objectName: "search-result-snippet"
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            text: row.snippetText
            highlights: row.highlights
            plainColor: Theme.colors.textSecondary
            emphasisColor: Theme.colors.accentText
        }
    }
}
