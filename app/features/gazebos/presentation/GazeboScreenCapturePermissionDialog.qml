import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// Screen recording is not permitted: explains and offers the settings.
AppModal {
    id: dialog
    property int flow: 0
    property string choice: ""

    signal chosen(int flow, string choice)

    objectName: "gazebo-screen-capture-permission"
    heading: GazeboTexts.get("screenSharePermissionTitle")

    function ask(flow) {
        dialog.flow = flow;
        dialog.choice = "";
        open();
    }
    function answer(choice) {
        dialog.choice = choice;
        close();
    }
    onClosed: chosen(flow, choice)

    ColumnLayout {
        width: parent ? parent.width : 0
        spacing: 20
        Text {
            Layout.fillWidth: true
            text: GazeboTexts.get("screenSharePermissionBody")
            wrapMode: Text.Wrap
            color: Theme.colors.textSecondary
            font.pixelSize: 14
            lineHeight: 1.35
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            layoutDirection: Qt.RightToLeft
            GazeboNoticeButton {
                objectName: "gazebo-open-screen-capture-settings"
                filled: true
                label: GazeboTexts.get("screenShareSettings")
                onAction: dialog.answer("settings")
            }
            GazeboNoticeButton {
                objectName: "gazebo-relaunch-after-screen-capture-permission"
                label: GazeboTexts.get("screenShareRelaunch")
                onAction: dialog.answer("relaunch")
            }
            GazeboNoticeButton {
                label: GazeboTexts.get("screenShareLater")
                onAction: dialog.answer("later")
            }
        }
    }
}
