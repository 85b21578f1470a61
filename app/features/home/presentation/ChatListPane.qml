import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Home
import Velmorix.Messages

// The list column of the chats section: the title bar with "Новый чат", one
// search field for chats and people, the rows, and the archive footer.
Rectangle {
    id: pane
    property HomeListModel model: null
    property string query
    property string selectedChatId
    property bool chatsLoading: false
    // The gazebo store, for the people in each chat's gazebo.
    property QtObject gazebos: null
    property bool contactsLoading: false
    property bool contactsSearching: false
    property bool showArchiveFooter: true
    property string archivedLabel
    // Room under the last row for the compact bottom bar.
    property real bottomInset: 0
    property string title: "Чаты"
    property bool showNewChat: true
    // The threads section: the order toggle, and its own empty texts.
    property bool threadsSection: false
    property bool grouped: false
    property string emptyTitle
    property string emptyHint
    readonly property string searchText: query.trim().toLowerCase()
    // The message hits of the search (`HomeMessageHits`), or none.
    property var messageHits: null
    readonly property bool messageSectionShown: !threadsSection && searchText.length > 0
        && messageHits !== null && messageHits.shown
    // Rows take messages dragged out of a conversation.
    property bool acceptsDrops: false

    signal queryEdited(string text)
    signal newChat()
    signal openChat(string chatId)
    signal openContact(string userId)
    signal openArchive()
    // `position` in the overlay's coordinates.
    signal rowMenuRequested(string chatId, point position)
    signal openThread(string threadId)
    signal groupingChanged(bool grouped)
    signal openSearchResult(string chatId, string messageId)
    // A dragged message was dropped on a chat row; see ChatListRow.
    signal messageDropped(string chatId, string payload)

    objectName: threadsSection ? "threads-section" : "chat-list-pane"
    color: Theme.colors.background

    AppNavBar {
        id: bar
        objectName: "chat-list-bar"
        width: parent.width
        title: pane.title
        centeredTitle: true
        trailingIsIcon: true
        trailing: !pane.showNewChat ? null : newChatButton
    }
    Component {
        id: newChatButton
        CircleButton {
            objectName: "new-chat-button"
            tooltip: "Новый чат"
            iconCodePoint: 0xE172
            size: 40
            onPressedAction: pane.newChat()
        }
    }

    // The search row folds away as the list scrolls (56 px of scrolling
    // close it), and stays open while a query is typed.
    readonly property real collapseOffset: Math.max(0, Math.min(56, list.contentY + list.topMargin))
    readonly property real collapsed: searchText.length > 0 ? 0 : collapseOffset / 56
    readonly property real shown: 1 - collapsed

    Item {
        id: searchRow
        objectName: "chat-list-search-row"
        anchors.top: bar.bottom
        width: parent.width
        height: 56 * pane.shown
        clip: true
        z: 1
        Scale {
            id: searchFold
            origin.x: search.width / 2
            yScale: 0.72 + 0.28 * pane.shown
        }
        SearchField {
            id: search
            objectName: "chat-list-search"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            enabled: pane.collapsed <= 0.8
            contentOpacity: Math.max(0, Math.min(1, (pane.shown - 0.5) * 2))
            // Only while the row folds: an identity scale still keeps the
            // scene graph from merging the field's shapes and text with
            // their neighbours, which costs programs of their own.
            transform: pane.shown < 1 ? [searchFold] : []
            query: pane.query
            placeholder: "Поиск"
            onQueryEdited: text => pane.queryEdited(text)
        }
    }

    // The threads' order sits under the search row and folds up with it.
    Rectangle {
        id: orderBar
        visible: pane.threadsSection
        anchors.top: searchRow.bottom
        width: parent.width
        height: 48
        color: pane.color
        z: 1
        // Taps on the bar stay off the rows scrolled beneath it.
        MouseArea { anchors.fill: parent }
        ThreadsOrderToggle {
            objectName: "threads-order"
            width: parent.width
            grouped: pane.grouped
            onChanged: grouped => pane.groupingChanged(grouped)
        }
    }

    ListView {
        id: list
        objectName: "chat-list"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.visible ? footer.top : parent.bottom
        clip: true
        reuseItems: true
        topMargin: pane.threadsSection ? 56 + 48 : 56
        // However short the list, it scrolls far enough to fold the search row.
        bottomMargin: pane.bottomInset + 56 + Math.max(0, height - topMargin - contentHeight)
        boundsBehavior: Flickable.StopAtBounds
        model: pane.model
        delegate: Item {
            id: slot
            required property var model
            required property string entryKind
            required property string entryId
            width: ListView.view.width
            height: loader.item ? loader.item.height : 0
            Loader {
                id: loader
                width: parent.width
                sourceComponent: slot.entryKind === "contact" ? contactRow
                               : slot.entryKind === "group" ? groupHeader : chatRow
            }
            Component {
                id: chatRow
                ChatListRow {
                    entry: slot.model
                    gazebos: pane.gazebos
                    selected: slot.entryId === pane.selectedChatId
                    acceptsDrops: pane.acceptsDrops
                    onMessageDropped: payload => pane.messageDropped(slot.entryId, payload)
                    onOpened: slot.entryKind === "thread" ? pane.openThread(slot.entryId)
                                                          : pane.openChat(slot.entryId)
                    onMenuRequested: position => {
                        if (slot.entryKind !== "thread")
                            pane.rowMenuRequested(slot.entryId,
                                                  mapToItem(T.Overlay.overlay, position));
                    }
                }
            }
            Component {
                id: groupHeader
                ThreadGroupHeader { entry: slot.model }
            }
            Component {
                id: contactRow
                ContactRow {
                    entry: slot.model
                    onOpened: pane.openContact(slot.entryId)
                }
            }
        }
        footer: messageSection
        // Within 200 px of the end the next page of hits is asked for; the
        // store ignores repeats while a page loads.
        onContentYChanged: {
            const hits = pane.messageHits;
            if (!pane.messageSectionShown || !hits.hasMore)
                return;
            const after = originY + contentHeight + bottomMargin - contentY - height;
            if (after < 200)
                hits.loadMore();
        }
        visible: count > 0 || pane.messageSectionShown
    }

    Component {
        id: messageSection
        Column {
            objectName: "message-hits"
            width: ListView.view ? ListView.view.width : 0
            visible: pane.messageSectionShown
            height: visible ? implicitHeight : 0
            readonly property var hits: pane.messageHits
            readonly property var rows: hits ? hits.hits : []
            readonly property string failure: hits ? hits.failure : ""
            readonly property bool busy: hits ? hits.busy : false
            Text {
                objectName: "message-hits-title"
                leftPadding: 10
                topPadding: 14
                rightPadding: 10
                bottomPadding: 6
                text: "Сообщения"
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Theme.colors.textMuted
            }
            Column {
                objectName: "message-hits-failure"
                visible: parent.failure !== ""
                width: parent.width
                spacing: 8
                topPadding: 8
                bottomPadding: 8
                Text {
                    width: parent.width - 32
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: parent.parent.failure
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    lineHeight: 1.4
                    color: Theme.colors.textMuted
                }
                Text {
                    objectName: "message-hits-retry"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Повторить"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Theme.colors.accentText
                    Accessible.role: Accessible.Button
                    Accessible.name: text
                    TapHandler { onTapped: pane.messageHits.retry() }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
            Text {
                objectName: "message-hits-searching"
                visible: parent.failure === "" && parent.rows.length === 0 && parent.busy
                leftPadding: 10
                rightPadding: 10
                topPadding: 8
                bottomPadding: 8
                text: "Ищем в переписке…"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Theme.colors.textMuted
            }
            Repeater {
                model: parent.failure === "" ? parent.rows : []
                SearchResultRow {
                    required property var modelData
                    objectName: "message-hit-" + modelData.messageId
                    width: parent ? parent.width : 0
                    createdAt: modelData.createdAt
                    snippetText: modelData.text
                    highlights: modelData.highlights
                    title: modelData.title
                    secondPart: modelData.secondPart
                    onTapped: pane.openSearchResult(modelData.chatId, modelData.messageId)
                }
            }
            Text {
                objectName: "message-hits-more"
                visible: parent.failure === "" && parent.rows.length > 0 && parent.hits !== null
                         && parent.hits.hasMore
                leftPadding: 10
                rightPadding: 10
                topPadding: 8
                bottomPadding: 8
                text: parent.busy ? "Ищем ещё…" : "Прокрутите, чтобы найти ещё"
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Theme.colors.textMuted
            }
        }
    }

    // The threads section without threads: what they are and how to start.
    Column {
        objectName: "threads-empty"
        visible: pane.threadsSection && list.count === 0 && pane.searchText.length === 0
        anchors.centerIn: list
        width: list.width - 48
        spacing: 8
        LucideIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            codePoint: 0xE40D
            size: 28
            color: Theme.colors.textSecondary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: pane.emptyTitle
            color: Theme.colors.textPrimary
            font.pixelSize: 15
            font.weight: Font.Medium
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: pane.emptyHint
            color: Theme.colors.textMuted
            font.pixelSize: 12
            lineHeight: 1.4
        }
    }

    // Loading, or nothing to show.
    Text {
        objectName: "chat-list-notice"
        visible: list.count === 0 && !pane.messageSectionShown
                 && !(pane.threadsSection && pane.searchText.length === 0)
        anchors.centerIn: list
        width: list.width - 32
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        lineHeight: 1.4
        color: Theme.colors.textMuted
        font.pixelSize: 12
        text: pane.contactsSearching ? "Ищем…"
            : pane.contactsLoading ? "Загружаем чаты и контакты…"
            : pane.chatsLoading ? "Загружаем чаты…"
            : pane.searchText.length > 0 ? "Ничего не найдено" : "Чатов пока нет"
    }

    Item {
        id: footer
        objectName: "archive-footer"
        visible: pane.showArchiveFooter && pane.searchText.length === 0
        anchors.bottom: parent.bottom
        width: parent.width
        height: 44
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.colors.border
        }
        Row {
            anchors.centerIn: parent
            spacing: 6
            LucideIcon {
                anchors.verticalCenter: parent.verticalCenter
                codePoint: 0xE041
                size: 16
                color: Theme.colors.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Архив"
                color: Theme.colors.textSecondary
                font.pixelSize: 12
                font.weight: Font.Medium
            }
            Text {
                objectName: "archive-footer-count"
                visible: pane.archivedLabel.length > 0
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: -2
                text: pane.archivedLabel
                color: Theme.colors.textSecondary
                font.pixelSize: 11
            }
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: pane.openArchive() }
    }
}
