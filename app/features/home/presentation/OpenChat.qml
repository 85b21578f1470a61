import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Home
import Velmorix.Messages

// The selected chat: the conversation view over the chat's stores, which the
// home screen keeps; the pane owns only the draft synchroniser and what it
// reads about the chat.
Item {
    id: pane

    required property HomeScreenState screen
    required property string chatId
    property var typing: null
    property var directory: null
    // For summary notices and gazebo invitation cards in the transcript.
    property var gazebos: null
    property var gazeboCall: null
    property var gazeboInvitations: null
    // The compact page's back action; none on the wide layout.
    property bool hasBack: false
    // The chat drawn behind its compact information page: it shares the
    // chat's objects but neither jumps, opens threads nor opens information.
    property bool behindPage: false

    signal openInfo()
    signal back()

    readonly property alias state: openChat
    readonly property bool showsConversation: openChat.timeline !== null

    objectName: "open-chat-" + chatId

    OpenChatState {
        id: openChat
        home: pane.screen
        chatId: pane.chatId
        onToastRequested: (text, tone) => Toasts.show(text, { tone: tone })
        onThreadCommandFailed: text => Toasts.show(text, { tone: ToastTone.Failure })
        onForwardDialogRequested: store =>
            forwardDialog.ask(store, pane.screen.store, sent => openChat.answerForward(sent === true))
    }
    ForwardDialog { id: forwardDialog }
    Component.onCompleted: openChat.start()
    Component.onDestruction: openChat.dispose()

    // Without a timeline (its services are not there yet), and while the
    // conversation view is being made, the chat's title bar over the
    // pattern; the title opens the information.
    HomeDetailStandIn {
        anchors.fill: parent
        visible: openChat.timeline === null || conversation.item === null
        title: openChat.chatTitle
        onTitleClicked: {
            if (!pane.behindPage)
                pane.openInfo();
        }
    }
    Connections {
        target: openChat
        function onThreadStartSettled() {
            if (conversation.item)
                conversation.item.messageActions.threadStartSettled()
        }
    }
    // The view and its first rows are made a slice per frame: made at once,
    // opening a chat would hold the window still for several frames. The
    // Loader puts the view in the scene as soon as its root exists, so it
    // stays hidden until whole: a half-made view showed a bare "Начало
    // переписки" and empty bubbles where the title bar stands in.
    Loader {
        id: conversation
        objectName: "open-chat-conversation"
        anchors.fill: parent
        active: openChat.timeline !== null
        asynchronous: true
        visible: item !== null
        onLoaded: item.focusOpenSearch()
        sourceComponent: ConversationView {
            chatId: pane.chatId
            chatKind: openChat.chatKind
            chatAccessType: openChat.chatAccessType
            chatTitle: openChat.chatTitle
            timeline: openChat.timeline
            uploads: openChat.uploads
            composer: openChat.composer
            mentions: pane.screen.mentionDraftFor(pane.chatId)
            chatList: pane.screen.store
            gazebos: pane.gazebos
            gazeboCall: pane.gazeboCall
            gazeboInvitations: pane.gazeboInvitations
            typing: pane.typing
            directory: pane.directory
            selfId: openChat.selfId
            canModerate: openChat.moderator
            canPin: openChat.canPin
            jumpToMessageId: pane.behindPage ? "" : pane.screen.revealMessageId
            // The information pane's search: the view opens it once it shows.
            openSearch: !pane.behindPage && pane.screen.openChatSearch
            findKey: !pane.behindPage
            hasBack: pane.hasBack
            threadHost: openChat.isThread ? openChat : null
            actions: QtObject {
                function jumpHandled() {
                    if (!pane.behindPage)
                        pane.screen.revealDone();
                }
                function openInfo() {
                    if (!pane.behindPage)
                        pane.openInfo();
                }
                function back() {
                    if (pane.hasBack)
                        pane.back();
                }
                function forwardMany(ids) { openChat.forwardMessages(ids); }
                function openContext(id) { pane.screen.openContext(pane.chatId, id); }
                function searchOpened() {
                    if (!pane.behindPage)
                        pane.screen.chatSearchOpened();
                }
                // The composer's sends keep the server draft in step.
                function sending(clientId, text, replyToId) {
                    openChat.draftSending(clientId, text, replyToId || "");
                }
                function sent(clientId) { openChat.draftSent(clientId); }
                function sendFailed(clientId) { openChat.draftSendFailed(clientId); }
                function retried(clientId) { openChat.draftRetried(clientId); }
                function openThread(threadId) {
                    if (!pane.behindPage)
                        pane.screen.openThread(threadId);
                }
                // The header's gazebo button: the call switch asks first.
                function joinGazebo(gazeboId) {
                    if (!pane.behindPage)
                        pane.screen.joinGazeboFromChatById(gazeboId);
                }
                // Answers true: the pane reports the end through threadStartSettled.
                function startThread(messageId, title) {
                    if (pane.behindPage)
                        return false;
                    openChat.startThread(messageId, title);
                    return true;
                }
            }
        }
    }
}
