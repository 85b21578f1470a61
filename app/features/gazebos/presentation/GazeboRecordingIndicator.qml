import QtQuick
import Velmorix.Gazebos

// The recording pill of the joined call; nothing (and no space) unless the
// controller reports a recording with a start time.
Item {
    id: indicator
    property GazeboRecordingController controller: null

    visible: watch.active
    implicitWidth: visible ? status.implicitWidth : 0
    implicitHeight: visible ? status.implicitHeight : 0

    GazeboRecordingWatch {
        id: watch
        controller: indicator.controller
    }
    GazeboRecordingStatus {
        id: status
        visible: watch.active
        startedAt: watch.startedAt
    }
}
