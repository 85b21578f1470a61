import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// The recordings of one gazebo: the history list, or one session with its
// transcript and its summary. Pushed as a root page.
Rectangle {
    id: page
    objectName: "gazebo-recording-history-page"
    property alias store: historyState.store
    property alias gazeboId: historyState.gazeboId
    property alias initialSessionId: historyState.initialSessionId
    property alias openSummary: historyState.openSummary
    property RootPageRoute route: null
    readonly property GazeboRecordingHistoryScreenState historyState: historyState

    color: Theme.colors.background

    GazeboRecordingHistoryScreenState { id: historyState }
    Component.onCompleted: historyState.start()
    Component.onDestruction: historyState.dispose()

    function back() {
        if (historyState.canPop) {
            if (route)
                route.close();
        } else {
            historyState.backToHistory();
        }
    }

    component Failure: ColumnLayout {
        property string text
        signal retry()
        spacing: 12
        Text {
            Layout.alignment: Qt.AlignHCenter
            horizontalAlignment: Text.AlignHCenter
            text: parent.text
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Theme.colors.textSecondary
        }
        FlatButton {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: false
            implicitWidth: 160
            implicitHeight: 40
            label: "Повторить"
            onPressedAction: parent.retry()
        }
    }

    // The history view.
    Item {
        anchors.fill: parent
        anchors.topMargin: bar.extent
        visible: historyState.selectedSessionId === ""
        ProgressRing {
            anchors.centerIn: parent
            width: 28
            height: 28
            visible: historyState.historyBody === "loading"
        }
        Failure {
            anchors.centerIn: parent
            visible: historyState.historyBody === "failure"
            text: historyState.historyErrorText
            onRetry: historyState.loadHistory(true)
        }
        Text {
            objectName: "gazebo-recording-history-empty"
            anchors.centerIn: parent
            visible: historyState.historyBody === "empty"
            text: "Записей пока нет"
            font.pixelSize: 14
            color: Theme.colors.textSecondary
        }
        ListView {
            id: list
            anchors.fill: parent
            anchors.margins: 12
            visible: historyState.historyBody === "list"
            clip: true
            model: historyState.sessions
            ScrollBar.vertical: AppScrollbar {}
            onContentYChanged: historyState.scrolled(contentHeight - height - contentY)
            delegate: RecordingSessionRow {
                required property var modelData
                required property int index
                width: list.width
                session: modelData
                onOpened: historyState.select(modelData.id)
                Rectangle {
                    objectName: "recording-session-divider"
                    visible: index < list.count - 1
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: Theme.colors.border
                }
            }
            footer: Item {
                width: list.width
                height: historyState.historyFooter === "none" ? 0 : 80
                ProgressRing {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    visible: historyState.historyFooter === "spinner"
                }
                Failure {
                    anchors.centerIn: parent
                    visible: historyState.historyFooter === "failure"
                    text: historyState.historyErrorText
                    onRetry: historyState.loadHistory(false)
                }
            }
        }
        PullToRefresh {
            flickable: list
            refreshing: historyState.loadingHistory
            onRefresh: historyState.loadHistory(true)
        }
    }

    // The session view.
    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: bar.extent + 8
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        visible: historyState.selectedSessionId !== ""
        spacing: 12
        SegmentedControl {
            Layout.fillWidth: true
            segments: ["Транскрипция", "Итоги"]
            keys: ["recording-segment-transcript", "recording-segment-summary"]
            currentIndex: historyState.showSummary ? 1 : 0
            onSelected: index => historyState.showSummary = index === 1
        }
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: historyState.showSummary && historyState.selectedSessionId !== ""
            visible: active
            sourceComponent: RecordingSummaryPanel {
                store: historyState.store
                gazeboId: historyState.gazeboId
                sessionId: historyState.selectedSessionId
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !historyState.showSummary
            ProgressRing {
                anchors.centerIn: parent
                width: 28
                height: 28
                visible: historyState.playerBody === "loading"
            }
            Failure {
                anchors.centerIn: parent
                visible: historyState.playerBody === "failure"
                text: historyState.experienceErrorText
                onRetry: historyState.retryExperience()
            }
            Column {
                id: statusLines
                objectName: "gazebo-recording-status-lines"
                width: parent.width
                visible: historyState.playerBody === "player"
                spacing: 8
                Repeater {
                    model: historyState.statusLines
                    Text {
                        required property string modelData
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: modelData
                        font.pixelSize: 14
                        color: Theme.colors.textSecondary
                    }
                }
            }
            // A new session makes a new player; a poll of the same one keeps it.
            Loader {
                objectName: "gazebo-recording-player-host"
                anchors.fill: parent
                anchors.topMargin: statusLines.height > 0 ? statusLines.height + 12 : 0
                active: historyState.playerBody === "player"
                sourceComponent: GazeboRecordingPlayer {
                    history: historyState
                }
            }
        }
    }

    AppNavBar {
        id: bar
        objectName: "gazebo-recording-history-nav-bar"
        anchors.left: parent.left
        anchors.right: parent.right
        title: historyState.title
        leadingIsIcon: true
        leading: Component {
            CircleButton {
                objectName: "gazebo-recording-history-back"
                tooltip: "Назад"
                iconCodePoint: 0xE048
                onPressedAction: page.back()
            }
        }
    }
}
