import QtQuick
import Velmorix.Theme
import Velmorix.Ui
import Velmorix.Messages

// Asks for a thread title at the bottom of the detail pane that holds
// `context`, else in a modal bottom sheet. Each ask answers once through its
// callback: the trimmed title, or undefined when the sheet was dismissed.
Item {
    id: ask
    property Item context: parent
    property var pending: null
    property bool sheetRename: false
    property string sheetInitial

    // A new thread, the field filled with `suggested`.
    function askThreadTitle(suggested, onAnswer) { open(false, suggested || "", onAnswer); }
    // A rename, the field filled with the current title.
    function askThreadRename(current, onAnswer) { open(true, current || "", onAnswer); }

    function open(rename, initial, onAnswer) {
        if (pending) {
            onAnswer(undefined);
            return;
        }
        pending = onAnswer;
        sheetRename = rename;
        sheetInitial = initial;
        if (PaneModals.inPane(ask.context)) {
            PaneModals.show(ask.context, paneSheet, null, PaneModals.Bottom,
                            function(value) { ask.finish(value); });
            return;
        }
        loader.active = false;
        loader.active = true;
        bottomSheet.open();
    }
    function finish(value) {
        const run = pending;
        pending = null;
        if (run)
            run(typeof value === "string" ? value : undefined);
    }

    Component {
        id: paneSheet
        Rectangle {
            property var paneModal: null
            implicitHeight: form.implicitHeight + 40
            color: Theme.colors.surfaceRaised
            radius: 20
            StartThreadSheet {
                id: form
                x: 20
                y: 20
                width: parent.width - 40
                rename: ask.sheetRename
                initialTitle: ask.sheetInitial
                paneModal: parent.paneModal
            }
        }
    }
    ModalBottomSheet {
        id: bottomSheet
        objectName: "thread-title-sheet"
        onAnswered: (value) => ask.finish(value)
        Loader {
            id: loader
            active: false
            width: parent ? parent.width : 0
            sourceComponent: StartThreadSheet {
                rename: ask.sheetRename
                initialTitle: ask.sheetInitial
                onSubmitted: (title) => bottomSheet.closeWith(title)
            }
        }
    }
}
