import QtQuick
import Velmorix.Theme
import Velmorix.Gazebos

// The calls section's gazebo list: the workspace's rooms from the app-wide
// gazebo store. A tap on an active room selects it.
Item {
    id: list
    // HomeScreenState.gazeboList; the screen reads the store itself.
    property var gazebos: []
    property string selectedId
    property bool showParticipantCount: false
    readonly property alias screen: screen

    signal select(string gazeboId)

    objectName: "gazebo-list-stand-in"

    GazeboRootServices { id: services }

    GazebosScreen {
        id: screen
        anchors.fill: parent
        store: services.store
        canManage: services.canManage
        recording: services.recording
        selectedGazeboId: list.selectedId
        showParticipantCount: list.showParticipantCount
        onGazeboSelected: gazeboId => list.select(gazeboId)
    }
}
