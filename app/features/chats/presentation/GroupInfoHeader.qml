import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats

// The group's photo, title, subtitle and description over the chat dot
// pattern, with "Назад" and, for an editor, "Редактировать группу".
Item {
    id: header
    objectName: "group-info-header"
    required property GroupInfoScreenState groupState
    property real topInset: 0
    signal backRequested()
    signal editRequested()

    implicitHeight: 220 + topInset + (groupState.description !== "" ? 48 : 0)

    PatternBackground { anchors.fill: parent }
    CircleButton {
        objectName: "group-info-back"
        x: 12
        y: header.topInset + 8
        size: 40
        tooltip: "Назад"
        iconCodePoint: 0xE048
        onPressedAction: header.backRequested()
    }
    CircleButton {
        objectName: "group-info-edit"
        visible: header.groupState.hasDetails && header.groupState.canEdit
        x: header.width - width - 12
        y: header.topInset + 8
        size: 40
        tooltip: "Редактировать группу"
        iconCodePoint: 0xE1F9
        onPressedAction: header.editRequested()
    }
    ColumnLayout {
        x: 32
        y: header.topInset + 20
        width: header.width - 64
        spacing: 0
        Item {
            id: photo
            objectName: "group-info-photo"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 72
            implicitHeight: 72
            AuthenticatedAvatar {
                anchors.fill: parent
                size: 72
                address: header.groupState.avatarUrl
                displayName: header.groupState.avatarName
                fallbackColour: "#FF4F7BD9"
            }
            TapHandler {
                enabled: header.groupState.avatarUrl !== ""
                onTapped: header.groupState.openPhoto()
            }
            HoverHandler {
                cursorShape: header.groupState.avatarUrl !== "" ? Qt.PointingHandCursor
                                                                : Qt.ArrowCursor
            }
        }
        Text {
            objectName: "group-info-title"
            Layout.fillWidth: true
            Layout.topMargin: 12
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            textFormat: Text.PlainText
            text: header.groupState.title
            font.pixelSize: 20
            font.weight: 600
            color: Theme.colors.textPrimary
        }
        Text {
            objectName: "group-info-subtitle"
            visible: header.groupState.hasDetails
            Layout.fillWidth: true
            Layout.topMargin: 4
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            text: header.groupState.subtitle
            font.pixelSize: 13
            color: Theme.colors.textSecondary
        }
        Text {
            objectName: "group-info-description"
            visible: header.groupState.description !== ""
            Layout.fillWidth: true
            Layout.topMargin: 8
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            textFormat: Text.PlainText
            text: header.groupState.description
            font.pixelSize: 13
            lineHeight: 1.4
            color: Theme.colors.textSecondary
        }
    }
}
