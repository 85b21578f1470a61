import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The section switcher of the compact layout: a frosted bar with one tab per
// section and a pill that slides under the selected one.
Item {
    id: bar
    property string selectedSection: "chats"
    // HomeScreenState.bottomTabs()
    property var tabs: []
    readonly property int selectedIndex: {
        for (let i = 0; i < tabs.length; ++i)
            if (tabs[i].section === selectedSection)
                return i;
        return -1;
    }
    readonly property color inactiveColor: Theme.dark ? "#7A7A7A" : "#7B8798"

    signal select(string section)

    objectName: "app-bottom-bar"
    height: 68

    Rectangle {
        objectName: "bottom-bar-content-fade"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 120 + bar.height
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(Theme.colors.background.r, Theme.colors.background.g, Theme.colors.background.b, 0) }
            GradientStop { position: 1; color: Qt.rgba(Theme.colors.background.r, Theme.colors.background.g, Theme.colors.background.b, 0.7) }
        }
    }

    GlassSurface {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        radius: 24
        padding: 4

        Item {
            id: track
            anchors.fill: parent
            anchors.margins: 4
            readonly property real tabWidth: width / Math.max(1, bar.tabs.length)

            Rectangle {
                objectName: "bottom-bar-selection-pill"
                width: track.tabWidth
                height: track.height
                radius: 20
                color: Theme.tokens.glassInteractiveFill
                x: Math.max(0, Math.min(bar.tabs.length - 1, bar.selectedIndex)) * track.tabWidth
                Behavior on x {
                    NumberAnimation { duration: 420; easing.type: Easing.OutBack }
                }
            }

            Row {
                anchors.fill: parent
                Repeater {
                    model: bar.tabs
                    Item {
                        id: tab
                        required property var modelData
                        required property int index
                        readonly property bool selected: index === bar.selectedIndex
                        objectName: "bottom-bar-tab-" + modelData.label
                        width: track.tabWidth
                        height: track.height
                        scale: tap.pressed ? 1.06 : 1.0
                        Behavior on scale {
                            NumberAnimation { duration: tap.pressed ? 120 : 180; easing.type: Easing.OutBack }
                        }
                        Accessible.role: Accessible.Button
                        Accessible.checkable: true
                        Accessible.checked: selected
                        Accessible.name: modelData.label

                        Column {
                            anchors.centerIn: parent
                            spacing: 2
                            LucideIcon {
                                anchors.horizontalCenter: parent.horizontalCenter
                                codePoint: tab.modelData.iconCodePoint
                                size: 24
                                scale: tab.selected ? 1.06 : 1.0
                                color: tab.selected ? Theme.colors.textPrimary : bar.inactiveColor
                                Behavior on scale {
                                    NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
                                }
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: tab.modelData.label
                                maximumLineCount: 1
                                font.pixelSize: 11
                                font.weight: tab.selected ? 600 : 500
                                color: tab.selected ? Theme.colors.textPrimary : bar.inactiveColor
                            }
                        }
                        TapHandler {
                            id: tap
                            onTapped: bar.select(tab.modelData.section)
                        }
                    }
                }
            }
        }
    }
}
