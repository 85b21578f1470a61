import QtQuick
import Velmorix.Gazebos

// The running call's card. It lies over the whole home screen, where it
// keeps clear of a conversation's header and of the bottom bar; a tap
// brings the call to the front.
Item {
    id: card
    property string title

    signal open()

    width: 0
    height: 0

    GazeboCallServices {
        id: services
    }
    // Any screen's "bring the call back" lands here while the home lives.
    GazeboExistingCallRevealScope {
        onRevealRequested: card.open()
    }
    GazeboMiniCallOverlay {
        parent: card.parent
        anchors.fill: parent
        z: 1
        visible: card.visible
        call: services.call
        recordingController: services.recording
        topInset: card.parent && card.parent.miniCallTopInset !== undefined
                  ? card.parent.miniCallTopInset : 0
        bottomInset: card.parent && card.parent.bottomBarShown ? 68 : 0
        onOpen: card.open()
    }
}
