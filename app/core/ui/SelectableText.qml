import QtQuick
import QtQuick.Controls.Basic
import Velmorix.Theme
import Velmorix.Ui

// Read-only text the user can select with the mouse and copy with Ctrl+C or
// the right-click menu's "Копировать" (the desktop's copy menu).
TextEdit {
    id: field
    readOnly: true
    selectByMouse: true
    persistentSelection: false
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    selectionColor: Theme.colors.accentSoftBorder
    selectedTextColor: Theme.colors.textPrimary
    font.pixelSize: 13
    color: Theme.colors.textSecondary

    function copyShown() {
        if (selectedText === "")
            selectAll();
        copy();
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => {
            const at = field.mapToItem(copyMenu.parent, point.position.x, point.position.y);
            copyMenu.items = [{ label: "Копировать", value: "copy" }];
            copyMenu.showAt(at);
        }
    }
    ContextMenu {
        id: copyMenu
        objectName: "selectable-copy-menu"
        onChosen: (value) => { if (value === "copy") field.copyShown(); }
    }
}
