import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages
import Velmorix.Gazebos

// The bar over an open conversation: title and the live line under it. A
// host with a back action (the compact conversation page) also gets the back
// button and the chat's picture; the desktop layout has neither.
AppNavBar {
    id: header
    required property ConversationViewState viewState
    property bool searching: false
    property bool hasBack: false
    // A group's access type: the mark after its title.
    property string accessType
    signal backRequested()
    // In a thread the title opens the thread menu under it.
    property bool opensThreadMenu: false
    signal closeSearch()
    signal threadMenuRequested(Item titleItem)

    objectName: "conversation-header"

    // The app's gazebo store; none where the app has no gazebos.
    GazeboRootServices { id: gazeboServices }
    readonly property bool offersGazebo: viewState.gazeboId !== "" && viewState.canJoinGazebo
                                         && gazeboServices.store !== null

    titleComponent: Component {
        Item {
            implicitHeight: titleBlock.implicitHeight + 8
            width: parent ? parent.width : 0

            // Laid out in a row and drawn 8 and 7 px further left.
            AppIconAction {
                objectName: "conversation-back"
                visible: header.hasBack
                x: -8
                anchors.verticalCenter: parent.verticalCenter
                size: 34
                height: 48
                iconCodePoint: 0xE048
                iconSize: 20
                iconColor: Theme.colors.textSecondary
                tooltip: "Назад"
                onPressedAction: header.backRequested()
            }
            Loader {
                id: pictureSlot
                objectName: "conversation-picture"
                active: header.hasBack
                visible: active
                x: 34 - 7
                width: 34
                height: 34
                anchors.verticalCenter: parent.verticalCenter
                readonly property string kind: header.viewState.chatKind
                readonly property string address: header.viewState.avatarUrl
                sourceComponent: kind === "thread" ? threadMark
                               : kind === "direct" || address === "" ? initialsAvatar
                               : groupPicture
            }
            Component {
                id: threadMark
                Rectangle {
                    objectName: "conversation-thread-mark"
                    radius: 17
                    color: Theme.withOpacity(Theme.colors.accent, 0.14)
                    border.width: 1
                    border.color: Theme.withOpacity(Theme.colors.accent, 0.45)
                    LucideIcon {
                        anchors.centerIn: parent
                        codePoint: 0xE40D
                        size: 16
                        color: Theme.colors.accent
                    }
                }
            }
            Component {
                id: initialsAvatar
                Item {
                    readonly property int presence: header.viewState.peerPresence
                    Avatar {
                        objectName: "conversation-avatar"
                        size: 34
                        initials: header.viewState.initials
                        colour: header.viewState.avatarColor
                        presence: parent.presence < 0 ? Presence.None : parent.presence
                        online: parent.presence === Presence.Online
                        showOffline: parent.presence >= 0
                        statusSize: 10
                        statusOpacity: 1
                        surface: Theme.colors.background
                        picture: pictureSlot.address !== "" ? directPicture : null
                    }
                    AuthenticatedAvatar {
                        id: directPicture
                        visible: pictureSlot.address !== ""
                        size: 34
                        address: pictureSlot.address
                        displayName: header.viewState.title
                        fallbackColour: header.viewState.avatarColor
                    }
                }
            }
            Component {
                id: groupPicture
                AuthenticatedAvatar {
                    objectName: "conversation-group-picture"
                    size: 34
                    address: pictureSlot.address
                    displayName: header.viewState.title
                    fallbackColour: "#4F7BD9"
                }
            }

            Rectangle {
                id: titleBlock
                objectName: "conversation-title"
                x: header.hasBack ? 34 + 34 + 3 : 0
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(parent.width - trailing.width - x,
                                Math.max(titleText.implicitWidth + titleLine.spacing
                                         + accessMark.width, subtitleText.implicitWidth) + 16)
                implicitHeight: titleColumn.implicitHeight + 8
                radius: 8
                color: titleArea.containsMouse && header.viewState.canOpenInfo
                       ? Theme.tokens.listHover : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: header.viewState.titleAccessibleName

                Column {
                    id: titleColumn
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1

                    // The access mark follows the title; a long title gives
                    // way to it.
                    Row {
                        id: titleLine
                        width: parent.width
                        spacing: accessMark.width > 0 ? 6 : 0

                        Text {
                            id: titleText
                            objectName: "conversation-title-text"
                            width: Math.min(implicitWidth, titleLine.width - titleLine.spacing
                                                           - accessMark.width)
                            text: header.viewState.title
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            lineHeight: 1.35
                            color: Theme.colors.textPrimary
                        }
                        ChannelTypeMark {
                            id: accessMark
                            objectName: "conversation-access-mark"
                            anchors.verticalCenter: titleText.verticalCenter
                            accessType: header.viewState.chatKind === "direct"
                                        || header.viewState.chatKind === "thread"
                                        ? "" : header.accessType
                        }
                    }
                    Text {
                        id: subtitleText
                        objectName: "conversation-subtitle"
                        width: parent.width
                        visible: text !== ""
                        text: header.viewState.subtitle
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 11
                        lineHeight: 1.35
                        color: header.viewState.subtitleTone === "typing" ? Theme.colors.accentText
                             : header.viewState.subtitleTone === "accent" ? Theme.colors.accent
                             : Theme.colors.textMuted
                    }
                }
                MouseArea {
                    id: titleArea
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: header.opensThreadMenu || header.viewState.canOpenInfo
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: {
                        if (header.opensThreadMenu)
                            header.threadMenuRequested(titleBlock)
                        else
                            header.viewState.openInfo()
                    }
                }
            }

            // The gazebo action and the close-search button sit 8 px into
            // the bar's right padding.
            Row {
                id: trailing
                anchors.right: parent.right
                anchors.rightMargin: -8
                anchors.verticalCenter: parent.verticalCenter

                Loader {
                    objectName: "conversation-gazebo-slot"
                    active: header.offersGazebo
                    visible: active
                    anchors.verticalCenter: parent.verticalCenter
                    sourceComponent: GroupGazeboNavAction {
                        gazeboId: header.viewState.gazeboId
                        store: gazeboServices.store
                        onJoin: header.viewState.joinGazebo()
                    }
                }
                CircleButton {
                    id: closeSearch
                    objectName: "conversation-close-search"
                    visible: header.searching
                    anchors.verticalCenter: parent.verticalCenter
                    size: 40
                    iconCodePoint: 0xE1B2
                    iconColor: Theme.colors.accent
                    tooltip: "Закрыть поиск"
                    onPressedAction: header.closeSearch()
                }
            }
        }
    }
}
