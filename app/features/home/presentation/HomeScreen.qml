import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Home

// The signed-in home: on a wide window the rail, the resizable sidebar with
// the chat list and the detail area; below 600 px the list or the open chat
// fills the window.
Item {
    id: home
    property ChatListStore store: null
    property var directory: null
    property var auth: null
    property string userName
    readonly property bool ownerOrAdmin: screenState.ownerOrAdmin

    signal signOutRequested()

    readonly property alias state: screenState
    readonly property alias listModel: rows
    readonly property bool compact: screenState.isCompact(width)
    // The bar title of the detail area; empty while nothing is open.
    readonly property string detailTitle: screenState.pane === "archive" ? "Архив"
        : screenState.openingContactTitle !== "" ? screenState.openingContactTitle
        : screenState.openChatTitle
    readonly property real sidebarMaximum: Math.max(220, Math.min(440, width - 58 - 320))
    readonly property real sidebarWidth: Math.max(220, Math.min(sidebarMaximum,
                                                                 screenState.sidebarWidth))

    objectName: "home-screen"

    HomeScreenState {
        id: screenState
        store: home.store
        directory: home.directory
        auth: home.auth
        onActionFailed: text => Toasts.show(text, { tone: ToastTone.Failure })
    }
    HomeListModel {
        id: rows
        store: home.store
        directory: home.directory
        currentUserId: screenState.currentUserId
        query: screenState.query
    }

    function showRowMenu(chatId, position) {
        const entries = screenState.rowMenuOf(chatId);
        rowMenu.items = entries.map(entry => ({
            iconCodePoint: entry.iconCodePoint,
            label: entry.label,
            destructive: entry.destructive,
            onChosen: () => home.runRowAction(entry, chatId)
        }));
        rowMenu.showAt(position, false);
    }

    function runRowAction(entry, chatId) {
        if (!entry.confirm) {
            screenState.runRowAction(entry.action, chatId);
            return;
        }
        confirm.ask(entry.confirm.heading, entry.confirm.message, entry.confirm.confirmLabel,
                    () => screenState.runRowAction(entry.action, chatId));
    }

    Component {
        id: chatList
        ChatListPane {
            model: rows
            query: screenState.query
            selectedChatId: home.compact ? "" : screenState.openChatId
            showArchiveFooter: !home.compact
            bottomInset: home.compact ? 68 : 0
            onQueryEdited: text => screenState.setCombinedQuery(text)
            onOpenChat: chatId => screenState.openChat(chatId)
            onOpenArchive: screenState.openArchive()
            onOpenContact: userId => screenState.openContact(userId)
            onRowMenuRequested: (chatId, position) => home.showRowMenu(chatId, position)
            // New chat and message hits join here with their screens.
        }
    }

    Component {
        id: detail
        Item {
            HomeEmptyPane {
                anchors.fill: parent
                visible: home.detailTitle === ""
            }
            HomeDetailStandIn {
                anchors.fill: parent
                visible: home.detailTitle !== ""
                title: home.detailTitle
            }
        }
    }

    // Wide layout.
    Row {
        objectName: "home-wide"
        visible: !home.compact
        anchors.fill: parent

        AppRail {
            height: parent.height
            selectedSection: screenState.section
            showBots: home.ownerOrAdmin
            sections: screenState.railSections(home.ownerOrAdmin)
            chatsUnread: screenState.chatsUnread
            chatsMentions: screenState.chatsMentions
            // Thread sums join here with the followed threads of the store.
            onSelect: section => screenState.selectSection(section, home.ownerOrAdmin)
            onOpenSettings: screenState.selectSection("settings", home.ownerOrAdmin)
        }

        ResizableSidebar {
            visible: screenState.section === "chats" || screenState.section === "settings"
            width: home.sidebarWidth
            height: parent.height
            maximumWidth: home.sidebarMaximum
            onResized: width => screenState.resizeSidebar(width, home.width)
            Loader {
                anchors.fill: parent
                active: !home.compact && screenState.section === "chats"
                sourceComponent: chatList
            }
            HomeSettingsStandIn {
                anchors.fill: parent
                visible: screenState.section === "settings"
                userName: home.userName
                onSignOut: home.signOutRequested()
            }
        }

        Loader {
            width: home.width - x
            height: parent.height
            active: !home.compact
            sourceComponent: screenState.section === "chats" ? detail : sectionSlot
        }
    }

    // Threads, gazebos and bots arrive with their sections; settings shows
    // the account entry in the sidebar.
    Component {
        id: sectionSlot
        HomeEmptyPane {
            iconCodePoint: screenState.section === "calls" ? 0xE55A : 0xE565
            text: screenState.section === "calls" ? "Выберите беседку слева, чтобы подключиться"
                                                  : "Выберите, кому хотели бы написать"
        }
    }

    // Compact layout: the section's root over the bottom bar, or the open
    // chat as a page of its own.
    Loader {
        objectName: "home-compact"
        anchors.fill: parent
        active: home.compact
        sourceComponent: home.detailTitle !== "" ? compactChat : compactRoot
    }
    Component {
        id: compactRoot
        Item {
            Loader {
                anchors.fill: parent
                sourceComponent: screenState.section === "chats" ? chatList
                               : screenState.section === "settings" ? compactSettings : sectionSlot
            }
            AppBottomBar {
                anchors.bottom: parent.bottom
                width: parent.width
                tabs: screenState.bottomTabs()
                selectedSection: screenState.section
                onSelect: section => screenState.selectSection(section, home.ownerOrAdmin)
            }
        }
    }
    Component {
        id: compactSettings
        HomeSettingsStandIn {
            userName: home.userName
            onSignOut: home.signOutRequested()
        }
    }
    Component {
        id: compactChat
        Item {
            Loader { anchors.fill: parent; sourceComponent: detail }
            CircleButton {
                objectName: "compact-back"
                x: 8
                y: 9
                tooltip: "Назад"
                iconCodePoint: 0xE048
                onPressedAction: screenState.closeChat()
            }
        }
    }

    DesktopActionMenu {
        id: rowMenu
        objectName: "chat-row-menu"
    }
    ChatActionConfirm {
        id: confirm
    }
}
