import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The narrow column at the left of the wide home layout: the logo tile, one
// button per section with unread badges on chats and threads, and settings
// at the bottom.
Rectangle {
    id: rail
    property string selectedSection: "chats"
    property bool showBots: false
    // HomeScreenState.railSections(showBots)
    property var sections: []
    property int chatsUnread: 0
    property int chatsMentions: 0
    property int threadsUnread: 0
    property int threadsMentions: 0

    signal select(string section)
    signal openSettings()

    objectName: "app-rail"
    width: 58
    color: Theme.colors.surfaceSunken

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.colors.border
    }

    Column {
        anchors.top: parent.top
        anchors.topMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8

        Rectangle {
            objectName: "rail-logo"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 32
            height: 32
            radius: 12
            color: Theme.colors.accent
            Text {
                anchors.centerIn: parent
                text: "V"
                color: "white"
                font.pixelSize: 14
                font.weight: Font.Bold
            }
        }
        Item { width: 1; height: 20 - parent.spacing }

        Repeater {
            model: rail.sections
            RailButton {
                required property var modelData
                objectName: "rail-" + modelData.section
                iconCodePoint: modelData.iconCodePoint
                label: modelData.label
                selected: rail.selectedSection === modelData.section
                badgeCount: modelData.section === "chats" ? rail.chatsUnread
                          : modelData.section === "threads" ? rail.threadsUnread : 0
                badgeAlert: modelData.section === "chats" ? rail.chatsMentions > 0
                          : modelData.section === "threads" ? rail.threadsMentions > 0 : false
                onTapped: rail.select(modelData.section)
            }
        }
    }

    RailButton {
        objectName: "rail-settings"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        iconCodePoint: 0xE154
        label: "Настройки"
        selected: rail.selectedSection === "settings"
        onTapped: rail.openSettings()
    }
}
