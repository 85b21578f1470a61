import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// One invitation link: title, the date in the corner, the kept link, uses,
// the e-mail, progress while it changes. A tap copies a kept link; a right
// click or a long press asks for the hold actions.
Item {
    id: card
    required property string inviteId
    required property string title
    required property string corner
    required property string link
    required property string uses
    required property string secondaryEmail
    required property bool dimmed
    required property bool live
    required property bool revoking
    required property bool resending
    required property bool resent
    signal copyRequested(string inviteId)
    signal holdRequested(string inviteId)

    objectName: "invite-" + inviteId
    implicitHeight: Math.max(column.implicitHeight, 36) + 28
    opacity: dimmed ? 0.55 : 1

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: hover.hovered && card.link !== "" ? Theme.tokens.listHover : Theme.colors.surfaceRaised
        border.color: Theme.colors.border
    }
    HoverHandler { id: hover; cursorShape: card.link !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor }
    TapHandler {
        onTapped: if (card.link !== "") card.copyRequested(card.inviteId)
        onLongPressed: card.holdRequested(card.inviteId)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: card.holdRequested(card.inviteId)
    }

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 14
        spacing: 12
        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 36
            implicitHeight: 36
            radius: 10
            color: card.dimmed ? Theme.colors.surfaceMenu : Theme.colors.accentSoft
            LucideIcon {
                anchors.centerIn: parent
                codePoint: card.live ? 0xE102 : 0xE104
                size: 18
                color: card.dimmed ? Theme.colors.textMuted : Theme.colors.accent
            }
        }
        ColumnLayout {
            id: column
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3
            RowLayout {
                Layout.fillWidth: true
                Text {
                    objectName: "invite-title-" + card.inviteId
                    Layout.fillWidth: true
                    text: card.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Theme.colors.textPrimary
                }
                Text {
                    objectName: "invite-until-" + card.inviteId
                    text: card.corner
                    font.pixelSize: 12
                    color: Theme.colors.textMuted
                }
            }
            Text {
                objectName: "invite-url-" + card.inviteId
                visible: card.link !== ""
                Layout.fillWidth: true
                text: card.link
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 12
                color: Theme.colors.textSecondary
            }
            Text {
                objectName: "invite-uses-" + card.inviteId
                visible: card.uses !== ""
                text: card.uses
                font.pixelSize: 12
                color: Theme.colors.textSecondary
            }
            Text {
                objectName: "invite-email-" + card.inviteId
                visible: card.secondaryEmail !== ""
                Layout.fillWidth: true
                text: card.secondaryEmail
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 12
                color: Theme.colors.textSecondary
            }
            Item {
                visible: card.revoking || card.resending
                Layout.fillWidth: true
                Layout.topMargin: 4
                implicitHeight: 2
                clip: true
                Rectangle { anchors.fill: parent; color: Theme.colors.border }
                Rectangle {
                    id: runner
                    width: parent.width / 3
                    height: 2
                    color: Theme.colors.accent
                    NumberAnimation on x {
                        running: card.revoking || card.resending
                        from: -runner.width; to: card.width; duration: 900
                        loops: Animation.Infinite
                    }
                }
            }
            Text {
                visible: card.resent && !card.resending
                text: "Письмо отправлено"
                font.pixelSize: 12
                color: Theme.colors.success
            }
        }
    }
}
