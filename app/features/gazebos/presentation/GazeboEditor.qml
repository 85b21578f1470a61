import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// The gazebo editor as a full page (narrow windows), pushed on the root pages.
Rectangle {
    id: page
    objectName: "gazebo-editor-page"
    property alias store: form.store
    property alias gazeboId: form.gazeboId
    property RootPageRoute route: null

    color: Theme.colors.background

    function close() {
        if (route)
            route.close();
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.topMargin: bar.extent
        contentHeight: form.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        GazeboEditorForm {
            id: form
            x: 16
            y: 16
            width: scroller.width - 32
            onFinished: page.close()
        }
    }

    AppNavBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: form.editor.pageTitle
        backdrop: scroller
        leadingIsIcon: true
        leading: Component {
            CircleButton {
                objectName: "gazebo-editor-back"
                tooltip: "Назад"
                iconCodePoint: 0xE048
                hasOnPressed: !form.editor.saving
                onPressedAction: page.close()
            }
        }
        trailing: Component {
            GlassSurface {
                objectName: "gazebo-editor-save"
                implicitWidth: form.editor.saving ? 40 : saveLabel.implicitWidth + 32
                implicitHeight: 40
                radius: 20
                Text {
                    id: saveLabel
                    anchors.centerIn: parent
                    visible: !form.editor.saving
                    text: "Сохранить"
                    font.pixelSize: 14
                    font.weight: 600
                    color: Theme.colors.textPrimary
                }
                ProgressRing {
                    anchors.centerIn: parent
                    visible: form.editor.saving
                    width: 16
                    height: 16
                    color: Theme.colors.textSecondary
                }
                TapHandler {
                    enabled: !form.editor.saving
                    onTapped: form.editor.submit()
                }
            }
        }
    }
}
