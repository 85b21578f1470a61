import QtQuick
import QtMultimedia
import Velmorix.Gazebos

// The call's shared screen, fit inside and mirrored as its track asks.
Item {
    id: view
    property GazeboCallController controller: null
    readonly property alias hasTrack: binding.hasTrack
    readonly property alias videoSink: output.videoSink

    objectName: "gazebo-media-view"

    VideoOutput {
        id: output
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
        transform: Scale {
            origin.x: output.width / 2
            xScale: binding.mirrored ? -1 : 1
        }
    }
    GazeboMediaViewBinding {
        id: binding
        controller: view.controller
        videoSink: output.videoSink
        shownSize: view.visible ? Qt.size(output.width, output.height) : Qt.size(0, 0)
    }
}
