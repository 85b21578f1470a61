import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Users
import Velmorix.Chats
import Velmorix.Home

// The information of a direct chat: the contact screen over the pane's
// state, which finds the person and runs mute, archive and delete.
Item {
    id: pane

    required property HomeScreenState screen
    required property string chatId

    signal back()

    readonly property alias state: info

    objectName: "direct-info-" + chatId

    DirectInfoPaneState {
        id: info
        home: pane.screen
        chatId: pane.chatId
        // The screen's actions answer a promise; the pane settles it by
        // ticket.
        property var waiting: ({})
        onActionAnswered: (ticket, text) => {
            const settle = waiting[ticket];
            delete waiting[ticket];
            if (settle)
                settle(text === "" ? undefined : text);
        }
        function answerLater(ticket) {
            return new Promise(settle => { waiting[ticket] = settle; });
        }
    }
    Component.onCompleted: info.start()
    Component.onDestruction: info.dispose()

    // Nothing until the catalogue is made.
    Loader {
        anchors.fill: parent
        active: info.attachments !== null
        sourceComponent: DirectChatInfoScreen {
            chatId: pane.chatId
            chatTitle: info.chatTitle
            chatAvatarUrl: info.chatAvatarUrl
            counterpart: info.counterpartRow
            muted: info.muted
            profileLoading: info.loading
            profileGone: info.contactGone
            profileError: info.error
            attachments: info.attachments
            retryAction: () => info.retry()
            muteAction: () => info.toggleMute()
            searchAction: () => pane.screen.searchThisChat()
            showInChatAction: messageId => pane.screen.openMessage(pane.chatId, messageId)
            archiveAction: () => info.answerLater(info.startArchive())
            deleteAction: () => info.answerLater(info.startDelete())
            onCloseRequested: pane.back()
        }
    }
}
