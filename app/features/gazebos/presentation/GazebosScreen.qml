import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Gazebos

// The workspace's standing voice rooms. The home shell sets the inputs and
// handles `gazeboSelected` (join or switch).
Rectangle {
    id: screen
    objectName: "gazebos-screen"
    property GazeboStore store: null
    property bool canManage: false
    property string selectedGazeboId
    property bool showParticipantCount: false
    // The app-wide recording controller, when there is one.
    property GazeboRecordingController recording: null
    readonly property GazebosScreenState screenState: screenState
    readonly property bool menuOpen: rowMenu.opened

    signal gazeboSelected(string gazeboId)

    color: Theme.colors.background

    GazebosScreenState {
        id: screenState
        store: screen.store
        recording: screen.recording
        canManage: screen.canManage
        selectedGazeboId: screen.selectedGazeboId
        onSelected: gazeboId => screen.gazeboSelected(gazeboId)
        onFailed: text => Toasts.show(text, { tone: ToastTone.Failure })
    }

    // A dialog from 600 px of window width, else a full page.
    function openGazeboEditor(gazeboId) {
        const width = screen.Window.window ? screen.Window.window.width : screen.width;
        if (GazeboRules.editorAsDialog(width)) {
            const dialog = editorDialog.createObject(screen, { gazeboId: gazeboId || "" });
            dialog.open();
            return dialog;
        }
        return RootPages.push("qrc:/Velmorix/Gazebos/GazeboEditor.qml",
                              { store: screen.store, gazeboId: gazeboId || "" },
                              { opaque: true });
    }

    function openMenu(gazeboId, rowItem, position) {
        const entries = screenState.menuFor(gazeboId);
        if (entries.length === 0)
            return;
        const icons = { edit: 0xE1F9, status: 0xE140, delete: 0xE18E };
        rowMenu.items = entries.map(entry => ({
            iconCodePoint: icons[entry.action],
            label: entry.label,
            destructive: entry.destructive === true,
            onChosen: () => screen.runMenuAction(gazeboId, entry.action)
        }));
        let at = position;
        if (!at) {
            if (!rowItem || rowItem.width <= 0)
                return rowMenu.showAt(Qt.point(0, 0), false);
            at = rowItem.mapToItem(null, 0, rowItem.height);
        }
        rowMenu.showAt(at, false);
    }

    function runMenuAction(gazeboId, action) {
        if (action === "edit")
            openGazeboEditor(gazeboId);
        else if (action === "status")
            screenState.changeStatus(gazeboId);
        else if (action === "delete")
            confirmDelete(gazeboId);
    }

    function confirmDelete(gazeboId) {
        if (!screenState.mayDelete(gazeboId))
            return;
        deleteConfirm.ask({
            title: "Удалить беседку?",
            text: "«" + screenState.titleOf(gazeboId)
                  + "» будет удалена без возможности восстановления.",
            confirmLabel: "Удалить",
            cancelLabel: "Отмена",
            dialogKey: "gazebo-delete-dialog",
            cancelKey: "gazebo-delete-cancel",
            confirmKey: "gazebo-delete-confirm",
            filledConfirm: true
        }, yes => { if (yes) screenState.deleteGazebo(gazeboId); });
    }

    GazeboStateMessage {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: bar.extent / 2
        width: Math.min(parent.width - 48, 360)
        visible: screenState.body === "error" || screenState.body === "empty"
        objectName: screenState.body === "error" ? "gazebos-error" : "gazebos-empty"
        iconCodePoint: screenState.body === "error" ? 0xE08D : 0xE40D
        title: screenState.body === "error" ? "Беседки недоступны" : "Пока нет беседок"
        text: screenState.body === "error" ? screenState.errorText
              : "Здесь появятся постоянные голосовые беседки рабочего пространства."
        buttonLabel: screenState.body === "error" ? "Повторить" : ""
        buttonKey: "gazebos-retry"
        onButtonPressed: screenState.retry()
    }

    ProgressRing {
        objectName: "gazebos-loading"
        anchors.centerIn: parent
        anchors.verticalCenterOffset: bar.extent / 2
        visible: screenState.body === "loading"
    }

    DesktopGazeboList {
        id: list
        objectName: "gazebo-list"
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        topMargin: bar.extent + 12
        bottomMargin: 12
        visible: screenState.body === "list"
        model: screenState.rows
        delegate: GazeboRow {
            width: list.width
            canManage: screen.canManage
            showParticipantCount: screen.showParticipantCount
            onTapped: screenState.activate(gazeboId)
            onMenuRequested: position => screen.openMenu(gazeboId, this, position)
        }
    }

    AppNavBar {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Беседки"
        backdrop: list
        trailingIsIcon: true
        trailing: screen.canManage ? createButton : null
    }
    Component {
        id: createButton
        CircleButton {
            objectName: "create-gazebo"
            tooltip: "Создать беседку"
            iconCodePoint: 0xE13D
            size: 40
            onPressedAction: screen.openGazeboEditor("")
        }
    }

    Component {
        id: editorDialog
        AppModal {
            id: modal
            property alias gazeboId: form.gazeboId
            objectName: "gazebo-editor-dialog"
            heading: form.editor.pageTitle
            maxWidth: 460
            maxHeight: parent ? parent.height - 32 : 680
            closePolicy: form.editor.saving ? Popup.NoAutoClose
                                            : Popup.CloseOnEscape | Popup.CloseOnPressOutside
            onClosed: destroy()
            ColumnLayout {
                width: parent ? parent.width : 0
                // Below the heading and the dialog's insets.
                height: Math.min(implicitHeight, modal.maxHeight - 2 * modal.padding - 48)
                spacing: 16
                // The form scrolls; the actions stay in view.
                Flickable {
                    id: formScroll
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    implicitHeight: form.implicitHeight
                    contentHeight: form.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: AppScrollbar {}
                    GazeboEditorForm {
                        id: form
                        width: formScroll.width
                        store: screen.store
                        onFinished: modal.close()
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    FlatButton {
                        objectName: "gazebo-editor-cancel"
                        label: "Отмена"
                        implicitHeight: 40
                        hasOnPressed: !form.editor.saving
                        backgroundColor: Theme.colors.controlFill
                        foregroundColor: Theme.colors.textPrimary
                        onPressedAction: modal.close()
                    }
                    FlatButton {
                        objectName: "gazebo-editor-save"
                        label: form.editor.saving ? "Сохранение…" : "Сохранить"
                        implicitHeight: 40
                        hasOnPressed: !form.editor.saving
                        onPressedAction: form.editor.submit()
                    }
                }
            }
        }
    }

    DesktopActionMenu {
        id: rowMenu
        objectName: "gazebo-row-menu"
    }
    DangerConfirm {
        id: deleteConfirm
    }
}
