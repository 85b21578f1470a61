import QtQuick
import QtQuick.Dialogs
import Velmorix.Attachments

// The file picker for desktops without the portal: the root window places
// one and hands it the picker's bridge.
FileDialog {
    id: dialog

    required property FileDialogBridge bridge

    fileMode: FileDialog.OpenFiles

    function openFor(title: string, nameFilters: list<string>) {
        dialog.title = title
        dialog.nameFilters = nameFilters.length > 0 ? nameFilters : ["Все файлы (*)"]
        dialog.open()
    }

    Connections {
        target: dialog.bridge
        function onOpenRequested(title: string, nameFilters: list<string>) {
            dialog.openFor(title, nameFilters)
        }
    }

    onAccepted: dialog.bridge.finish(dialog.selectedFiles)
    onRejected: dialog.bridge.cancel()
}
