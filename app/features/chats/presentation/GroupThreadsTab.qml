import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Chats

// The group's threads: the active ones page by page, the archive on request.
Item {
    id: tab
    objectName: "group-threads-tab"
    property GroupThreadsStore store
    signal openThread(string threadId)
    readonly property alias tabState: threadsState

    GroupThreadsTabState {
        id: threadsState
        store: tab.store
    }

    ListView {
        id: list
        anchors.fill: parent
        leftMargin: 12
        rightMargin: 12
        clip: true
        model: threadsState.content
        ScrollBar.vertical: AppScrollbar {}
        delegate: Loader {
            id: line
            required property var modelData
            width: list.width - 24
            sourceComponent: modelData.kind === "ring" ? ring
                           : modelData.kind === "message" ? message
                           : modelData.kind === "row" ? row
                           : modelData.kind === "more" ? moreButton
                           : modelData.kind === "gap" ? gap
                           : modelData.kind === "heading" ? heading : note
            Component {
                id: ring
                Item {
                    implicitHeight: list.height
                    ProgressRing {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        strokeWidth: 2
                        color: Theme.colors.accent
                    }
                }
            }
            Component {
                id: gap
                Item { implicitHeight: 12 }
            }
            Component {
                id: heading
                Text {
                    topPadding: 4
                    bottomPadding: 4
                    text: line.modelData.title
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.colors.textSecondary
                }
            }
            Component {
                id: note
                Text {
                    topPadding: 4
                    bottomPadding: 8
                    text: line.modelData.title
                    font.pixelSize: 13
                    color: Theme.colors.textSecondary
                }
            }
            Component {
                id: message
                ColumnLayout {
                    objectName: line.modelData.key
                    spacing: 0
                    Item { implicitHeight: 20 }
                    LucideIcon {
                        Layout.alignment: Qt.AlignHCenter
                        codePoint: line.modelData.error ? 0xE077 : 0xE40D
                        size: 28
                        color: Theme.colors.textSecondary
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: line.modelData.title
                        font.pixelSize: 15
                        font.weight: 600
                        color: Theme.colors.textPrimary
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: line.modelData.line
                        font.pixelSize: 13
                        color: Theme.colors.textSecondary
                    }
                    Text {
                        objectName: "group-threads-retry"
                        visible: line.modelData.action !== ""
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 12
                        text: "Попробовать снова"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: Theme.colors.accentText
                        TapHandler { onTapped: threadsState.run(line.modelData.action) }
                    }
                    Item { implicitHeight: 20 }
                }
            }
            Component {
                id: moreButton
                Item {
                    objectName: line.modelData.key
                    implicitHeight: 40
                    enabled: !line.modelData.busy
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Item {
                            width: 16
                            height: 16
                            anchors.verticalCenter: parent.verticalCenter
                            ProgressRing {
                                visible: line.modelData.busy
                                anchors.centerIn: parent
                                width: 14
                                height: 14
                                strokeWidth: 2
                                color: Theme.colors.accent
                            }
                            LucideIcon {
                                visible: !line.modelData.busy
                                anchors.centerIn: parent
                                codePoint: line.modelData.key === "group-threads-archive" ? 0xE041
                                                                                          : 0xE06D
                                size: 16
                                color: Theme.colors.accentText
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            textFormat: Text.PlainText
                            text: line.modelData.title
                            font.pixelSize: 14
                            color: line.modelData.error ? Theme.colors.danger : Theme.colors.accentText
                        }
                    }
                    TapHandler { onTapped: threadsState.run(line.modelData.action) }
                }
            }
            Component {
                id: row
                Item {
                    objectName: line.modelData.key
                    implicitHeight: 38 + 16
                    opacity: line.modelData.archived ? 0.6 : 1
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: rowTap.pressed ? Theme.tokens.listSelected
                             : rowHover.hovered ? Theme.tokens.listHover : "transparent"
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 12
                        Rectangle {
                            implicitWidth: 38
                            implicitHeight: 38
                            radius: 19
                            color: line.modelData.archived ? Theme.colors.surfaceSunken : Theme.colors.surfaceRaised
                            border.color: line.modelData.archived ? Theme.colors.border : Theme.colors.borderStrong
                            LucideIcon {
                                anchors.centerIn: parent
                                codePoint: line.modelData.archived ? 0xE041 : 0xE40D
                                size: 17
                                color: line.modelData.archived ? Theme.colors.textSecondary
                                                               : Theme.colors.accent
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                textFormat: Text.PlainText
                                text: line.modelData.title
                                font.pixelSize: 14
                                font.weight: 600
                                color: Theme.colors.textPrimary
                            }
                            Text {
                                Layout.fillWidth: true
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                text: line.modelData.line
                                font.pixelSize: 12
                                color: Theme.colors.textSecondary
                            }
                        }
                        Rectangle {
                            objectName: "group-thread-unread-" + line.modelData.threadId
                            visible: line.modelData.unread > 0
                            implicitWidth: Math.max(20, unreadText.implicitWidth + 12)
                            implicitHeight: 20
                            radius: 10
                            color: Theme.colors.accent
                            Text {
                                id: unreadText
                                anchors.centerIn: parent
                                text: line.modelData.unread
                                font.pixelSize: 11
                                font.weight: 600
                                color: "white"
                            }
                        }
                    }
                    HoverHandler { id: rowHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { id: rowTap; onTapped: tab.openThread(line.modelData.threadId) }
                }
            }
        }
    }

    PullToRefresh {
        flickable: list
        anchors.fill: parent
        onRefresh: threadsState.run("load")
    }
}
