import QtQuick
import Velmorix.Gazebos

// The call of the shown gazebo: the pane beside the gazebo list, or, when
// closable, the full-window page that closes itself when the call ends.
Item {
    id: call
    property string title
    property string phase
    property bool closable: false

    signal close()

    // As a page, Escape does what its back arrow does.
    focus: closable
    Keys.onEscapePressed: event => {
        event.accepted = call.closable;
        if (call.closable)
            callScreen.callState.close();
    }
    Component.onCompleted: if (closable) forceActiveFocus()

    GazeboCallServices {
        id: services
    }
    GazeboCallScreen {
        id: callScreen
        anchors.fill: parent
        embedded: !call.closable
        controller: services.call
        recording: services.recording
        gazebos: services.gazebos
        invitations: services.invitations
        directory: services.directory
        screenShareManager: services.screenShare
        capturer: services.capturer
        messenger: services.messenger
        onClosed: call.close()
    }
}
