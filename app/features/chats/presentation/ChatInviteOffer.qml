import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Workspace
import Velmorix.Chats

// The incoming group invitation over every page: sign-in prompt, progress,
// the choice of a home workspace, a broken-link or failure note. While shown
// it takes every input; the inbox decides everything.
Item {
    id: offer
    property ChatInviteInbox inbox
    readonly property alias offerState: offerState

    visible: offerState.visible

    ChatInviteOfferState {
        id: offerState
        inbox: offer.inbox
    }

    InviteSheet {
        objectName: "chat-invite-offer-sheet"
        anchors.fill: parent
        visible: offer.visible

        // Accepting: a spinner band.
        Item {
            visible: offerState.phase === "accepting"
            Layout.fillWidth: true
            implicitHeight: 72
            ProgressRing {
                anchors.centerIn: parent
                width: 24
                height: 24
                strokeWidth: 2
                color: Theme.colors.accent
            }
        }
        Text {
            objectName: "chat-invite-accepting"
            visible: offerState.phase === "accepting"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: offerState.body
            font.pixelSize: 13
            color: Theme.colors.textMuted
        }

        // The heading of every other phase.
        InviteSheetBadge {
            visible: offerState.title !== ""
            Layout.alignment: Qt.AlignHCenter
            muted: offerState.muted
            codePoint: offerState.icon
        }
        Text {
            objectName: "chat-invite-title"
            visible: offerState.title !== ""
            Layout.fillWidth: true
            Layout.topMargin: 16 - 12
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: offerState.title
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Theme.colors.textPrimary
        }
        Text {
            objectName: "chat-invite-body"
            visible: offerState.title !== ""
            Layout.fillWidth: true
            Layout.bottomMargin: 20 - 12
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: offerState.body
            font.pixelSize: 13
            color: Theme.colors.textMuted
        }

        // Homes to choose from.
        Repeater {
            model: offerState.homes
            delegate: Rectangle {
                id: home
                required property var modelData
                objectName: "chat-invite-home-" + modelData.id
                Layout.fillWidth: true
                implicitHeight: 36 + 24
                radius: 20
                color: homeHover.hovered ? Theme.tokens.listHover : "transparent"
                border.width: 1
                border.color: Theme.colors.border
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    Rectangle {
                        implicitWidth: 36
                        implicitHeight: 36
                        radius: 8
                        color: Qt.rgba(home.modelData.colour.r, home.modelData.colour.g,
                                       home.modelData.colour.b, 0.18)
                        Text {
                            anchors.centerIn: parent
                            text: home.modelData.initial
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: home.modelData.colour
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        textFormat: Text.PlainText
                        text: home.modelData.name
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: Theme.colors.textPrimary
                    }
                    LucideIcon {
                        codePoint: 0xE06F
                        size: 18
                        color: Theme.colors.textMuted
                    }
                }
                HoverHandler { id: homeHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: offerState.chooseHome(home.modelData.id) }
            }
        }

        FlatButton {
            objectName: offerState.primaryKey
            visible: offerState.primaryLabel !== ""
            Layout.fillWidth: true
            implicitHeight: 44
            label: offerState.primaryLabel
            onPressedAction: offerState.primary()
        }
        Item {
            objectName: "dismiss-chat-invite"
            visible: offerState.secondLabel !== ""
            Layout.fillWidth: true
            implicitHeight: 36
            Text {
                anchors.centerIn: parent
                text: offerState.secondLabel
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.colors.accentText
            }
            TapHandler { onTapped: offerState.dismiss() }
        }
    }
}
