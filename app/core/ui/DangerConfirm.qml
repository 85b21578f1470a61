import QtQuick
import QtQuick.Layouts
import Velmorix.Theme
import Velmorix.Ui

// Asks before something is taken away: over the detail pane that holds
// `context` when there is one, else as a modal dialog. Only an explicit
// yes answers true; a dismissal answers false. One question at a time.
Item {
    id: confirm
    property Item context: parent
    property var options: ({})
    property var pending: null
    readonly property bool asking: pending !== null

    // options: title, text, confirmLabel, cancelLabel, dialogKey, cancelKey,
    // confirmKey, filledConfirm.
    function ask(questionOptions, onAnswer) {
        if (pending)
            return;
        options = questionOptions;
        pending = onAnswer;
        const inPane = PaneModals.inPane(confirm.context);
        if (inPane)
            PaneModals.show(confirm.context, paneCard, null, PaneModals.Centre,
                            function(value) { confirm.finish(value === true); });
        else
            dialog.open();
    }
    function finish(yes) {
        const run = pending;
        pending = null;
        if (dialog.opened)
            dialog.close();
        if (run)
            run(yes);
    }

    AppModal {
        id: dialog
        objectName: confirm.options.dialogKey || "confirm-dialog"
        heading: confirm.options.title || ""
        maxWidth: 420
        onClosed: if (confirm.pending) confirm.finish(false)
        ConfirmCard {
            width: parent ? parent.width : 0
            text: confirm.options.text || ""
            confirmLabel: confirm.options.confirmLabel || ""
            cancelLabel: confirm.options.cancelLabel || "Отмена"
            cancelKey: confirm.options.cancelKey || "confirm-cancel"
            confirmKey: confirm.options.confirmKey || "confirm-accept"
            filledConfirm: confirm.options.filledConfirm !== false
            onAnswered: (yes) => confirm.finish(yes)
        }
    }

    Component {
        id: paneCard
        Rectangle {
            property var paneModal: null
            objectName: confirm.options.dialogKey || "confirm-dialog"
            implicitWidth: 380
            implicitHeight: column.implicitHeight + 40
            radius: 16
            color: Theme.colors.surfaceMenu
            ColumnLayout {
                id: column
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    text: confirm.options.title || ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 16
                    font.weight: 600
                    color: Theme.colors.textPrimary
                }
                ConfirmCard {
                    Layout.fillWidth: true
                    text: confirm.options.text || ""
                    confirmLabel: confirm.options.confirmLabel || ""
                    cancelLabel: confirm.options.cancelLabel || "Отмена"
                    cancelKey: confirm.options.cancelKey || "confirm-cancel"
                    confirmKey: confirm.options.confirmKey || "confirm-accept"
                    filledConfirm: confirm.options.filledConfirm !== false
                    onAnswered: (yes) => { if (paneModal) paneModal.close(yes); }
                }
            }
        }
    }
}
