import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// Plays one recorded session and shows who spoke when: the controls, one
// painted lane per speaker with a playhead, and the transcript in a lazy
// list. Nothing loads until the first press or tap.
Item {
    id: player
    objectName: "gazebo-recording-player"
    property alias history: playerModel.history
    readonly property GazeboRecordingPlayerModel model: playerModel

    Accessible.role: Accessible.Grouping
    Accessible.name: "Плеер записи беседки"

    GazeboRecordingPlayerModel { id: playerModel }

    Column {
        id: head
        width: parent.width
        Row {
            spacing: 8
            CircleButton {
                objectName: "recording-replay-toggle"
                size: 40
                iconCodePoint: playerModel.playing ? 0xE12E : 0xE13C
                tooltip: playerModel.playing ? "Пауза" : "Воспроизвести"
                busy: playerModel.preparing
                hasOnPressed: playerModel.available && !playerModel.preparing
                onPressedAction: playerModel.toggle()
            }
            Text {
                objectName: "recording-replay-time"
                anchors.verticalCenter: parent.verticalCenter
                text: playerModel.timeText
                font.pixelSize: 14
                color: Theme.colors.textSecondary
            }
        }
        Text {
            objectName: "recording-replay-error"
            visible: playerModel.mediaError
            width: parent.width
            topPadding: 8
            text: playerModel.mediaErrorText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Theme.colors.danger
        }
        Item { width: 1; height: 12 }
        Repeater {
            model: playerModel.lanes
            Item {
                id: laneRow
                required property var modelData
                required property int index
                objectName: "speaker-lane-" + modelData.memberUserId
                width: head.width
                height: 18 + 8
                Text {
                    width: 96
                    height: 18
                    verticalAlignment: Text.AlignVCenter
                    text: laneRow.modelData.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    color: Theme.colors.textSecondary
                }
                RecordingLaneItem {
                    id: lane
                    x: 96
                    width: parent.width - 96
                    height: 18
                    player: playerModel
                    lane: laneRow.index
                    trackColor: Theme.dark ? "#242424" : "#E3E8EE"
                    Rectangle {
                        objectName: "recording-playhead"
                        visible: playerModel.speechEnd > 0
                        x: { playerModel.position; return playerModel.playheadX(lane.width); }
                        width: 1
                        height: parent.height
                        color: Theme.colors.textPrimary
                    }
                    HoverHandler {
                        id: laneHover
                        readonly property int segment: hovered
                            ? playerModel.segmentAt(lane.lane, point.position.x, lane.width) : -1
                        cursorShape: segment >= 0 ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }
                    AppTooltip {
                        delay: 500
                        shown: laneHover.segment >= 0
                        text: playerModel.segmentTooltip(lane.lane, laneHover.segment)
                    }
                    TapHandler {
                        onTapped: (point) => {
                            const at = playerModel.segmentAt(lane.lane, point.position.x,
                                                             lane.width);
                            if (at >= 0)
                                playerModel.seek(playerModel.segmentStart(lane.lane, at));
                        }
                    }
                }
            }
        }
    }

    ListView {
        id: transcript
        objectName: "recording-transcript"
        anchors.fill: parent
        // The lanes leave 8 px below the last one; 12 px to the transcript.
        anchors.topMargin: head.height + 4
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: playerModel.transcript
        ScrollBar.vertical: AppScrollbar {}
        delegate: Item {
            id: row
            required property int index
            required property string segmentId
            required property string timeText
            required property color speakerColor
            required property string line
            required property real startMs
            readonly property bool active: index === playerModel.activeRow
            objectName: "transcript-segment-" + segmentId
            width: transcript.width
            height: text.implicitHeight + 8
            Text {
                y: 4
                width: 52
                text: row.timeText
                font.pixelSize: 13
                color: row.speakerColor
            }
            Text {
                id: text
                x: 52
                y: 4
                width: parent.width - 52
                text: row.line
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                font.weight: row.active ? 700 : 400
                color: Theme.colors.textPrimary
            }
            TapHandler { onTapped: playerModel.seek(row.startMs) }
        }
    }
}
