import QtQuick
import QtQuick.Templates as T
import Velmorix.Ui
import Velmorix.Attachments

// The attach button's menu. `openAt(x, y)` takes the button's position in
// global coordinates and opens the menu above it; `answered(choice)` gives
// an AttachmentMenuState.Choice, or undefined when it was dismissed.
Item {
    id: attachMenu
    property alias desktopPicker: menuState.desktopPicker
    readonly property alias state: menuState
    signal answered(var choice)

    AttachmentMenuState {
        id: menuState
        onAnswered: choice => attachMenu.answered(choice)
    }

    function openAt(globalX: real, globalY: real) {
        const overlay = T.Overlay.overlay;
        if (!overlay) {
            menuState.begin();
            menuState.finish();
            return;
        }
        menuState.begin();
        menu.items = menuState.entries.map(e => ({
            iconCodePoint: e.glyph,
            label: e.label,
            destructive: false,
            choice: e.choice,
            onChosen: () => menuState.choose(e.choice)
        }));
        const at = overlay.mapFromGlobal(globalX, globalY);
        menu.showAt(at, true);
    }

    DesktopActionMenu {
        id: menu
        objectName: "attachment-menu"
        onFinished: menuState.finish()
    }
}
