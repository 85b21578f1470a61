import QtQuick
import Velmorix.Ui

// The still dot mesh behind the profile header; the same in both palettes.
Item {
    default property alias content: slot.data
    ProfileMeshCanvas {
        objectName: "profile-mesh-canvas"
        anchors.fill: parent
    }
    Item {
        id: slot
        anchors.fill: parent
    }
}
