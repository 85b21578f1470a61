import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Auth
import Velmorix.Workspace

// Creates a workspace by name; after a success the session is revalidated
// and the router moves on by itself.
Rectangle {
    id: screen
    objectName: "workspace-creation-screen"
    property WorkspacesScope workspaces
    // Given by the switcher: the created workspace becomes the preferred one.
    property AuthRepository auth: null
    // Set when the screen is a root page; it closes with true once created.
    property RootPageRoute route: null
    readonly property alias formState: form
    signal backRequested()

    function back() {
        if (route)
            route.close(undefined);
        else
            backRequested();
    }

    color: Theme.colors.background

    WorkspaceCreationScreenState {
        id: form
        workspaces: screen.workspaces
        auth: screen.auth
        onCreated: if (screen.route) screen.route.close(true)
    }

    AppNavBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Новое пространство"
        leadingIsIcon: true
        trailingIsIcon: true
        leading: Component {
            CircleButton {
                objectName: "onboarding-back"
                size: 40
                tooltip: "Назад"
                iconCodePoint: 0xE048
                onPressedAction: screen.back()
            }
        }
        trailing: Component {
            CircleButton {
                objectName: "onboarding-create"
                size: 40
                tooltip: "Создать пространство"
                iconCodePoint: 0xE06C
                hasOnPressed: form.ready
                busy: form.busy
                onPressedAction: form.create()
            }
        }
    }

    ColumnLayout {
        width: Math.min(720, screen.width) - 32
        x: (screen.width - width) / 2
        anchors.top: bar.bottom
        anchors.topMargin: 16
        spacing: 0

        TextFieldControl {
            id: nameField
            objectName: "onboarding-name"
            Layout.fillWidth: true
            hint: "Название компании"
            maximumLength: 120
            text: form.name
            focus: true
            onEdited: (value) => form.name = value
            onSubmitted: form.create()
            Component.onCompleted: forceActiveFocus()
        }
        Text {
            objectName: "onboarding-error"
            visible: form.errorText !== ""
            Layout.topMargin: 8
            Layout.fillWidth: true
            text: form.errorText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: Theme.colors.danger
        }
    }
}
