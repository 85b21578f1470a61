import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats
import Velmorix.Gazebos

// The round actions and the tabbed pages of a loaded group. The number of
// tabs is fixed by the first build.
ColumnLayout {
    id: body
    required property GroupInfoScreenState groupState
    property ChatAttachmentStore attachments
    property bool muted: false
    property var toggleMuteAction: null
    property var searchAction: null
    property var openMessageAction: null
    signal openProfile(string userId)
    readonly property var tabs: groupState.tabCount === 5
        ? [{ key: "gazebo", label: "Беседка" }, { key: "members", label: "Участники" },
           { key: "threads", label: "Ветки" }, { key: "media", label: "Медиа" },
           { key: "files", label: "Файлы" }]
        : [{ key: "gazebo", label: "Беседка" }, { key: "members", label: "Участники" },
           { key: "media", label: "Медиа" }, { key: "files", label: "Файлы" }]
    property int currentTab: 0
    readonly property real columnWidth: Math.min(790, width)

    spacing: 0

    Item {
        Layout.fillWidth: true
        implicitHeight: 16 + actions.implicitHeight + 4
    RepeaterRowLayout {
        id: actions
        objectName: "group-info-actions"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 16
        width: body.columnWidth - 24
        spacing: 8
        Repeater {
            model: [
                { key: "group-info-mute", glyph: body.muted ? 0xE05A : 0xE059, caption: "звук",
                  label: body.muted ? "Включить звук" : "Выключить звук" },
                { key: "group-info-search", glyph: 0xE151, caption: "поиск", label: "Поиск в чате" },
                { key: "group-info-more", glyph: 0xE0B6, caption: "ещё",
                  label: "Дополнительные действия" }
            ]
            delegate: Rectangle {
                required property var modelData
                objectName: modelData.key
                Layout.fillWidth: true
                implicitHeight: 10 + 18 + 4 + 14 + 10
                radius: 12
                color: tileTap.pressed ? Theme.tokens.listSelected
                     : tileHover.hovered ? Theme.tokens.listHover : Theme.colors.surfaceRaised
                readonly property color ink: modelData.key === "group-info-mute" && body.muted
                                             ? Theme.colors.textMuted : Theme.colors.textSecondary
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Column {
                    anchors.centerIn: parent
                    spacing: 4
                    LucideIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        codePoint: parent.parent.modelData.glyph
                        size: 18
                        color: parent.parent.ink
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: parent.parent.modelData.caption
                        font.pixelSize: 11
                        lineHeight: 1.2
                        color: parent.parent.ink
                    }
                }
                HoverHandler { id: tileHover; cursorShape: Qt.PointingHandCursor }
                TapHandler {
                    id: tileTap
                    onTapped: {
                        const key = parent.modelData.key;
                        if (key === "group-info-mute") {
                            if (body.toggleMuteAction) body.toggleMuteAction();
                        } else if (key === "group-info-search") {
                            if (body.searchAction) body.searchAction();
                        } else {
                            moreSheet.open();
                        }
                    }
                }
            }
        }
    }

    }

    // The pinned tab strip.
    Item {
        Layout.fillWidth: true
        implicitHeight: 52
        Rectangle {
            objectName: "group-info-tabs"
            anchors.horizontalCenter: parent.horizontalCenter
            width: body.columnWidth - 24
            y: 4
            height: 44
            radius: 12
            color: Theme.colors.surfaceRaised
            RepeaterRowLayout {
                anchors.fill: parent
                spacing: 0
                Repeater {
                    model: body.tabs
                    delegate: Item {
                        id: tab
                        required property var modelData
                        required property int index
                        readonly property bool selected: body.currentTab === index
                        objectName: "group-info-tab-" + modelData.key
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: 4
                            radius: 8
                            visible: tab.selected
                            color: Theme.colors.controlFill
                        }
                        Text {
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, parent.width - 8)
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 8
                            wrapMode: Text.NoWrap
                            horizontalAlignment: Text.AlignHCenter
                            text: tab.modelData.label
                            font.pixelSize: 13
                            font.weight: tab.selected ? 600 : Font.Normal
                            color: tab.selected ? Theme.colors.textPrimary : Theme.colors.textMuted
                        }
                        TapHandler { onTapped: body.currentTab = tab.index }
                    }
                }
            }
        }
    }

    StackLayout {
        id: pages
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: body.columnWidth
        Layout.fillHeight: true
        currentIndex: body.currentTab

        Item {
            objectName: "group-info-gazebo-page"
            GazeboRootServices { id: gazeboServices }
            GroupGazeboRecordingsTab {
                anchors.fill: parent
                visible: gazeboServices.store !== null
                store: gazeboServices.store
                chatId: body.groupState.groupId
                canManage: body.groupState.manageGazebo
            }
            Text {
                anchors.centerIn: parent
                visible: gazeboServices.store === null
                text: "Беседка группы недоступна"
                font.pixelSize: 14
                color: Theme.colors.textMuted
            }
        }
        GroupMembersTab {
            groupState: body.groupState
            onOpenProfile: (userId) => body.openProfile(userId)
            onAddRequested: body.groupState.beginAdd()
        }
        Loader {
            objectName: "group-info-threads-page"
            active: body.groupState.tabCount === 5
            sourceComponent: GroupThreadsTab {
                store: body.groupState.threads
                onOpenThread: (id) => body.groupState.openThread(id)
            }
        }
        ChatAttachmentPane {
            objectName: "group-info-media-page"
            store: body.attachments
            category: "media"
        }
        ChatAttachmentPane {
            objectName: "group-info-files-page"
            store: body.attachments
            category: "files"
            showInChatAction: body.openMessageAction
        }
    }

    ModalBottomSheet {
        id: moreSheet
        objectName: "group-info-more-sheet"
        onAnswered: (choice) => {
            if (choice === "copy")
                body.groupState.copyGroupId();
            else if (choice === "leave")
                body.groupState.askLeave();
            else if (choice === "delete")
                body.groupState.askDelete();
        }
        RepeaterColumnLayout {
            width: parent ? parent.width : 0
            spacing: 4
            Repeater {
                model: {
                    const entries = [{ key: "group-info-copy-id", glyph: 0xE09E,
                                       label: "Скопировать ID", value: "copy", danger: false }];
                    if (body.groupState.canLeave)
                        entries.push({ key: "group-info-leave", glyph: 0xE10E,
                                       label: "Покинуть группу", value: "leave", danger: true });
                    if (body.groupState.canDelete)
                        entries.push({ key: "group-info-delete", glyph: 0xE18E,
                                       label: "Удалить группу", value: "delete", danger: true });
                    return entries;
                }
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
