import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// Above the editing composer: says that a message is being edited, shows its
// text or the last save error, and offers to cancel (a spinner while saving).
Item {
    id: banner
    objectName: "message-edit-banner"
    property string messageText
    property string error
    property bool saving: false
    signal cancel()

    implicitHeight: panel.implicitHeight + 8

    Rectangle {
        id: panel
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        implicitHeight: row.implicitHeight + 16
        radius: 12
        color: Qt.rgba(Theme.colors.accent.r, Theme.colors.accent.g, Theme.colors.accent.b, 0.12)
        border.width: 1
        border.color: Qt.rgba(Theme.colors.accent.r, Theme.colors.accent.g, Theme.colors.accent.b,
                              0.4)

        RowLayout {
            id: row
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 12
            anchors.rightMargin: 4
            spacing: 0

            LucideIcon {
                codePoint: 0xE1F9
                size: 16
                color: Theme.colors.accent
            }
            Item { implicitWidth: 10 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: "Редактирование"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: 600
                    lineHeight: 1.4
                    color: Theme.colors.accentText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "message-edit-banner-detail"
                    Layout.fillWidth: true
                    text: banner.error.length > 0 ? banner.error : banner.messageText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    lineHeight: 1.4
                    color: banner.error.length > 0 ? Theme.colors.danger
                                                   : Theme.colors.textSecondary
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Item {
                objectName: "message-edit-banner-spinner"
                visible: banner.saving
                implicitWidth: 36
                implicitHeight: 12
                ProgressRing {
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    strokeWidth: 1.5
                    color: Theme.colors.accent
                }
            }
            Item {
                objectName: "message-edit-banner-cancel"
                visible: !banner.saving
                implicitWidth: 32
                implicitHeight: 32
                Accessible.role: Accessible.Button
                Accessible.name: "Отменить редактирование"
                Accessible.onPressAction: banner.cancel()
                LucideIcon {
                    anchors.centerIn: parent
                    codePoint: 0xE1B2
                    size: 15
                    color: Theme.colors.textMuted
                }
                HoverHandler { id: cancelHover }
                TapHandler { onTapped: banner.cancel() }
                AppTooltip { text: "Отменить редактирование"; shown: cancelHover.hovered }
            }
        }
    }
}
