import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// A code snippet: its title and language, the code unwrapped in a box that
// scrolls both ways, and a copy button.
Column {
    id: body
    // {title, language, source}
    property var snippet: ({})
    property bool own: false
    readonly property alias state: snippetState
    readonly property color iconColor: own ? Theme.withOpacity("white", 0.72) : Theme.colors.textSecondary
    readonly property var monospace: ["JetBrains Mono", "SF Mono", "Menlo", "Consolas",
                                      "Cascadia Mono", "DejaVu Sans Mono", "Roboto Mono", "monospace"]
    readonly property string monoFamily: {
        const families = Qt.fontFamilies()
        for (const family of monospace) {
            if (families.indexOf(family) >= 0)
                return family
        }
        return "monospace"
    }

    objectName: "snippet-body"
    topPadding: 2

    SnippetBodyState {
        id: snippetState
        source: body.snippet.source ?? ""
    }

    Row {
        id: header
        width: body.width
        spacing: 7
        bottomPadding: 6
        LucideIcon {
            anchors.verticalCenter: parent.verticalCenter
            codePoint: 0xE093
            size: 15
            color: body.iconColor
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: header.width - 15 - 7 - 6 - copyButton.width - 7
            Text {
                objectName: "snippet-title"
                width: parent.width
                text: body.snippet.title ?? ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: Font.DemiBold
                lineHeight: 1.3
                color: body.own ? "white" : Theme.colors.textPrimary
            }
            Text {
                objectName: "snippet-language"
                width: parent.width
                text: body.snippet.language ?? ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 11
                font.family: body.monoFamily
                lineHeight: 1.35
                color: body.iconColor
            }
        }
        Rectangle {
            id: copyButton
            objectName: "snippet-copy"
            anchors.verticalCenter: parent.verticalCenter
            width: copyRow.width + 16
            height: copyRow.height + 10
            radius: 8
            color: copyHover.hovered && !snippetState.copied
                   ? Theme.withOpacity(body.own ? "white" : Theme.colors.textPrimary, 0.08)
                   : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: snippetState.copied ? "Код скопирован" : "Скопировать код"
            Row {
                id: copyRow
                x: 8
                y: 5
                spacing: 5
                LucideIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: snippetState.copied ? 0xE06C : 0xE09E
                    size: 14
                    color: body.iconColor
                }
                Text {
                    objectName: "snippet-copy-label"
                    anchors.verticalCenter: parent.verticalCenter
                    text: snippetState.copied ? "Скопировано" : "Копировать"
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    lineHeight: 1.3
                    color: body.iconColor
                }
            }
            HoverHandler { id: copyHover; cursorShape: snippetState.copied ? Qt.ArrowCursor : Qt.PointingHandCursor }
            TapHandler {
                enabled: !snippetState.copied
                onTapped: snippetState.copy()
            }
        }
    }

    Rectangle {
        objectName: "snippet-code-box"
        width: body.width
        height: Math.min(240, code.contentHeight + 16)
        radius: 10
        clip: true
        color: body.own ? Qt.rgba(0, 0, 0, 0.22) : Theme.colors.surfaceSunken

        Flickable {
            id: code
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            contentWidth: source.implicitWidth
            contentHeight: source.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.HorizontalAndVerticalFlick
            ScrollBar.vertical: AppScrollbar {}
            ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
            Text {
                id: source
                objectName: "snippet-source"
                text: body.snippet.source ?? ""
                textFormat: Text.PlainText
                wrapMode: Text.NoWrap
                font.pixelSize: 12
                font.family: body.monoFamily
                lineHeight: 1.45
                color: body.own ? "white" : Theme.colors.textPrimary
            }
        }
    }
}
