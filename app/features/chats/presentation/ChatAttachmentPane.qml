import QtQuick
import Velmorix.Chats

// One category of a chat's attachment catalogue.
Item {
    id: pane
    property ChatAttachmentStore store
    property string category: "media"
    property var showInChatAction: null
}
