import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Auth
import Velmorix.Workspace

// Every workspace of the account: switch, create, delete by typing the name,
// restore one pending deletion. Opened as a page of its own.
Rectangle {
    id: screen
    objectName: "workspace-switcher-screen"
    property AuthRepository auth
    property WorkspacesScope workspaces
    // Set when the screen is a root page: closing takes the page away.
    property RootPageRoute route: null
    readonly property alias screenState: switcher

    signal backRequested()

    color: Theme.colors.background

    function close() {
        if (route)
            route.close(undefined);
        else
            backRequested();
    }

    WorkspaceSwitcherScreenState {
        id: switcher
        auth: screen.auth
        workspaces: screen.workspaces
        onCloseRequested: screen.close()
    }

    function create() {
        if (!switcher.canCreate || !switcher.createEnabled)
            return;
        const page = RootPages.push("qrc:/Velmorix/Workspace/WorkspaceCreationScreen.qml",
                                    { workspaces: screen.workspaces, auth: screen.auth }, {});
        // A created workspace closes the creation page and the switcher.
        page.closed.connect(function(result) {
            if (result === true)
                screen.close();
        });
    }

    function askDelete(workspaceId) {
        const question = switcher.deleteQuestion(workspaceId);
        deleteDialog.ask(question.memberCount, question.name, function(yes) {
            if (yes)
                switcher.remove(workspaceId);
        });
    }

    AppNavBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Пространство"
        subtitle: switcher.subtitle
        leadingIsIcon: true
        leading: Component {
            CircleButton {
                objectName: "workspace-switcher-back"
                size: 40
                tooltip: "Назад"
                iconCodePoint: 0xE048
                onPressedAction: screen.close()
            }
        }
    }

    Flickable {
        id: scroller
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: content.height + 32
        clip: true

        RepeaterColumnLayout {
            id: content
            objectName: "workspace-switcher-list"
            width: Math.min(720, scroller.width - 32)
            x: (scroller.width - width) / 2
            y: 16
            spacing: 12

            Repeater {
                model: switcher.rows
                delegate: WorkspaceSwitcherRow {
                    required property var modelData
                    Layout.fillWidth: true
                    row: modelData
                    onChosen: switcher.choose(modelData.id)
                    onDeleteRequested: screen.askDelete(modelData.id)
                    onRestoreRequested: switcher.restore(modelData.id)
                }
            }

            Item {
                id: createRow
                objectName: "workspace-create-entry"
                Layout.fillWidth: true
                implicitHeight: 56
                readonly property bool enabledState: switcher.createEnabled
                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: createHover.hovered && createRow.enabledState
                           ? Theme.tokens.listHover : Theme.colors.surfaceRaised
                    border.color: Theme.colors.border
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 12
                    Rectangle {
                        implicitWidth: 32
                        implicitHeight: 32
                        radius: 9
                        color: Theme.colors.placeholderFill
                        LucideIcon {
                            anchors.centerIn: parent
                            codePoint: 0xE13D
                            size: 18
                            color: Theme.colors.textSecondary
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Создать пространство"
                        font.pixelSize: 15
                        color: createRow.enabledState ? Theme.colors.textPrimary
                                                      : Theme.colors.textMuted
                    }
                    LucideIcon {
                        codePoint: 0xE06F
                        size: 18
                        color: Theme.colors.textMuted
                    }
                }
                HoverHandler { id: createHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: screen.create() }
            }

            Text {
                objectName: "workspace-switcher-note"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: "Аккаунт один на все пространства. Переключение меняет только то, что вы видите, — выходить не нужно."
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Theme.colors.textMuted
            }
        }
    }

    WorkspaceDeleteDialog { id: deleteDialog }
}
