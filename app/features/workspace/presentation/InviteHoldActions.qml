import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Workspace

// What a live invitation offers on a long press or a right click: share
// its kept link, send the e-mail again, revoke it. `chosen(value)` with
// "share", "resend" or "revoke".
ColumnLayout {
    id: actions
    // Any invitations state with titleOf, linkOf, canResend and canWrite.
    required property QtObject invites
    required property string inviteId
    signal chosen(string value)

    spacing: 10
    Text {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
        text: actions.inviteId !== "" ? actions.invites.titleOf(actions.inviteId) : ""
        font.pixelSize: 13
        color: Theme.colors.textMuted
    }
    FlatButton {
        objectName: "hold-share-" + actions.inviteId
        visible: actions.inviteId !== "" && actions.invites.linkOf(actions.inviteId) !== ""
        Layout.fillWidth: true
        implicitHeight: 44
        label: "Поделиться"
        onPressedAction: actions.chosen("share")
    }
    Item {
        objectName: "hold-resend-" + actions.inviteId
        visible: actions.inviteId !== "" && actions.invites.canResend(actions.inviteId)
        Layout.fillWidth: true
        implicitHeight: 44
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: "transparent"
            border.color: Theme.colors.borderStrong
        }
        Text {
            anchors.centerIn: parent
            text: "Отправить письмо ещё раз"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.colors.textPrimary
        }
        TapHandler { onTapped: actions.chosen("resend") }
    }
    Item {
        objectName: "hold-revoke-" + actions.inviteId
        visible: actions.invites.canWrite
        Layout.fillWidth: true
        implicitHeight: 40
        Row {
            anchors.centerIn: parent
            spacing: 8
            LucideIcon {
                anchors.verticalCenter: parent.verticalCenter
                codePoint: 0xE18E
                size: 16
                color: Theme.colors.danger
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Отозвать"
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.colors.danger
            }
        }
        TapHandler { onTapped: actions.chosen("revoke") }
    }
}
