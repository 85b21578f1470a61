import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// Opens a message's menu: at the pointer as the kit's action menu with the
// reaction strip as its first row, or, without a pointer position, as the
// overlay over the chat. A choice closes the menu before it runs.
Item {
    id: menu
    property ConversationActions actions: null
    property Item backdrop: null
    property string messageId
    property string pendingReaction
    readonly property bool opened: desktop.opened || overlayOpen
    property bool overlayOpen: false
    signal closed()

    // `position` in window coordinates, or undefined for the overlay;
    // `anchorOf` answers the message's rectangle in window coordinates.
    function open(id, position, anchorOf, subjectItem) {
        if (!actions)
            return false
        const offer = actions.menuFor(id)
        if (offer.entries === undefined) {
            closed()
            return false
        }
        messageId = id
        pendingReaction = ""
        if (position !== undefined)
            return openDesktop(offer, position)
        const rect = anchorOf ? anchorOf() : null
        if (!rect) {
            closed()
            return false
        }
        const page = overlayPage.createObject(T.Overlay.overlay, {
            anchorOf: anchorOf, anchor: rect, backdrop: menu.backdrop,
            subjectItem: subjectItem || null, own: offer.own,
            subjectInset: offer.own ? 0 : 40, entries: offer.entries,
            reactions: offer.reactions, chosen: offer.chosen
        })
        overlayOpen = page !== null
        return overlayOpen
    }
    function openDesktop(offer, position) {
        const id = messageId
        desktop.items = offer.entries.map(e => ({
            iconCodePoint: e.iconCodePoint, label: e.label, destructive: e.destructive,
            onChosen: () => menu.actions.choose(id, e.key)
        }))
        desktop.reactions = offer.reactions
        desktop.chosen = offer.chosen
        return desktop.showAt(position, false)
    }

    Component {
        id: overlayPage
        MessageMenuOverlay {
            onChosenEntry: key => menu.actions.choose(menu.messageId, key)
            onReacted: emoji => menu.actions.react(menu.messageId, emoji)
            onFinished: { menu.overlayOpen = false; menu.closed() }
        }
    }

    DesktopActionMenu {
        id: desktop
        objectName: "message-menu-desktop"
        // Kept inside the window, whichever side of the pointer that takes.
        margins: 8
        property var reactions: []
        property string chosen
        onFinished: {
            const emoji = menu.pendingReaction
            menu.pendingReaction = ""
            if (emoji !== "" && menu.actions)
                menu.actions.react(menu.messageId, emoji)
            menu.closed()
        }

        Item {
            objectName: "message-menu-desktop-reactions"
            visible: desktop.reactions.length > 0
            width: 288 + 8 + 16
            height: visible ? 44 : 0
            ReactionStrip {
                x: 8
                stripWidth: 288
                choices: desktop.reactions
                chosen: desktop.chosen
                onPicked: emoji => {
                    menu.pendingReaction = emoji
                    desktop.close()
                }
            }
        }
        Item {
            objectName: "message-menu-desktop-divider"
            visible: desktop.reactions.length > 0 && desktop.items.length > 0
            width: 1
            height: visible ? 16 : 0
            Rectangle {
                x: 4
                width: 288
                height: 1
                anchors.verticalCenter: parent.verticalCenter
                color: Theme.colors.border
            }
        }
    }
}
