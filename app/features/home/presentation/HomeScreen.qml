import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Home
import Velmorix.Gazebos
import Velmorix.Messages
import Velmorix.Auth
import Velmorix.Chats

// The signed-in home: on a wide window the rail, the resizable sidebar with
// the section and the detail area; below 600 px the section's root over the
// bottom bar, and whatever is opened as a page that swipes away over it.
// Pages pushed above the home screen (the call page, dialogs) live on its
// one page stack.
Item {
    id: home
    property ChatListStore store: null
    property var directory: null
    property var auth: null
    property var call: null
    property var gazebos: null
    property var gazeboInvitations: null
    property var pushInbox: null
    property var chatInvites: null
    property var chats: null
    property var chatStores: null
    property string userName
    property string userId
    property var typing: null
    property var profile: null
    property var soundSettings: null
    readonly property bool ownerOrAdmin: screenState.ownerOrAdmin

    signal signOutRequested()

    // The panes of an open chat, its information and a message in its
    // context are read from their files when first shown, not with this
    // screen: the conversation's and the group's modules are then no part of
    // the compile that a returning user's start waits for. They are read
    // ahead on the loader thread once this screen has shown its first frame
    // (readAhead below).
    readonly property url openChatUrl: "qrc:/Velmorix/Home/OpenChat.qml"
    readonly property url groupInfoPaneUrl: "qrc:/Velmorix/Home/GroupInfoPane.qml"
    readonly property url directInfoPaneUrl: "qrc:/Velmorix/Home/DirectInfoPane.qml"
    readonly property url messageContextUrl: "qrc:/Velmorix/Messages/MessageContextScreen.qml"
    property var panesAhead: []

    function openChatProperties(chatId: string, extra: var): var {
        const properties = {
            screen: screenState,
            chatId: chatId,
            typing: home.typing,
            directory: home.directory,
            gazebos: home.gazebos,
            gazeboCall: home.call,
            gazeboInvitations: home.gazeboInvitations
        };
        for (const key in extra)
            properties[key] = extra[key];
        return properties;
    }

    FirstFrameGate {
        id: readAhead
        onPassedChanged: {
            if (passed && home.panesAhead.length === 0)
                home.panesAhead = [home.openChatUrl, home.groupInfoPaneUrl,
                                   home.directInfoPaneUrl, home.messageContextUrl].map(
                    url => Qt.createComponent(url, Component.Asynchronous));
        }
    }

    readonly property alias state: screenState
    readonly property alias listModel: rows
    readonly property alias threadsModel: threadRows
    readonly property alias pageStack: pages
    readonly property bool compact: screenState.isCompact(width)
    // The bar title of the detail area; empty while nothing is open.
    readonly property string detailTitle: screenState.pane === "archive" ? "Архив"
        : screenState.pane === "bots" ? "Боты"
        : screenState.openingContactTitle !== "" ? screenState.openingContactTitle
        : screenState.openChatTitle
    readonly property real sidebarMaximum: Math.max(220, Math.min(440, width - 58 - 320))
    readonly property real sidebarWidth: Math.max(220, Math.min(sidebarMaximum,
                                                                 screenState.sidebarWidth))
    // A compact page covers the section's root.
    readonly property bool pageOpen: {
        screenState.openChatTitle; screenState.pane; screenState.openingContactTitle;
        return screenState.pageOpen(home.compact);
    }
    readonly property string pageKey: {
        screenState.openChatTitle;
        return screenState.compactPageKey();
    }
    // What a compact information page uncovers: its chat, else the root.
    readonly property string backgroundKey: {
        screenState.openChatTitle; screenState.pane;
        return screenState.compactBackgroundKey();
    }
    readonly property bool bottomBarShown: compact && !pageOpen
    // Where the call card may start: below an open conversation's header,
    // and below the compact settings list's profile header (photo, name and
    // account menu, 244 px in SettingsPane), which it would otherwise cover.
    readonly property real miniCallTopInset: compact && !pageOpen
                                             && screenState.section === "settings" ? 244
                                             : detailTitle !== "" ? 58 : 0
    readonly property bool miniCallShown: {
        screenState.callShown; screenState.callPageOpen; screenState.section;
        return screenState.miniCallShown(home.compact);
    }

    objectName: "home-screen"

    HomeScreenState {
        id: screenState
        store: home.store
        directory: home.directory
        auth: home.auth
        call: home.call
        gazebos: home.gazebos
        pushInbox: home.pushInbox
        chatInvites: home.chatInvites
        chats: home.chats
        chatStores: home.chatStores
        availableWidth: home.width
        onActionFailed: text => Toasts.show(text, { tone: ToastTone.Failure })
        onToastRequested: (text, tone) => Toasts.show(text, { tone: tone })
        onPushedPagesCloseRequested: {
            for (const name in home.madePopups)
                home.madePopups[name].close();
            pages.clear();
        }
        onContextRequested: (chatId, messageId, dialog) => {
            if (dialog) {
                home.popup("contextDialog").show(chatId, messageId);
                return;
            }
            pages.push(contextPage, {
                chatId: chatId,
                messageId: messageId,
                showsSenders: screenState.openChatKind !== "direct"
            });
        }
        onCallPageRequested: pages.push(callPage)
        onCallSwitchAsked: (title, message, cancelLabel, confirmLabel) =>
            home.popup("switchDialog").ask(title, message, cancelLabel, confirmLabel)
    }
    HomeListModel {
        id: rows
        store: home.store
        directory: home.directory
        timelineTails: screenState.timelineTails
        currentUserId: screenState.currentUserId
        query: screenState.query
    }
    // The threads section's rows follow the store only once that section
    // has been shown.
    property bool threadsShown: false
    HomeListModel {
        id: threadRows
        store: home.threadsShown ? home.store : null
        currentUserId: screenState.currentUserId
        query: screenState.threadsQuery
        threadsOnly: true
        grouped: screenState.threadsGrouped
    }
    SwipeBackController {
        id: swipe
    }

    Connections {
        target: screenState
        enabled: !home.threadsShown
        function onSectionChanged() {
            home.threadsShown = screenState.section === "threads";
        }
    }

    // The wiring runs after the first frame; the state goes with the screen.
    Component.onCompleted: {
        home.threadsShown = screenState.section === "threads";
        Qt.callLater(screenState.start);
    }
    Component.onDestruction: screenState.dispose()

    // The back guard: a back request while a compact page is open slides the
    // page out instead of leaving the home route.
    function handleBack() {
        if (pages.depth > 0) {
            home.closePage();
            return true;
        }
        if (!home.pageOpen)
            return false;
        swipe.close();
        return true;
    }

    function showRowMenu(chatId, position) {
        const entries = screenState.rowMenuOf(chatId);
        const rowMenu = home.popup("rowMenu");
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
        home.popup("confirm").ask(entry.confirm.heading, entry.confirm.message, entry.confirm.confirmLabel,
                    () => screenState.runRowAction(entry.action, chatId));
    }

    Component {
        id: chatList
        ChatListPane {
            model: rows
            query: screenState.query
            chatsLoading: screenState.chatsLoading
            gazebos: screenState.gazebos
            selectedChatId: home.compact ? "" : screenState.openChatId
            showArchiveFooter: !home.compact
            archivedLabel: screenState.archivedLabel
            bottomInset: home.compact ? 68 : 0
            onQueryEdited: text => screenState.setCombinedQuery(text)
            onOpenChat: chatId => screenState.openChat(chatId)
            onOpenArchive: screenState.openArchive()
            onOpenContact: userId => screenState.openContact(userId)
            onRowMenuRequested: (chatId, position) => home.showRowMenu(chatId, position)
            onOpenThread: threadId => screenState.openThreadRow(threadId, "chats")
            onNewChat: screenState.newChat()
            messageHits: screenState.messageHits
            onOpenSearchResult: (chatId, messageId) =>
                screenState.openSearchResult(chatId, messageId)
            acceptsDrops: true
            onMessageDropped: (chatId, payload) => screenState.forwardDropped(chatId, payload)
        }
    }
    Component {
        id: threadsList
        ChatListPane {
            model: threadRows
            title: "Ветки"
            showNewChat: false
            threadsSection: true
            grouped: screenState.threadsGrouped
            emptyTitle: "Веток пока нет"
            emptyHint: screenState.howToBeginAThread()
            query: screenState.threadsQuery
            selectedChatId: home.compact ? "" : screenState.openChatId
            showArchiveFooter: false
            bottomInset: home.compact ? 68 : 0
            onQueryEdited: text => { screenState.threadsQuery = text; }
            onOpenThread: threadId => screenState.openThreadRow(threadId, "threads")
            onGroupingChanged: grouped => { screenState.threadsGrouped = grouped; }
        }
    }

    Component {
        id: detail
        Item {
            // The shown pane has a back action of its own.
            readonly property bool ownBack: directInfo.chatId !== "" || groupInfo.chatId !== ""
                || (conversation.count > 0 && conversation.itemAt(0) !== null
                    && conversation.itemAt(0).showsConversation)
            HomeEmptyPane {
                anchors.fill: parent
                visible: home.detailTitle === "" && screenState.pane === "conversation"
            }
            Loader {
                anchors.fill: parent
                active: screenState.openingContactTitle !== ""
                sourceComponent: OpeningDirectPane {
                    title: screenState.openingContactTitle
                }
            }
            Loader {
                anchors.fill: parent
                active: home.detailTitle !== "" && !conversation.active
                        && screenState.openingContactTitle === "" && directInfo.chatId === ""
                        && groupInfo.chatId === "" && screenState.pane !== "bots"
                        && screenState.pane !== "archive" && screenState.pane !== "newChat"
                sourceComponent: HomeDetailStandIn {
                    title: home.detailTitle
                }
            }
            Repeater {
                id: directInfo
                readonly property string chatId: screenState.pane === "directInfo"
                    && screenState.openChatKind === "direct" ? screenState.openChatId : ""
                model: chatId !== "" ? [chatId] : []
                Loader {
                    id: directPane
                    required property string modelData
                    width: directInfo.parent.width
                    height: directInfo.parent.height
                    Component.onCompleted: setSource(home.directInfoPaneUrl,
                                                     { screen: screenState, chatId: modelData })
                    Connections {
                        target: directPane.item
                        function onBack() { screenState.closePane(); }
                    }
                }
            }
            Repeater {
                id: groupInfo
                readonly property string chatId: screenState.pane === "groupInfo"
                    && screenState.openChatKind !== "" ? screenState.openChatId : ""
                model: chatId !== "" ? [chatId] : []
                Loader {
                    id: groupPane
                    required property string modelData
                    width: groupInfo.parent.width
                    height: groupInfo.parent.height
                    Component.onCompleted: setSource(home.groupInfoPaneUrl, {
                        screen: screenState,
                        chatId: modelData,
                        directory: home.directory
                    })
                    Connections {
                        target: groupPane.item
                        function onBack() { screenState.closePane(); }
                    }
                }
            }
            Loader {
                anchors.fill: parent
                active: screenState.pane === "bots"
                sourceComponent: BotsPane {
                    screen: screenState
                }
            }
            Loader {
                anchors.fill: parent
                active: screenState.pane === "archive"
                sourceComponent: ArchiveScreen {
                    id: archiveScreen
                    // The archive screen answers the return through a promise.
                    property var waiting: ({})
                    store: screenState.archive
                    closeAction: () => screenState.closePane()
                    unarchiveAction: chatId => new Promise(settle => {
                        waiting[screenState.startUnarchive(chatId)] = settle;
                    })
                    Connections {
                        target: screenState
                        function onUnarchiveAnswered(ticket, text) {
                            const settle = archiveScreen.waiting[ticket];
                            delete archiveScreen.waiting[ticket];
                            if (settle)
                                settle(text === "" ? undefined : text);
                        }
                    }
                }
            }
            Loader {
                anchors.fill: parent
                active: screenState.pane === "newChat"
                sourceComponent: NewChatScreen {
                    store: home.store
                    directory: home.directory
                    selfId: home.userId
                    createdAction: chatId => screenState.chatCreated(chatId)
                    closeAction: () => screenState.closePane()
                }
            }
            // One pane per open chat, made again when another chat opens.
            Repeater {
                id: conversation
                readonly property string chatId: screenState.pane === "conversation"
                    && screenState.openingContactTitle === ""
                    && screenState.openChatKind !== "" ? screenState.openChatId : ""
                readonly property bool active: chatId !== ""
                model: active ? [chatId] : []
                Loader {
                    id: chatPane
                    required property string modelData
                    readonly property bool showsConversation: item !== null
                                                              && item.showsConversation
                    width: conversation.parent.width
                    height: conversation.parent.height
                    Component.onCompleted: setSource(home.openChatUrl,
                        home.openChatProperties(modelData, { hasBack: home.compact }))
                    Binding {
                        target: chatPane.item
                        when: chatPane.item !== null
                        property: "hasBack"
                        value: home.compact
                    }
                    Connections {
                        target: chatPane.item
                        function onOpenInfo() { screenState.openChatInfo(); }
                        function onBack() { swipe.close(); }
                    }
                }
            }
        }
    }

    // The calls section: the gazebo list, and on a wide window the call
    // beside it.
    Component {
        id: wideGazeboList
        HomeGazeboListStandIn {
            gazebos: screenState.gazeboList
            selectedId: screenState.shownGazeboId
            showParticipantCount: true
            onSelect: gazeboId => screenState.switchDesktopGazeboById(gazeboId)
        }
    }
    Component {
        id: compactGazeboList
        HomeGazeboListStandIn {
            gazebos: screenState.gazeboList
            onSelect: gazeboId => screenState.joinGazeboById(gazeboId)
        }
    }
    Component {
        id: callPane
        Item {
            HomeEmptyPane {
                anchors.fill: parent
                visible: screenState.shownGazeboTitle === ""
                iconCodePoint: 0xE55A
                iconSize: 28
                text: "Выберите беседку слева, чтобы подключиться"
            }
            HomeCallStandIn {
                anchors.fill: parent
                visible: screenState.shownGazeboTitle !== ""
                title: screenState.shownGazeboTitle
                phase: screenState.callPhase
            }
        }
    }
    Component {
        id: callPage
        HomeCallStandIn {
            objectName: "gazebo-call-page"
            title: screenState.shownGazeboTitle
            phase: screenState.callPhase
            closable: true
            // Often the stack's only page, which pop() would keep.
            onClose: home.closePage()
            Component.onDestruction: screenState.callPageClosed()
        }
    }

    // Wide layout.
    Row {
        objectName: "home-shell-scaffold"
        visible: !home.compact
        anchors.fill: parent

        AppRail {
            height: parent.height
            selectedSection: screenState.section
            showBots: home.ownerOrAdmin
            sections: screenState.railSections(home.ownerOrAdmin)
            chatsUnread: screenState.chatsUnread
            chatsMentions: screenState.chatsMentions
            threadsUnread: screenState.threadsUnread
            threadsMentions: screenState.threadsMentions
            onSelect: section => screenState.selectSection(section, home.ownerOrAdmin)
            onOpenSettings: screenState.selectSection("settings", home.ownerOrAdmin)
        }

        ResizableSidebar {
            visible: screenState.section !== "bots"
            width: home.sidebarWidth
            height: parent.height
            maximumWidth: home.sidebarMaximum
            onResized: width => screenState.resizeSidebar(width, home.width)
            Loader {
                anchors.fill: parent
                active: !home.compact && screenState.section !== "settings"
                sourceComponent: screenState.section === "calls" ? wideGazeboList
                               : screenState.section === "threads" ? threadsList : chatList
            }
            Loader {
                anchors.fill: parent
                active: !home.compact && screenState.section === "settings"
                sourceComponent: SettingsPane {
                    auth: home.auth
                    profile: home.profile
                    desktop: true
                    selectedSection: screenState.settingsSection
                    onSectionSelected: section => screenState.selectSettingsSection(section)
                    onWorkspacesRequested: home.openWorkspaces()
                    onSignOutRequested: home.signOutRequested()
                }
            }
        }

        Loader {
            width: home.width - x
            height: parent.height
            active: !home.compact
            sourceComponent: screenState.section === "calls" ? callPane
                           : screenState.section === "settings" ? sectionSlot : detail
        }
    }

    // Settings: the chosen section beside the overview.
    Component {
        id: sectionSlot
        SettingsDetail {
            section: screenState.settingsSection
            auth: home.auth
            soundSettings: home.soundSettings
        }
    }

    // Compact layout: the section's root over the bottom bar, or a page that
    // uncovers that root while it is swiped away.
    Item {
        objectName: "home-compact"
        anchors.fill: parent
        visible: home.compact

        Loader {
            anchors.fill: parent
            active: home.compact && !home.pageOpen
            sourceComponent: compactRoot
        }
        Repeater {
            model: home.compact && home.pageOpen ? [home.pageKey] : []
            delegate: SwipeBack {
                required property string modelData
                objectName: modelData
                width: home.width
                height: home.height
                controller: swipe
                page: compactBody
                beneath: home.backgroundKey !== "" ? compactBackground : compactRoot
                onClosed: screenState.closeCompactPage()
            }
        }
    }
    Component {
        id: compactRoot
        Item {
            Loader {
                anchors.fill: parent
                sourceComponent: screenState.section === "calls" ? compactGazeboList
                               : screenState.section === "settings" ? compactSettings
                               : screenState.section === "threads" ? threadsList : chatList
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
    // The chat behind its information page, keyed apart from the chat's
    // own page; it shares the chat's composer, mentions and stores.
    Component {
        id: compactBackground
        Item {
            Repeater {
                id: behind
                model: home.backgroundKey !== "" ? [home.backgroundKey] : []
                Loader {
                    id: behindPane
                    required property string modelData
                    width: behind.parent.width
                    height: behind.parent.height
                    Component.onCompleted: setSource(home.openChatUrl, home.openChatProperties(
                        modelData.slice("background-".length), {
                            hasBack: true,
                            behindPage: true
                        }))
                    // Keyed apart from the chat's own page: set over the
                    // pane's own name, which a starting value would not replace.
                    onLoaded: item.objectName = modelData
                    Connections {
                        target: behindPane.item
                        function onBack() { screenState.clearOpenChat(); }
                    }
                }
            }
        }
    }
    Component {
        id: compactSettings
        SettingsPane {
            auth: home.auth
            profile: home.profile
            onPageRequested: section => home.openSettingsPage(section)
            onWorkspacesRequested: home.openWorkspaces()
            onSignOutRequested: home.signOutRequested()
        }
    }
    // The compact settings sections as pages over the home screen.
    function openSettingsPage(section) {
        if (section === "profile")
            RootPages.push("qrc:/Velmorix/Shell/ProfilePage.qml", {}, {});
        else if (section === "members")
            RootPages.push("qrc:/Velmorix/Shell/WorkspaceMembersPage.qml", {}, {});
        else if (section === "password")
            pages.push(passwordPage);
        else if (section === "notifications")
            pages.push(notificationsPage);
    }
    // The top page goes; StackView keeps its last page on pop().
    function closePage() {
        if (pages.depth > 1)
            pages.pop();
        else
            pages.clear();
    }
    function openWorkspaces() {
        RootPages.push("qrc:/Velmorix/Shell/WorkspaceSwitcherPage.qml", {}, {});
    }
    Component {
        id: passwordPage
        ChangePasswordScreen {
            auth: home.auth
            onCloseRequested: home.closePage()
        }
    }
    Component {
        id: notificationsPage
        NotificationsPage {
            soundSettings: home.soundSettings
            onClose: home.closePage()
        }
    }
    // A message the open chat cannot show, read in its context.
    Component {
        id: contextPage
        Loader {
            id: contextPageLoader
            property string chatId
            property string messageId
            property bool showsSenders: true
            focus: true
            Component.onCompleted: setSource(home.messageContextUrl, {
                chatId: chatId,
                messageId: messageId,
                showsSenders: showsSenders,
                selfId: screenState.currentUserId,
                directory: home.directory
            })
            Binding {
                target: contextPageLoader.item
                when: contextPageLoader.item !== null
                property: "selfId"
                value: screenState.currentUserId
            }
            Connections {
                target: contextPageLoader.item
                function onCloseRequested() { home.closePage(); }
            }
        }
    }
    // A search hit in a chat the list does not hold. The screen owns its
    // context store and disposes it when the dialog closes.
    Component {
        id: contextDialogComponent
        Popup {
            id: contextDialog
            property string chatId
            property string messageId
            function show(chatId, messageId) {
                close();
                contextDialog.chatId = chatId;
                contextDialog.messageId = messageId;
                open();
            }
            objectName: "message-context-dialog"
            parent: T.Overlay.overlay
            x: 24
            y: 24
            width: home.width - 48
            height: home.height - 48
            padding: 0
            modal: true
            background: Item { InputShield {} }
            contentItem: Loader {
                id: contextDialogLoader
                readonly property bool wanted: contextDialog.opened || contextDialog.visible
                onWantedChanged: {
                    if (wanted)
                        setSource(home.messageContextUrl, {
                            chatId: contextDialog.chatId,
                            messageId: contextDialog.messageId,
                            selfId: screenState.currentUserId,
                            directory: home.directory,
                            showsSenders: true
                        });
                    else
                        source = "";
                }
                // Shown again while still open, it follows the new message.
                Binding {
                    target: contextDialogLoader.item
                    when: contextDialogLoader.item !== null
                    property: "chatId"
                    value: contextDialog.chatId
                }
                Binding {
                    target: contextDialogLoader.item
                    when: contextDialogLoader.item !== null
                    property: "messageId"
                    value: contextDialog.messageId
                }
                Connections {
                    target: contextDialogLoader.item
                    function onCloseRequested() { contextDialog.close(); }
                }
            }
        }
    }

    Component {
        id: compactBody
        Item {
            Loader { id: compactDetail; anchors.fill: parent; sourceComponent: detail }
            CircleButton {
                objectName: "compact-back"
                // The information screens bring their own; over a
                // conversation the view's back action and the swipe go back.
                visible: !(compactDetail.item && compactDetail.item.ownBack)
                x: 8
                y: 9
                tooltip: "Назад"
                iconCodePoint: 0xE048
                onPressedAction: swipe.close()
            }
        }
    }

    // The running call's card, above the bottom bar while it shows.
    HomeMiniCallStandIn {
        visible: home.miniCallShown
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: home.height - height - 16 - (home.bottomBarShown ? 68 : 0)
        title: screenState.shownGazeboTitle
        onOpen: screenState.openActiveCall()
    }

    // A page is all the person can touch: clicks, wheel and hover on its
    // empty parts must not reach the screen hidden beneath it.
    InputShield {
        objectName: "home-page-blocker"
        z: 2
        visible: pages.visible
    }
    StackView {
        id: pages
        objectName: "home-page-stack"
        anchors.fill: parent
        visible: depth > 0
        z: 2
    }

    // Menus and dialogs are made the first time they are wanted, then kept.
    property var madePopups: ({})
    function popup(name) {
        if (!madePopups[name]) {
            const component = name === "rowMenu" ? rowMenuComponent
                            : name === "confirm" ? confirmComponent
                            : name === "switchDialog" ? switchDialogComponent
                            : contextDialogComponent;
            madePopups[name] = component.createObject(home);
        }
        return madePopups[name];
    }
    Component {
        id: rowMenuComponent
        DesktopActionMenu {
            objectName: "chat-row-menu"
        }
    }
    Component {
        id: confirmComponent
        ChatActionConfirm {}
    }
    Component {
        id: switchDialogComponent
        GazeboCallSwitchDialog {
            onAnswer: confirmed => screenState.answerCallSwitch(confirmed)
        }
    }
}
