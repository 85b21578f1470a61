import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// The automatic summary of one recorded session, re-asked while pending.
Item {
    id: panel
    property alias store: panelState.store
    property alias gazeboId: panelState.gazeboId
    property alias sessionId: panelState.sessionId
    readonly property RecordingSummaryPanelState panelState: panelState

    RecordingSummaryPanelState { id: panelState }
    Component.onDestruction: panelState.dispose()

    ProgressRing {
        anchors.centerIn: parent
        width: 28
        height: 28
        visible: panelState.loading && !panelState.hasSummary
    }

    Flickable {
        objectName: "recording-summary-panel"
        anchors.fill: parent
        visible: !(panelState.loading && !panelState.hasSummary)
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: AppScrollbar {}
        RepeaterColumnLayout {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12
            Rectangle {
                visible: panelState.loading
                Layout.fillWidth: true
                implicitHeight: 2
                color: Theme.colors.accent
                opacity: 0.6
            }
            Repeater {
                model: panelState.sections
                RepeaterColumnLayout {
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        text: modelData.title
                        font.pixelSize: 16
                        font.weight: 600
                        color: Theme.colors.textPrimary
                    }
                    Repeater {
                        model: modelData.texts
                        SelectableText {
                            required property string modelData
                            Layout.fillWidth: true
                            text: modelData
                        }
                    }
                }
            }
            Text {
                objectName: "recording-summary-message"
                visible: panelState.sections.length === 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: panelState.message
                font.pixelSize: 14
                color: Theme.colors.textSecondary
            }
            Text {
                objectName: "recording-summary-refresh"
                Layout.alignment: Qt.AlignHCenter
                text: "Обновить"
                font.pixelSize: 14
                font.weight: 600
                color: panelState.loading ? Theme.colors.textMuted : Theme.colors.accent
                TapHandler {
                    enabled: !panelState.loading
                    onTapped: panelState.load()
                }
            }
        }
    }
}
