import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// The "Беседка" tab of a group's information: the recording switch and the
// sessions of the group's gazebo.
Item {
    id: tab
    property alias store: tabState.store
    property alias chatId: tabState.chatId
    property alias canManage: tabState.canManage
    readonly property GroupGazeboRecordingsTabState tabState: tabState

    GroupGazeboRecordingsTabState {
        id: tabState
        onFailed: text => Toasts.show(text, { tone: ToastTone.Failure })
    }

    function openSession(sessionId) {
        RootPages.push("qrc:/Velmorix/Gazebos/GazeboRecordingHistoryScreen.qml",
                       { store: tabState.store, gazeboId: tabState.gazeboId,
                         initialSessionId: sessionId, openSummary: false }, { opaque: true });
    }

    ProgressRing {
        anchors.centerIn: parent
        width: 28
        height: 28
        visible: tabState.body === "loading" && tabState.gazeboId === ""
    }
    Text {
        objectName: "group-gazebo-unavailable"
        anchors.centerIn: parent
        visible: tabState.body === "unavailable"
        text: "Беседка группы недоступна"
        font.pixelSize: 14
        color: Theme.colors.textSecondary
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        visible: tabState.gazeboId !== ""
        contentHeight: column.implicitHeight + 24
        clip: true
        ScrollBar.vertical: AppScrollbar {}
        onContentYChanged: tabState.scrolled(contentHeight - height - contentY)
        ColumnLayout {
            id: column
            x: 12
            y: 12
            width: scroller.width - 24
            spacing: 12
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: toggle.implicitHeight + 8
                radius: 12
                color: Theme.colors.surfaceRaised
                SwitchRow {
                    id: toggle
                    objectName: "group-gazebo-recording-toggle"
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    title: "Запись"
                    checked: tabState.recordingEnabled
                    interactive: tabState.switchEnabled
                    onToggled: value => tabState.setRecording(value)
                }
            }
            ProgressRing {
                Layout.alignment: Qt.AlignHCenter
                width: 24
                height: 24
                visible: tabState.body === "loading"
            }
            Text {
                objectName: "group-recordings-empty"
                Layout.alignment: Qt.AlignHCenter
                visible: tabState.body === "empty"
                text: "Записей пока нет"
                font.pixelSize: 14
                color: Theme.colors.textSecondary
            }
            ColumnLayout {
                Layout.fillWidth: true
                visible: tabState.body === "failure" || tabState.footer === "failure"
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: tabState.errorText
                    font.pixelSize: 14
                    color: Theme.colors.textSecondary
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Повторить"
                    font.pixelSize: 14
                    font.weight: 600
                    color: Theme.colors.accent
                    TapHandler { onTapped: tabState.load(tabState.body === "failure") }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                visible: tabState.body === "list"
                implicitHeight: rows.implicitHeight
                radius: 12
                color: Theme.colors.surfaceRaised
                Column {
                    id: rows
                    width: parent.width
                    Repeater {
                        model: tabState.sessions
                        Column {
                            required property var modelData
                            required property int index
                            width: rows.width
                            Rectangle {
                                visible: index > 0
                                x: 12
                                width: parent.width - 24
                                height: 1
                                color: Theme.colors.border
                            }
                            RecordingSessionRow {
                                width: parent.width
                                session: modelData
                                keyPrefix: "group-recording-"
                                onOpened: tab.openSession(modelData.id)
                            }
                        }
                    }
                }
            }
            ProgressRing {
                Layout.alignment: Qt.AlignHCenter
                width: 24
                height: 24
                visible: tabState.footer === "spinner"
            }
        }
    }
    PullToRefresh {
        flickable: scroller
        refreshing: tabState.loadingPage
        onRefresh: tabState.load(true)
    }
}
