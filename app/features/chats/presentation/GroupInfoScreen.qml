import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Users
import Velmorix.Chats

// The information screen of one group: header, round actions and the tabs
// "Беседка", "Участники", "Ветки", "Медиа", "Файлы". The pane that hosts it
// owns the stores and the chat-list actions and hands them in.
Rectangle {
    id: screen
    objectName: "group-info-screen"
    property GroupStore store
    property ChatAttachmentStore attachments
    property UserDirectoryStore directory
    property bool muted: false
    property var toggleMuteAction: null
    property var searchAction: null
    property var backAction: null
    // Answer nothing, a text, or a promise; the caller reports and closes.
    property var leaveAction: null
    property var deleteAction: null
    property var openMessageAction: null
    property var openThreadAction: null
    property var createThreads: null
    // An AvatarUploaderHandle for the group's picture, when uploads are in scope.
    property QtObject avatarUploader: null
    property real topInset: 0
    readonly property alias groupState: info

    color: Theme.colors.background

    GroupInfoScreenState {
        id: info
        store: screen.store
        directory: screen.directory
        openThreadAction: screen.openThreadAction
        createThreads: screen.createThreads
        leaveAction: screen.leaveAction
        deleteAction: screen.deleteAction
        onConfirmRequested: (options) => confirm.ask(options, function(yes) { info.answer(yes); })
        onAddRequested: (dialog, guestInvites) => addDialog.showWith(dialog, guestInvites, info.guestsReadable, info.guestsInvitable)
    }
    DangerConfirm { id: confirm; context: screen }
    UserProfileCard { id: profileCard; directory: screen.directory }
    AddMembersDialog {
        id: addDialog
        onFinished: (add) => info.finishAdd(add)
    }
    EditChannelDialog {
        id: editDialog
        uploader: screen.avatarUploader
        onSaved: (title, description, picture, removed) => info.saveEdit(title, description, picture, removed)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        GroupInfoHeader {
            Layout.fillWidth: true
            groupState: info
            topInset: screen.topInset
            onBackRequested: if (screen.backAction) screen.backAction()
            onEditRequested: editDialog.showWith(info.title, info.description, info.avatarUrl)
        }

        // Load failure, even over details from an earlier load.
        ColumnLayout {
            objectName: "group-info-failed"
            visible: info.body === "failed"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12
            Item { Layout.fillHeight: true }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: info.failureText
                font.pixelSize: 14
                color: Theme.colors.textSecondary
            }
            FlatButton {
                objectName: "group-info-retry"
                Layout.alignment: Qt.AlignHCenter
                label: "Повторить"
                onPressedAction: info.retry()
            }
            Item { Layout.fillHeight: true }
        }

        Item {
            visible: info.body === "loading"
            Layout.fillWidth: true
            Layout.fillHeight: true
            ProgressRing {
                objectName: "group-info-loading"
                anchors.centerIn: parent
                width: 20
                height: 20
                strokeWidth: 2
                color: Theme.colors.accent
            }
        }

        GroupInfoBody {
            visible: info.body === "ready"
            Layout.fillWidth: true
            Layout.fillHeight: true
            groupState: info
            attachments: screen.attachments
            muted: screen.muted
            toggleMuteAction: screen.toggleMuteAction
            searchAction: screen.searchAction
            openMessageAction: screen.openMessageAction
            onOpenProfile: (userId) => profileCard.show(info.userRow(userId), userId, null)
        }
    }
}
