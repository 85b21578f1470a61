import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages
import Velmorix.Gazebos

// The bar over an open conversation: title and the live line under it. On
// the desktop layout it has no back button and no picture.
AppNavBar {
    id: header
    required property ConversationViewState viewState
    property bool searching: false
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

            Rectangle {
                id: titleBlock
                objectName: "conversation-title"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(parent.width - trailing.width,
                                Math.max(titleText.implicitWidth, subtitleText.implicitWidth) + 16)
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

                    Text {
                        id: titleText
                        objectName: "conversation-title-text"
                        width: parent.width
                        text: header.viewState.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        lineHeight: 1.35
                        color: Theme.colors.textPrimary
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
