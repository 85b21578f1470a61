import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats

// The information screen of a direct chat: the other person's photo, name,
// presence and job title; mute, search and more; and the tabs "Инфо",
// "Медиа" and "Файлы". The host owns the data and the actions.
Rectangle {
    id: screen
    objectName: "direct-chat-info-screen"
    // The chat row.
    property string chatId
    property string chatTitle
    property string chatAvatarUrl
    // A UserRowView of the other person, when the directory knows them.
    property var counterpart
    property bool muted: false
    property bool profileLoading: false
    property bool profileGone: false
    property string profileError
    // Set once the chat is gone (deleted or access revoked): everything
    // opened above the screen closes.
    property bool chatLost: false
    // Actions; archive and delete answer a text for the user, or nothing
    // (also as a promise).
    property var retryAction: null
    property var muteAction: null
    property var searchAction: null
    property var showInChatAction: null
    property var archiveAction: null
    property var deleteAction: null
    // The chat's attachment catalogue for "Медиа" and "Файлы"; the host owns it.
    property ChatAttachmentStore attachments: null
    readonly property alias infoState: info
    signal closeRequested()

    color: Theme.colors.background

    DirectChatInfoScreenState {
        id: info
        chatId: screen.chatId
        chatTitle: screen.chatTitle
        chatAvatarUrl: screen.chatAvatarUrl
        counterpart: screen.counterpart
        profileLoading: screen.profileLoading
        profileGone: screen.profileGone
        profileError: screen.profileError
        windowHeight: screen.Window.window ? screen.Window.window.height : 800
    }
    DangerConfirm { id: confirm; context: screen }

    onChatLostChanged: if (chatLost) closeAbove()
    // Closes the pages, sheets and dialogs opened above the screen; the page
    // that hosts it stays.
    function closeAbove() {
        moreSheet.close();
        if (confirm.asking)
            confirm.finish(false);
        const keep = hostIndex() + 1;
        while (RootPages.count > keep)
            if (!RootPages.pop(undefined))
                break;
    }
    function hostIndex() {
        for (let p = screen.parent; p; p = p.parent)
            if (p.objectName && p.objectName.indexOf("root-page-") === 0)
                return parseInt(p.objectName.substring(10));
        return -1;
    }
    function askDelete() {
        const remove = screen.deleteAction;
        confirm.ask({ title: "Удалить чат?",
                      text: "Чат с «" + info.name + "» исчезнет из списка у обоих. Позже его можно снова открыть из Контактов.",
                      confirmLabel: "Удалить", dialogKey: "direct-chat-info-delete-dialog",
                      cancelKey: "direct-chat-info-delete-cancel",
                      confirmKey: "direct-chat-info-delete-confirm", filledConfirm: false },
                    function(yes) { if (yes) info.run(remove); });
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header.
        Item {
            objectName: "direct-chat-info-header"
            Layout.fillWidth: true
            implicitHeight: info.compact ? 176 : 250
            PatternBackground {
                anchors.fill: parent
            }
            CircleButton {
                objectName: "direct-chat-info-close"
                x: 12
                y: 8
                size: 40
                tooltip: "Назад"
                iconCodePoint: 0xE048
                onPressedAction: screen.closeRequested()
            }
            ColumnLayout {
                anchors.horizontalCenter: parent.horizontalCenter
                y: info.compact ? 12 : 20
                width: Math.min(parent.width - 120, 520)
                spacing: 0
                Item {
                    id: avatarBox
                    objectName: info.avatarPath !== "" ? "direct-chat-info-avatar-photo"
                                                       : "direct-chat-info-avatar"
                    Layout.alignment: Qt.AlignHCenter
                    readonly property real diameter: info.compact ? 64 : 88
                    implicitWidth: diameter
                    implicitHeight: diameter
                    Accessible.role: info.avatarPath !== "" ? Accessible.Button : Accessible.Graphic
                    Accessible.name: info.avatarPath !== "" ? "Открыть фото контакта" : info.name
                    Avatar {
                        anchors.fill: parent
                        size: parent.diameter
                        identityId: info.avatarId
                        initials: info.initials
                        presence: info.known ? info.presence : Presence.None
                        showOffline: info.known
                        statusSize: info.compact ? 12 : 16
                        surface: Theme.colors.background
                        picture: info.avatarPath !== "" ? headerPicture : null
                    }
                    AuthenticatedAvatar {
                        id: headerPicture
                        visible: info.avatarPath !== ""
                        size: avatarBox.diameter
                        address: info.avatarPath
                        displayName: info.name
                        fallbackColour: Identity.color(info.avatarId)
                    }
                    TapHandler {
                        enabled: info.avatarPath !== ""
                        onTapped: info.openPhoto()
                    }
                    HoverHandler {
                        cursorShape: info.avatarPath !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }
                }
                Text {
                    objectName: "direct-chat-info-name"
                    Layout.fillWidth: true
                    Layout.topMargin: info.compact ? 8 : 12
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    textFormat: Text.PlainText
                    text: info.name
                    font.pixelSize: 20
                    font.weight: 600
                    color: Theme.colors.textPrimary
                }
                Text {
                    objectName: "direct-chat-info-presence"
                    visible: info.known
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: info.presenceLine
                    font.pixelSize: 12
                    color: Theme.colors.textSecondary
                }
                Text {
                    objectName: "direct-chat-info-job-title"
                    visible: info.known && info.jobTitle !== ""
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: info.jobTitle
                    font.pixelSize: 13
                    color: Theme.colors.textMuted
                }
            }
        }

        // Actions.
        RepeaterRowLayout {
            objectName: "direct-chat-info-actions"
            Layout.fillWidth: false
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(790, screen.width) - 24
            Layout.topMargin: 16
            Layout.bottomMargin: 4
            spacing: 8
            Repeater {
                model: [
                    { key: "direct-chat-info-mute", glyph: screen.muted ? 0xE05A : 0xE059,
                      caption: "звук", label: screen.muted ? "Включить звук" : "Выключить звук" },
                    { key: "direct-chat-info-search", glyph: 0xE151, caption: "поиск",
                      label: "Поиск в чате" },
                    { key: "direct-chat-info-more", glyph: 0xE0B6, caption: "ещё",
                      label: "Дополнительные действия" }
                ]
                delegate: Rectangle {
                    required property var modelData
                    objectName: modelData.key
                    Layout.fillWidth: true
                    implicitHeight: 64
                    radius: 14
                    color: tileTap.pressed ? Theme.tokens.listSelected
                         : tileHover.hovered ? Theme.tokens.listHover : Theme.colors.surfaceRaised
                    readonly property color ink: modelData.key === "direct-chat-info-mute" && screen.muted
                                                 ? Theme.colors.textMuted : Theme.colors.textSecondary
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.label
                    Accessible.checkable: modelData.key === "direct-chat-info-mute"
                    Accessible.checked: modelData.key === "direct-chat-info-mute" && screen.muted
                    Column {
                        anchors.centerIn: parent
                        spacing: 4
                        LucideIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            codePoint: parent.parent.modelData.glyph
                            size: 20
                            color: parent.parent.ink
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: parent.parent.modelData.caption
                            font.pixelSize: 12
                            color: parent.parent.ink
                        }
                    }
                    HoverHandler { id: tileHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler {
                        id: tileTap
                        onTapped: {
                            const key = parent.modelData.key;
                            if (key === "direct-chat-info-mute") {
                                if (screen.muteAction) screen.muteAction();
                            } else if (key === "direct-chat-info-search") {
                                if (screen.searchAction) screen.searchAction();
                            } else {
                                moreSheet.open();
                            }
                        }
                    }
                }
            }
        }

        // Tabs.
        Rectangle {
            objectName: "direct-chat-info-tabs"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(790, screen.width) - 24
            Layout.topMargin: 8
            implicitHeight: 52
            radius: 14
            color: Theme.colors.surfaceRaised
            RepeaterRowLayout {
                anchors.fill: parent
                anchors.margins: 6
                spacing: 4
                Repeater {
                    model: [{ key: "info", label: "Инфо" }, { key: "media", label: "Медиа" },
                            { key: "files", label: "Файлы" }]
                    delegate: Rectangle {
                        required property var modelData
                        required property int index
                        objectName: "direct-chat-info-tab-" + modelData.key
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        radius: 10
                        color: pages.currentIndex === index ? Theme.colors.controlFill : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: parent.modelData.label
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: pages.currentIndex === parent.index ? Theme.colors.textPrimary
                                                                        : Theme.colors.textMuted
                        }
                        TapHandler { onTapped: pages.currentIndex = parent.index }
                    }
                }
            }
        }

        SwipeView {
            id: pages
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 8
            clip: true

            // Info.
            Item {
                Flickable {
                    objectName: "direct-chat-info-info-pane"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(790, parent.width) - 24
                    height: parent.height
                    contentHeight: infoColumn.implicitHeight + 16
                    clip: true
                    ColumnLayout {
                        id: infoColumn
                        width: parent.width
                        spacing: 12
                        FlatSurface {
                            objectName: info.notice === "loading" ? "direct-chat-info-profile-loading"
                                      : info.notice === "gone" ? "direct-chat-info-profile-gone"
                                      : "direct-chat-info-profile-error"
                            visible: info.notice !== ""
                            Layout.fillWidth: true
                            implicitHeight: noticeRow.implicitHeight + 24
                            RowLayout {
                                id: noticeRow
                                anchors.fill: parent
                                anchors.margins: 12
                                spacing: 10
                                LucideIcon {
                                    codePoint: info.notice === "loading" ? 0xE10A
                                             : info.notice === "gone" ? 0xE1A3 : 0xE08D
                                    size: 18
                                    color: Theme.colors.textMuted
                                }
                                Text {
                                    Layout.fillWidth: true
                                    wrapMode: Text.Wrap
                                    textFormat: Text.PlainText
                                    text: info.notice === "loading" ? "Обновляем профиль…"
                                        : info.notice === "gone" ? "Этого человека больше нет в рабочем пространстве"
                                        : screen.profileError
                                    font.pixelSize: 14
                                    color: Theme.colors.textSecondary
                                }
                                Text {
                                    objectName: "direct-chat-info-profile-retry"
                                    visible: info.notice === "error"
                                    text: "Повторить"
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    color: Theme.colors.accentText
                                    TapHandler { onTapped: if (screen.retryAction) screen.retryAction() }
                                }
                            }
                        }
                        FlatSurface {
                            visible: info.showsDetails
                            Layout.fillWidth: true
                            implicitHeight: details.implicitHeight + 24
                            ColumnLayout {
                                id: details
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.top: parent.top
                                anchors.margins: 12
                                spacing: 10
                                RowLayout {
                                    objectName: "direct-chat-info-about"
                                    visible: info.about !== ""
                                    Layout.fillWidth: true
                                    spacing: 10
                                    LucideIcon {
                                        Layout.alignment: Qt.AlignTop
                                        codePoint: 0xE468
                                        size: 18
                                        color: Theme.colors.textMuted
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2
                                        Text { text: "О себе"; font.pixelSize: 12; color: Theme.colors.textMuted }
                                        Text {
                                            Layout.fillWidth: true
                                            wrapMode: Text.Wrap
                                            textFormat: Text.PlainText
                                            text: info.about
                                            font.pixelSize: 14
                                            color: Theme.colors.textPrimary
                                        }
                                    }
                                }
                                Rectangle {
                                    visible: info.about !== "" && info.email !== ""
                                    Layout.fillWidth: true
                                    implicitHeight: 1
                                    color: Theme.colors.border
                                }
                                RowLayout {
                                    objectName: "direct-chat-info-email"
                                    visible: info.email !== ""
                                    Layout.fillWidth: true
                                    spacing: 10
                                    LucideIcon {
                                        Layout.alignment: Qt.AlignTop
                                        codePoint: 0xE10F
                                        size: 18
                                        color: Theme.colors.textMuted
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2
                                        Text { text: "Почта"; font.pixelSize: 12; color: Theme.colors.textMuted }
                                        SelectableText {
                                            Layout.fillWidth: true
                                            text: info.email
                                            font.pixelSize: 14
                                            color: Theme.colors.textPrimary
                                        }
                                    }
                                }
                            }
                        }
                        Text {
                            objectName: "direct-chat-info-empty"
                            visible: info.showsEmpty
                            Layout.fillWidth: true
                            Layout.topMargin: 24
                            horizontalAlignment: Text.AlignHCenter
                            text: "Дополнительной информации пока нет"
                            font.pixelSize: 14
                            color: Theme.colors.textMuted
                        }
                    }
                }
            }
            ChatAttachmentPane {
                objectName: "direct-chat-info-media-pane"
                store: screen.attachments
                category: "media"
            }
            ChatAttachmentPane {
                objectName: "direct-chat-info-files-pane"
                store: screen.attachments
                category: "files"
                showInChatAction: screen.showInChatAction
            }
        }
    }

    ModalBottomSheet {
        id: moreSheet
        objectName: "direct-chat-info-more-sheet"
        onAnswered: (choice) => {
            if (choice === "archive")
                info.run(screen.archiveAction);
            else if (choice === "delete")
                screen.askDelete();
        }
        RepeaterColumnLayout {
            width: parent ? parent.width : 0
            spacing: 4
            Repeater {
                model: [
                    { key: "direct-chat-info-more-archive", glyph: 0xE041, label: "Архивировать чат",
                      value: "archive", danger: false },
                    { key: "direct-chat-info-more-delete", glyph: 0xE18E, label: "Удалить чат",
                      value: "delete", danger: true }
                ]
                delegate: Item {
                    required property var modelData
                    objectName: modelData.key
                    Layout.fillWidth: true
                    implicitHeight: 48
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: rowHover.hovered ? Theme.tokens.listHover : "transparent"
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 12
                        spacing: 12
                        LucideIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            codePoint: parent.parent.modelData.glyph
                            size: 18
                            color: parent.parent.modelData.danger ? Theme.colors.danger
                                                                  : Theme.colors.textSecondary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: parent.parent.modelData.label
                            font.pixelSize: 14
                            color: parent.parent.modelData.danger ? Theme.colors.danger
                                                                  : Theme.colors.textSecondary
                        }
                    }
                    HoverHandler { id: rowHover }
                    TapHandler { onTapped: moreSheet.closeWith(parent.modelData.value) }
                }
            }
        }
    }
}
