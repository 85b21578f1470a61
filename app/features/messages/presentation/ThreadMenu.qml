import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// The open thread's menu under the header title: go to the group, rename,
// notifications, follow or leave, close or reopen. It only reports the
// choice by name ("openParent", "rename", "notifyAll", …); the view carries
// it out. A press outside closes it without reaching what lies below, and
// Escape closes it while it is open.
Popup {
    id: menu
    objectName: "thread-menu"
    // {title, archived, notify, joined, replyCount, lastReplyAt (ms)}
    property var thread: ({})
    property bool mayArchive: false
    property bool mayRename: false
    property string parentTitle
    // The header's title area the menu opens under.
    property Item anchorItem: null
    signal chosen(string choice)

    readonly property string level: ThreadRules.notifyLevel(thread.notify || "")

    function toggle() {
        if (opened) {
            close();
            return;
        }
        if (anchorItem) {
            const at = anchorItem.mapToItem(parent, 0, anchorItem.height + 6);
            x = Math.max(8, Math.min(at.x, parent.width - width - 8));
            y = at.y;
        }
        open();
    }
    function choose(choice) {
        notifyMenu.close();
        close();
        chosen(choice);
    }

    parent: T.Overlay.overlay
    modal: true
    dim: false
    // Escape reaches the menu only while it holds the focus.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 8
    width: 276
    enter: null
    exit: null
    onClosed: notifyMenu.close()

    background: Rectangle {
        radius: 16
        color: Theme.colors.surfaceMenu
        border.width: 1
        border.color: Theme.colors.border
        InputShield {}
    }

    contentItem: Column {
        id: entries
        spacing: 0

        Column {
            objectName: "thread-menu-header"
            width: 260
            padding: 10
            spacing: 4
            Text {
                width: parent.width - 20
                text: menu.thread.title && menu.thread.title.trim() !== "" ? menu.thread.title : "Ветка"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.colors.textPrimary
            }
            Row {
                objectName: "thread-menu-header-group"
                visible: menu.parentTitle.trim() !== ""
                spacing: 4
                LucideIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    codePoint: 0xE1A4
                    size: 12
                    color: Theme.colors.textSecondary
                }
                Text {
                    width: Math.min(implicitWidth, 220)
                    text: menu.parentTitle.trim()
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    color: Theme.colors.textSecondary
                }
            }
            Text {
                objectName: "thread-menu-header-progress"
                text: menu.opened ? ThreadRules.progressLabel(menu.thread.lastReplyAt || 0,
                                                              menu.thread.replyCount || 0) : ""
                font.pixelSize: 12
                color: Theme.colors.textSecondary
            }
        }
        Rectangle { width: 260; height: 1; color: Theme.colors.border }
        ThreadMenuEntry {
            objectName: "thread-menu-open-parent"
            width: 260
            iconCodePoint: 0xE0A7
            label: "Перейти в группу"
            onActivated: menu.choose("openParent")
        }
        ThreadMenuEntry {
            objectName: "thread-menu-rename"
            visible: menu.mayRename
            width: 260
            iconCodePoint: 0xE1F9
            label: "Переименовать"
            onActivated: menu.choose("rename")
        }
        Rectangle { width: 260; height: 1; color: Theme.colors.border }
        ThreadMenuEntry {
            id: notifyEntry
            objectName: "thread-menu-notify"
            width: 260
            iconCodePoint: 0xE059
            label: "Уведомления"
            trailing: ThreadRules.notifyLabel(menu.thread.notify || "")
            showsChevron: true
            onActivated: {
                const at = notifyEntry.mapToItem(menu.parent, notifyEntry.width + 12, -8);
                notifyMenu.x = Math.min(at.x, menu.parent.width - notifyMenu.width - 8);
                notifyMenu.y = at.y;
                notifyMenu.open();
            }
        }
        Rectangle { width: 260; height: 1; color: Theme.colors.border }
        ThreadMenuEntry {
            objectName: menu.thread.joined === true ? "thread-menu-leave" : "thread-menu-join"
            width: 260
            iconCodePoint: menu.thread.joined === true ? 0xE10E : 0xE1F1
            label: menu.thread.joined === true ? "Покинуть ветку" : "Подписаться на ветку"
            danger: menu.thread.joined === true
            onActivated: menu.choose(menu.thread.joined === true ? "leave" : "join")
        }
        ThreadMenuEntry {
            objectName: menu.thread.archived === true ? "thread-menu-unarchive" : "thread-menu-archive"
            visible: menu.mayArchive
            width: 260
            iconCodePoint: menu.thread.archived === true ? 0xE2CD : 0xE041
            label: menu.thread.archived === true ? "Вернуть ветку" : "Закрыть ветку"
            onActivated: menu.choose(menu.thread.archived === true ? "unarchive" : "archive")
        }
    }

    Popup {
        id: notifyMenu
        objectName: "thread-menu-notify-list"
        parent: T.Overlay.overlay
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        padding: 8
        width: 236
        enter: null
        exit: null
        background: Rectangle {
            radius: 14
            color: Theme.colors.surfaceMenu
            border.width: 1
            border.color: Theme.colors.border
        }
        contentItem: Column {
            Repeater {
                model: [{ level: "all", label: "Все сообщения", choice: "notifyAll" },
                        { level: "mentions", label: "Только упоминания", choice: "notifyMentions" },
                        { level: "none", label: "Ничего", choice: "notifyNone" }]
                ThreadMenuEntry {
                    required property var modelData
                    objectName: "thread-menu-notify-" + modelData.level
                    width: 220
                    iconCodePoint: menu.level === modelData.level ? 0xE06C : 0
                    label: modelData.label
                    onActivated: menu.choose(modelData.choice)
                }
            }
        }
    }
}
