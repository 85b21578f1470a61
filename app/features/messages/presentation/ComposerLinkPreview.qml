import QtQuick
import QtQuick.Layouts
import Velmorix.Attachments
import Velmorix.Messages
import Velmorix.Theme
import Velmorix.Ui

// The preview strip of the draft's first link above the composer's field:
// the address while it loads, then the page's source, title and picture,
// with a button that drops the preview from the message.
Item {
    id: strip
    property LinkPreviewDraft draft
    readonly property bool loaded: draft !== null && draft.hasCard

    visible: draft !== null && draft.showsStrip
    implicitHeight: visible ? row.implicitHeight + 8 : 0

    RowLayout {
        id: row
        objectName: strip.loaded ? "composer-link-preview" : "composer-link-preview-loading"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 8
        anchors.topMargin: 4
        spacing: 0

        Rectangle {
            implicitWidth: 2
            implicitHeight: 36
            radius: 1
            color: Theme.colors.accent
        }
        Item { implicitWidth: 8 }
        Item {
            objectName: "composer-link-preview-image"
            visible: strip.loaded && strip.draft.imageUrl.length > 0
            implicitWidth: 36
            implicitHeight: 36
            Accessible.ignored: true
            // Stands in while the picture loads or when it cannot be.
            Rectangle {
                anchors.fill: parent
                radius: 6
                color: Theme.colors.border
            }
            CoverImage {
                anchors.fill: parent
                radius: 6
                address: parent.visible ? strip.draft.imageUrl : ""
            }
        }
        Item {
            visible: strip.loaded && strip.draft.imageUrl.length > 0
            implicitWidth: 8
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Accessible.role: Accessible.StaticText
            Accessible.name: strip.draft ? strip.draft.stripAccessibleName : ""
            Text {
                objectName: "composer-link-preview-source"
                Layout.fillWidth: true
                text: strip.draft ? strip.draft.stripSource : ""
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: 600
                lineHeight: 1.3
                color: Theme.colors.accent
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
            }
            Text {
                objectName: "composer-link-preview-title"
                Layout.fillWidth: true
                visible: text.length > 0
                text: strip.draft ? strip.draft.stripTitle : ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                lineHeight: 1.3
                color: !strip.loaded ? Theme.colors.textMuted
                     : Theme.dark ? "white" : Theme.colors.textPrimary
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
            }
        }
        Item { implicitWidth: 4 }
        Rectangle {
            objectName: "composer-link-preview-close"
            implicitWidth: 32
            implicitHeight: 32
            radius: 16
            color: closeHover.hovered ? Theme.tokens.listHover : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: "Убрать превью"
            Accessible.onPressAction: strip.draft.dismiss()
            LucideIcon {
                anchors.centerIn: parent
                codePoint: 0xE1B2
                size: 15
                color: Theme.colors.textSecondary
            }
            HoverHandler { id: closeHover }
            TapHandler { onTapped: strip.draft.dismiss() }
            AppTooltip { text: "Убрать превью"; shown: closeHover.hovered }
        }
    }
}
