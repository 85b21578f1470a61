import QtQuick
import Velmorix.Theme
import Velmorix.Ui

// The notice that a call's recording summary is ready: opens the summary
// when the notice names a session and a gazebo store is at hand, else a
// disabled "Итоги записи недоступны".
Item {
    id: card
    // {available, gazeboId, sessionId}
    property var summary: ({})
    // The gazebo store of the screen, when there is one.
    property var gazebos: null

    readonly property bool available: summary.available === true && gazebos !== null
    readonly property string label: available ? "Итоги звонка готовы" : "Итоги записи недоступны"

    objectName: "recording-summary-card"
    implicitWidth: 400
    implicitHeight: button.height + 12

    function open() {
        RootPages.push("qrc:/Velmorix/Gazebos/GazeboRecordingHistoryScreen.qml",
                       { store: card.gazebos, gazeboId: card.summary.gazeboId,
                         initialSessionId: card.summary.sessionId, openSummary: true },
                       { opaque: true })
    }

    Rectangle {
        id: button
        objectName: "recording-summary-button"
        anchors.horizontalCenter: parent.horizontalCenter
        width: row.width + 20
        height: Math.max(32, row.height + 12)
        radius: 10
        color: Theme.colors.bubblePlated
        opacity: card.available ? 1 : 0.7
        Accessible.role: Accessible.Button
        Accessible.name: card.label
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            LucideIcon {
                anchors.verticalCenter: parent.verticalCenter
                codePoint: 0xE086
                size: 16
                color: Theme.colors.textMuted
            }
            Text {
                objectName: "recording-summary-label"
                anchors.verticalCenter: parent.verticalCenter
                text: card.label
                textFormat: Text.PlainText
                font.pixelSize: 12
                lineHeight: 1.35
                color: Theme.colors.textMuted
            }
            LucideIcon {
                visible: card.available
                anchors.verticalCenter: parent.verticalCenter
                codePoint: 0xE06F
                size: 14
                color: Theme.colors.textMuted
            }
        }
        HoverHandler { id: hover; cursorShape: card.available ? Qt.PointingHandCursor : Qt.ArrowCursor }
        AppTooltip {
            shown: hover.hovered
            text: card.available ? "Открыть запись и итоги" : "Итоги записи недоступны"
        }
        TapHandler {
            enabled: card.available
            onTapped: card.open()
        }
    }
}
