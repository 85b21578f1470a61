import QtQuick
import Velmorix.Home
import Velmorix.Shell

// The home screen over the composition root's services. A file of its own so
// that the window loads the home screen's modules only once someone is in.
HomeScreen {
    store: AppState.chatList
    directory: AppState.directory
    auth: AppState.auth
    call: AppState.gazeboCall
    gazebos: AppState.gazebos
    gazeboInvitations: AppState.gazeboInvitations
    pushInbox: AppState.push
    chatInvites: AppState.chatInvites
    chats: AppState.chats
    chatStores: AppState.homeChatStores
    typing: AppState.typing
    profile: AppState.profile
    soundSettings: AppState.soundSettings
    userId: AppState.userId
    userName: AppState.userName
    onSignOutRequested: AppState.signOut()
}
