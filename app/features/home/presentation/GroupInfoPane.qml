import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats
import Velmorix.Home

// The information of a group or channel: the group screen over the stores
// the pane makes and owns; leaving, deleting or losing the group closes it.
Item {
    id: pane

    required property HomeScreenState screen
    required property string chatId
    property var directory: null

    signal back()

    readonly property alias state: info

    objectName: "info-" + chatId

    GroupInfoPaneState {
        id: info
        home: pane.screen
        chatId: pane.chatId
    }
    Component.onCompleted: info.start()
    Component.onDestruction: info.dispose()

    // Nothing until the group store is made.
    Loader {
        anchors.fill: parent
        active: info.store !== null
        sourceComponent: GroupInfoScreen {
            store: info.store
            attachments: info.attachments
            directory: pane.directory
            muted: info.muted
            toggleMuteAction: () => info.toggleMute()
            searchAction: () => pane.screen.searchThisChat()
            backAction: () => pane.back()
            leaveAction: () => info.leave()
            deleteAction: () => info.deleteGroup()
            openMessageAction: messageId => pane.screen.openMessage(pane.chatId, messageId)
            openThreadAction: threadId => pane.screen.openThread(threadId)
            createThreads: () => info.createThreads()
            createGuestInvites: () => info.createGuestInvites()
            avatarUploader: info.avatarUploader
            bots: info.botsValue
        }
    }
}
